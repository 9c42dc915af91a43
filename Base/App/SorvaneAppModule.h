#pragma once
// The program's module: starts the libraries and services in their order,
// creates the application (SorvaneStudioAppLinux) and starts it; its exit
// destroys the application and shuts everything down again. One global
// instance, made by the program before it runs the module (main.cpp).
//
// init, in this order (a step that fails undoes every step before it and
// init answers false; the message loop is then skipped):
//   the GUI thread's event queue (the windowing library adopts it; the base
//   library's device and volume notifications travel through it);
//   1  the base library ("SORV", "Sorvane"), the registry access, the
//      application's hooks for the layers below, the audio file types, the
//      media decoders, the CD reader and the timecode decoders' sine table;
//   2  the windowing library (no X display: a message on standard error,
//      noDisplay() true);
//   3  the toolkit; 4  the audio bridge; 5  the audio device library;
//   6  XML; 7  media;
//   9  the string tables 209, 217 and 210, the global configuration, the
//      file-name character sets, the settings registry and the volume list;
//   12 the crash report's program name "Sorvane <version>" (once per
//      process);
//   13 createApplication and setApplication (a second application is
//      refused; a failing init runs the application's exit(false)).
// exit: the application destroyed, then every started step in reverse,
// except that the audio bridge is shut down before the audio device library.
//
// GUI thread.

#include <cstdint>
#include <functional>
#include <vector>

#include "libs/uia/Application.h"

class SorvaneApp;

class SorvaneAppModuleLinux : public Hcy::UIA::AppModule {
public:
    // The registry keys (below "Software/Halcyra/" of the user and machine
    // stores).
    static constexpr const char* kMachineKeyName = "Sorvane Atlas 2";
    static constexpr const char* kUserKeyName = "Sorvane Atlas 2 2.1.2";

    SorvaneAppModuleLinux() = default;
    ~SorvaneAppModuleLinux() override;

    bool init() override;
    void exit(bool initSucceeded) override;

    // Opens the process-wide registry with the product's keys; true.
    virtual bool createRegistryAccess();
    // The concrete application; null when it cannot be made.
    virtual SorvaneApp* createApplication();

    // The start failed because no X display could be opened.
    bool noDisplay() const { return m_noDisplay; }
    // What the process ends with once the module is down: 0 for a run that
    // started, for a second instance that handed its request to the first
    // and for a start ended by a quit asked for meanwhile (a signal); 1 for
    // a start that was refused (no display, a library that did not start,
    // the application's init giving up), which standard error names
    // ("Sorvane did not start: <why>").
    int exitCode() const { return m_exitCode; }

private:
    void stopsWith(std::function<void()> stop) { m_stops.push_back(std::move(stop)); }
    void stopAll();
    // The exit code and standard error's line for an application whose
    // init gave up.
    void reportRefusedStart(const SorvaneApp& application);

    std::vector<std::function<void()>> m_stops;
    bool m_noDisplay = false;
    int m_exitCode = 0;
};
