#pragma once
// The platform layer of the application object on Linux: the single-instance
// block, the keyboard's Num Lock state across a run, the power supply, the
// music library's import file, the local time text and starting another
// program; SorvaneStudioAppLinux is the concrete application the module
// creates.
//
// GUI thread.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Base/App/InstanceBlock.h"
#include "Base/App/SorvaneApp.h"
#include "libs/uia/Geometry.h"
#include "libs/uia/MenuSource.h"
#include "libs/uia/ScreenModes.h"

namespace Hcy::UIA::DETAIL {
class WindowImpl;
}

// What the power-supply class of sysfs says: the level of the first battery
// found (capacity x 0.01, 1.0 above 100 or when none can be read) and
// whether a mains supply is online. `root` is the class folder
// ("/sys/class/power_supply"; tests give a folder of their own).
float readBatteryLevel(const std::string& root, bool& onMains);

// The music library's import file in the music folder `musicFolder`:
// "<folder>/iTunes/iTunes Music Library.xml"; empty for an empty folder.
Hcy::GP::String musicLibraryImportPath(const Hcy::GP::String& musicFolder);

// Starts an existing executable regular file given by absolute path with
// its parameters split at blanks (a part in double quotes keeps its blanks)
// into the argument list, by posix_spawn: never through a shell, never a
// document. False when refused or when the spawn fails.
bool startProgram(const Hcy::GP::String& program, const Hcy::GP::String& parameters);
// The same with the arguments given one by one (each one argument of the
// program, whatever blanks or quotes it holds). The started program is
// watched until it ends (its wait status goes to `ended`, when given, on
// the watcher's thread) or until stopWatchingStartedPrograms.
bool startProgramWithArguments(const std::string& path, std::vector<std::string> arguments,
                               std::function<void(int waitStatus)> ended = {});
// Ends the thread that watches started programs (made with the first one),
// at once: programs still running go on and are no longer waited for (once
// this process has ended, the system collects them). Any thread but the
// watcher's; a later start makes the thread anew.
void stopWatchingStartedPrograms();
// Whether the watcher's thread runs.
bool watchingStartedPrograms();
// The first executable regular file of that name in the folders of PATH
// (relative entries skipped); empty when there is none.
std::string findProgramOnPath(const std::string& name);

class SorvaneAppLinux : public SorvaneApp {
public:
    // Display-mode kinds of full screen: 0 the desktop; 1 1024x768,
    // 2 1280x800, 3 1280x1024, 4 1440x900, 5 1400x1050.
    static bool isDisplayModeKindValid(int32_t kind) { return kind < 2; }

    // The size of a display-mode kind; {0, 0} for the desktop (kind 0 and
    // every kind not listed).
    static Hcy::UIA::Size displayModeSize(int32_t kind);

    SorvaneAppLinux();
    ~SorvaneAppLinux() override;

    // ---- full screen and the window frame (the main window) ----
    // Entering with kind 0 covers the whole desktop in its own resolution.
    // Kinds 1 to 5 first switch the monitor that shows the window (the one
    // holding its centre) to the kind's size and cover that monitor; the
    // mode it had is remembered. When the monitor cannot take the size the
    // screen stays as it is and the desktop is covered. The window's
    // place, size and menu are saved, the frame and menu taken away and the
    // window put in the full-screen state. Leaving brings the monitor's
    // mode back first, then what was saved; without an entry before it
    // changes nothing. Nothing without a main window.
    void setFullscreen(bool on, int32_t kind) override;
    // Whether a monitor shows a switched mode now.
    bool isDisplayModeSwitched() const { return m_modeSwitch.switched(); }
    // Brings a switched monitor's mode back (the quit, the exit and the
    // destruction do it too); true when nothing is switched any more.
    bool restoreDisplayMode();
    bool isFullscreen() const override { return m_savedGuiSize.width >= 1 && m_savedGuiSize.height >= 1; }
    // Kind 0: true; else whether the display's mode list holds the kind's
    // size.
    bool hasDisplayMode(int32_t kind) const override;
    // The caption, system menu and sizing border on or off, the window above
    // others or not; false without a main window.
    bool setWindowFrame(bool frame, bool topmost);

    void getProgramDirectory(Hcy::GP::FileName& folder) const override { readProgramDirectory(folder); }
    // From the power-supply class (setPowerSupplyRoot).
    float getBatteryLevel(bool& onMains) const override { return readBatteryLevel(m_powerSupplyRoot, onMains); }
    // The desktop's opener, found on PATH, started with the target as its
    // one argument (never through a shell); not waited for. False for an
    // empty target, one starting with "-" (the opener would read an
    // option), or when the opener is missing or cannot be started. An
    // opener that ends with a failure (no program for the target, a target
    // that does not exist) is logged and said in a message.
    static constexpr const char* kDesktopOpener = "xdg-open";
    bool openWithDesktop(const std::string& target) override;
    // The music library's import file in the user's music folder; true when
    // not empty.
    bool getITunesLibraryPath(Hcy::GP::FileName& file) const;
    // The local time without seconds, in the user's locale.
    Hcy::GP::String getTimeString() const;
    // Logs "About to execute command: '<program>' <parameters>" and starts
    // the program (startProgram); true when it was started.
    bool executeProgram(const Hcy::GP::String& program, const Hcy::GP::String& parameters);

    // ---- single instance ----
    // Takes the block at `path` (InstanceBlock::acquire with the command
    // line's file argument, made absolute from this process's working
    // folder, since the first runs in a folder of its own; a name that is
    // not a file it can read is not handed); false when another instance
    // runs. The first instance then applies the stored Num Lock state.
    bool acquireSingleInstance(const std::string& path);
    // The first instance's tick: flag 1 loads the deposited file into deck A
    // as the start's own file is (and plays it), then brings the main
    // window to the front; flag 3 brings it to the front: minimised,
    // restored and raised.
    void pollInstanceBlock() override;
    const InstanceBlock& instanceBlock() const { return m_instance; }
    // A second instance: what it tells the user it did ("" otherwise).
    const std::string& handOverMessage() const { return m_handOverMessage; }

    // ---- Num Lock ----
    // Remembers the current state and applies "KeyboardNumLock" (user, then
    // machine; no value leaves Num Lock as it is).
    void applyNumLock();
    // Once after applyNumLock: writes the current state as the user's
    // "KeyboardNumLock" and brings back the state found at start.
    void restoreNumLock();

    // Tests.
    void setPowerSupplyRoot(const std::string& root) { m_powerSupplyRoot = root; }
    void setCommandLine(const std::vector<std::string>& args) { m_commandLine = args; }

private:
    Hcy::GP::String fileArgument() const override;
    bool guestStartRequested() const override;

    Hcy::UIA::DETAIL::WindowImpl* mainWindowImpl() const;
    void bringMainWindowToFront();

protected:
    // Whether the last acquireSingleInstance handed the start's request
    // over (the file deposited, or the window asked for).
    bool m_handedOver = false;

private:
    std::string m_handOverMessage;

    Hcy::UIA::Rect m_savedWindowRect;
    Hcy::UIA::Size m_savedGuiSize;
    Hcy::UIA::MenuHandle m_savedMenu = 0;
    Hcy::UIA::ScreenModeSwitch m_modeSwitch;
    InstanceBlock m_instance;
    bool m_numLockHandling = true;
    bool m_numLockApplied = false;
    bool m_numLockAtStart = false;
    std::string m_powerSupplyRoot = "/sys/class/power_supply";
    std::vector<std::string> m_commandLine;
};

class SorvaneStudioAppLinux : public SorvaneAppLinux {
public:
    // Single instance (a second says on standard error what it handed to
    // the first, or why it could not, and ends), then the application's
    // init.
    bool init() override;
    // The application's exit (which leaves full screen), a display mode
    // still switched brought back, then restoreNumLock.
    void exit(bool initSucceeded) override;
    // The path of the instance block; InstanceBlock::defaultPath unless set.
    void setInstanceBlockPath(const std::string& path) { m_instancePath = path; }
    // The last init ended because another instance runs.
    bool isSecondInstance() const { return m_secondInstance; }
    // ... and its request went to that one, which is no failure.
    bool handedToFirstInstance() const { return m_secondInstance && m_handedOver; }

private:
    std::string m_instancePath = InstanceBlock::defaultPath();
    bool m_secondInstance = false;
};
