#pragma once
// Start-up and shut-down of the base library, its last-resort fatal error
// path and its message box.

#include <cstdint>
#include <functional>
#include <vector>

#include "libs/gp/DebugOutput.h"
#include "libs/gp/String.h"

namespace Hcy::GP {

// Interface version of the base library and its library version (high 16
// bits the major version, low 16 bits the revision).
constexpr uint32_t kGPInterfaceVersion = 0x2020000;
constexpr uint32_t kGPLibraryVersion = 0x70001;

// Four-character code with its first letter in the most significant byte.
constexpr uint32_t makeFourCC(char a, char b, char c, char d)
{
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) |
           (uint32_t(uint8_t(c)) << 8) | uint32_t(uint8_t(d));
}

// Starts the library: version check, application code and caption, system
// facts and the services of the library. A second start is a fatal error.
// False when a step failed (everything set up is released again).
// GUI thread, before any other thread exists.
bool initGPLibrary(uint32_t applicationCode, const char16_t* caption,
                   uint32_t interfaceVersion = kGPInterfaceVersion,
                   uint32_t libraryVersion = kGPLibraryVersion);
// Undoes start-up in reverse order. GUI thread, after other threads ended.
void exitGPLibrary();
bool isGPLibraryInitialised();

// Returns when the versions match this library's; otherwise a fatal error
// at "Init_GP" (line 205 interface version, 208 revision, 211 major version).
void checkGPVersion(uint32_t interfaceVersion, uint32_t libraryVersion);

// "????" before start-up.
uint32_t getApplicationCode();
// The caption of every message box of the library ("Halcyra" by default).
const char16_t* getLibraryCaption();

// Shows "Error <file>:<line>" (and the message after a blank line), flushes
// and closes the C streams and ends the process with exit code 1. Any thread.
[[noreturn]] void reportFatalError(const char* file, int line, const char* message = nullptr);

// ---- message box -------------------------------------------------------
enum MessageBoxButtonSet : int32_t {
    MB_SetOk = 0,
    MB_SetOkCancel = 1,
    MB_SetYesNo = 2,
    MB_SetYesNoCancel = 3,
    MB_SetRetryCancel = 4,
    MB_SetAbortRetryIgnore = 5,
};
enum MessageBoxButton : int32_t {
    MB_Ok = 0, MB_Cancel = 1, MB_Yes = 2, MB_No = 3, MB_Abort = 4, MB_Retry = 5, MB_Ignore = 6,
};
enum MessageBoxIcon : int32_t {
    MB_IconNone = 0, MB_IconStop = 1, MB_IconExclamation = 2, MB_IconQuestion = 3, MB_IconInformation = 4,
};

// What a message box shows; handed to the hook that draws it.
struct MessageBoxRequest {
    String message;
    String caption;
    std::vector<int32_t> buttons;  // MessageBoxButton values, left to right
    int32_t defaultButton = MB_Ok; // one of `buttons`
    int32_t icon = MB_IconNone;    // MessageBoxIcon value
    bool systemModal = false;      // task-modal otherwise; always foreground
};

// The windowing layer installs the function that shows the box and answers
// the button pressed. Without one (headless) the box is written to the debug
// output and its default button is the answer. An empty function restores
// the headless default.
using MessageBoxHook = std::function<int32_t(const MessageBoxRequest&)>;
void setMessageBoxHook(MessageBoxHook hook);

// The buttons of a set and its default for a default-button argument.
MessageBoxRequest makeMessageBoxRequest(const String& message, int32_t buttonSet,
                                        int32_t defaultButton, int32_t icon,
                                        const char16_t* caption);
// Shows the box; the answer is a MessageBoxButton of the set (0 for any
// answer that is not one of its buttons). Caption null: the library caption.
int32_t showMessageBox(const String& message, int32_t buttonSet, int32_t defaultButton,
                       int32_t icon, const char16_t* caption = nullptr);
// The same through a prepared request.
int32_t showMessageBox(const MessageBoxRequest& request);

} // namespace Hcy::GP
