#pragma once
// The application and the program module.
//
// The module (one per program, a static object of the program) holds the
// resource table the program was built with, the program file's name, the
// resource locale and the one Application; every other part of the library
// reaches the application through it (getApplication). The program's
// entry function runs the module:
//
//     setModuleInstance(&Hcy::GP::programResources());
//     runModule(); // start: init builds and installs the application;
//                  // the message loop; stop: exit releases it
//
// The application is the GUI thread's central object: it runs the message
// loop and ends it when quitting has been decided, drives the timer
// service (Timer.h) whose period is its base tick, handles the commands and
// window events no window handled (the quit command 30002 among them) and
// keeps the main window, the window menu and the keyboard shortcuts taken
// from that menu.
//
// Everything here runs on the GUI thread, except getApplication and the
// host-busy count, which any thread may use.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "libs/gp/FileName.h"
#include "libs/gp/Resources.h"
#include "libs/gp/String.h"
#include "libs/uia/AsyncEvent.h"
#include "libs/uia/MenuSource.h"

namespace Hcy::GP {
class ResourceStream;
}

namespace Hcy::UIA {

class AppModule;
class WindowBase;
struct TimerNode;

// The command that asks the application to quit.
constexpr int32_t CommandQuit = 30002;

class Application : public EventTarget, private EventLoopObserver {
public:
    Application();
    // Frees the remaining timer subscriptions without telling their targets;
    // neither the operating-system timer nor the menu is touched.
    ~Application() override;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Routes through dispatchEventFrom with the main window as the source.
    bool dispatchEvent(int32_t type, void* event) override;
    // The quit command (EventCommand with CommandQuit): asks the most
    // derived handleEvent EventQueryQuit with allowed = true; when it stays
    // true, closes and forgets the main window and marks quitting. True for
    // the quit command whatever the answer; false for everything else.
    bool handleEvent(int32_t type, void* event) override;
    // Builds the application when the module installs it; true here.
    virtual bool init();
    // Called when the module releases the application, with the module's
    // init result: empties the shortcut map and stops the operating-system
    // timer when subscriptions remain.
    virtual void exit(bool initSucceeded);
    // Lets the program change an address before shellOpen hands it on; the
    // base leaves it as it is.
    virtual void rewriteUrl(std::string& url);
    // Handles an event that `source` (the main window here) passed on; the
    // base calls handleEvent.
    virtual bool dispatchEventFrom(int32_t type, void* event, WindowBase** source);

    AppModule* getModule() const { return m_module; }

    WindowBase* getMainWindow() const { return m_mainWindow; }
    void setMainWindow(WindowBase* window) { m_mainWindow = window; }

    // The timer service's base tick (Timer.h): ms, 40 until set; a change
    // takes effect only while no subscription exists and for a value above 0.
    int32_t getBaseTick() const;
    bool setBaseTick(int32_t milliseconds);
    TimerNode* addTimer(EventTarget* target, int32_t interval, int32_t order);
    void removeTimer(TimerNode* node);
    void dispatchTimers();

    // How this run was started: ModeNormal until the program says
    // otherwise. Modes 2 and 3 are the special starts; the program's
    // windows mark them (the left header shows picture 1 in place of the
    // product logo). This program sets ModeGuest for a start with "-guest";
    // 3 is a special start it has no use for.
    enum Mode : int32_t { ModeNormal = 0, ModeGuest = 2, ModeSpecial3 = 3 };
    int32_t getMode() const { return m_mode; }
    void setMode(int32_t mode) { m_mode = mode; }
    bool isSpecialStart() const { return m_mode == ModeGuest || m_mode == ModeSpecial3; }

    // The program sets kind 1: its windows then resolve keyboard shortcuts
    // through the shortcut map.
    int32_t getKind() const { return m_kind; }
    void setKind(int32_t kind) { m_kind = kind; }
    const Hcy::GP::String& getName() const { return m_name; }
    // Null gives the empty name.
    void setName(const char16_t* name);

    // Set while a control of one of the program's windows edits text (the
    // toolkit's form manager sets and clears it); keys then type into that
    // control rather than drive the program.
    void setTextInput(bool on) { m_textInput = on; }
    bool isTextInput() const { return m_textInput; }

    // Decides quitting: the message loop ends after the event it is handling.
    // Never undone.
    void markQuit();
    bool isQuitRequested() const { return m_quitRequested; }
    // Posts CommandQuit.
    bool requestQuit();
    // Posts a command event to the main window, where it arrives later
    // through the window (which passes what it does not handle on to the
    // application). Without a main window the command is dropped. True.
    bool postCommand(int32_t commandId);

    // Keeps the window menu (not owned, never destroyed here) and rebuilds
    // the shortcut map from it: breadth first through the menu tree, every
    // item but a separator with a non-zero data word (its key code) maps that
    // key code to the item's command id; a later item replaces an earlier
    // one with the same key code.
    void setMenuBar(MenuHandle menuBar);
    MenuHandle getMenuBar() const { return m_menuBar; }
    // The command of a key code; else that of the key code with bits 17-23
    // cleared (a keypad key finds the shortcut of its main-block twin); else 0.
    int32_t lookupAccelerator(uint32_t keyCode) const;
    size_t acceleratorCount() const { return m_accelerators.size(); }

    // The message loop: handles events until quitting is decided. Before
    // each posted event a starving timer service is dispatched
    // (dispatchTimersIfStarved, Timer.h).
    void run();

    // Nesting count of "the host is busy" (the audio engine's instrument
    // declares it); leaving never goes below 0. Any thread.
    void enterHostBusy() { m_hostBusy.fetch_add(1, std::memory_order_acq_rel); }
    void leaveHostBusy();
    int32_t hostBusyCount() const { return m_hostBusy.load(std::memory_order_acquire); }

private:
    friend class AppModule;

    void beforePostedEvent() override;
    void afterLoopEvent() override;

    AppModule* m_module = nullptr;
    Hcy::GP::String m_name;
    int32_t m_kind = 0;
    int32_t m_mode = ModeNormal;
    WindowBase* m_mainWindow = nullptr;
    bool m_quitRequested = false;
    bool m_textInput = false;
    MenuHandle m_menuBar = 0;
    std::map<uint32_t, int32_t> m_accelerators;
    std::atomic<int32_t> m_hostBusy{0};
};

// A module of the program: its resource table ("instance"), its file and
// its resource locale.
class OSModule {
public:
    OSModule() = default;
    virtual ~OSModule() = default;
    OSModule(const OSModule&) = delete;
    OSModule& operator=(const OSModule&) = delete;

    // Sets the program's product strings; true when the module's settings
    // may be read (then the locale comes from them). The base: false.
    virtual bool prepareModule();
    // With fromSettings the "Locale" value of the program's settings
    // (empty when absent); else empty.
    virtual std::string getLocaleName(bool fromSettings);

    // Stores the instance and makes the module ready: prepareModule, the
    // locale of the base library's text tables (empty: the user's language),
    // the standard file types, and the program file's name. A null instance
    // only resets the instance, its flag and the file name.
    void setInstance(Hcy::GP::ModuleHandle instance);
    Hcy::GP::ModuleHandle getInstance() const { return m_instance; }
    bool isInstanceSet() const { return m_instanceSet; }
    const Hcy::GP::FileName& getModuleFile() const { return m_moduleFile; }

    // The module's version text (the "VERSION" resource 1, which the build
    // writes from the project's version); "?.??.???" and false without one.
    bool readFileVersion(Hcy::GP::String& out) const;

private:
    friend class AppModule;
    OSModule* m_listPrevious = nullptr;
    OSModule* m_listNext = nullptr;
    Hcy::GP::ModuleHandle m_instance = nullptr;
    bool m_instanceSet = false;
    Hcy::GP::FileName m_moduleFile;
};

class AppModule : public OSModule {
public:
    // The first module constructed in the process is the global one, until
    // it is destroyed; later ones do not replace it.
    AppModule();
    ~AppModule() override;

    // Starts the libraries, builds the application and installs it with
    // setApplication; the result of that.
    virtual bool init() = 0;
    // Releases the application and shuts the libraries down.
    virtual void exit(bool initSucceeded) = 0;

    // The global module, or null.
    static AppModule* instance();

    // Makes this module the root of the module list, prepares the base
    // library's per-thread flags and runs init; returns (and keeps) its
    // result.
    bool start();
    // exit with start's result, then unlinks the root module.
    void stop();
    bool getInitResult() const { return m_initResult; }

    // Installs the process's application: refused (false, nothing changed)
    // when the root module already holds one or this module installed one.
    // Otherwise calls the application's init and, when that fails, its exit
    // with false at once (the application stays installed); returns init's
    // result.
    bool setApplication(Application* application);
    // When this module installed the application and the root still holds
    // it: its exit with the module's init result, then both forget each
    // other; returns it (not deleted). Null otherwise.
    Application* releaseApplication();
    // releaseApplication, then deletes it.
    void destroyApplication();
    bool hasApplication() const { return getApplication() != nullptr; }
    // The root module's application, or null. Any thread.
    Application* getApplication() const;

    // A stream over resource `id` of `type` of this module, reading in
    // `byteOrder` (Hcy::GP::ByteOrderLittleEndian = 1); null when the
    // resource is missing.
    std::unique_ptr<Hcy::GP::ResourceStream> openResource(Hcy::GP::ResourceId id, const char* type,
                                                          int32_t byteOrder) const;

    // Opens a document or address with the desktop's opener (xdg-open),
    // after the application's rewriteUrl; true when the opener succeeded.
    // Null, empty and texts starting with "-" (they would become options)
    // give false.
    bool shellOpen(const char* text);
    // Opens an existing regular file with its associated program. Refused
    // (false): empty names, names starting with "-", folders, executable
    // files and ".desktop" entries (the opener would run them).
    bool openFile(const Hcy::GP::FileName& file);

private:
    const AppModule* rootModule() const;
    AppModule* rootModule();
    void linkModule(OSModule* module);
    void unlinkModule(OSModule* module);

    bool m_initResult = false;
    std::atomic<AppModule*> m_root{nullptr};
    std::atomic<Application*> m_rootApplication{nullptr};
    Application* m_ownApplication = nullptr;
    OSModule* m_listHead = nullptr;
    OSModule* m_listTail = nullptr;
};

// The global module's application, or null when there is no module or no
// application. Any thread.
Application* getApplication();

// The version text of a module's resources (null: the program's own);
// "?.??.???" and false without one.
bool readModuleVersion(Hcy::GP::ModuleHandle module, Hcy::GP::String& out);

// ---- process entry ---------------------------------------------------------
// setInstance on the global module.
void setModuleInstance(Hcy::GP::ModuleHandle instance);
// start on the global module; false without one.
bool startModule();
// The global module's application's message loop, when there is one.
void runMessageLoop();
// stop on the global module, if any.
void stopModule();
// startModule; when it succeeded, runMessageLoop; then stopModule in any
// case. An exception escaping them is written to the crash report first.
void runModule();

} // namespace Hcy::UIA
