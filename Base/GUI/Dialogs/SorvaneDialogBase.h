#pragma once
// The base of the program's modal dialogs, and what every dialog run shares:
// the application as the dialogs see it (DialogHost), the listeners told
// around every modal run, the stack of the modal dialogs running, and the
// guard that holds a quit back while a modal dialog is open.
//
//     class MyDialog : public SorvaneDialogBase { ... };
//     MyDialog dialog;
//     DialogCreationRecord record;
//     record.title = u"Sorvane";
//     if (dialog.runModal(record)) ...   // true when accepted
//
// While a modal dialog runs, and while a modeless dialog's window is
// active, the computer-keyboard mappings are off (typing into a dialog never
// triggers a mapped command); they come back once the last such phase ends.
// A modal dialog is owned by the most recent modal dialog still open, or by
// the main window. A quit asked for while one runs ends the dialog with
// kResultQuit and is asked for again once the dialog's loop has returned.
//
// GUI thread, but for endModal (any thread).

#include "Base/GUI/Dialogs/DialogKeys.h"
#include "Base/Utils/CallbackSink.h"
#include "libs/gp/String.h"
#include "libs/tkl/Dialog.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace Hcy::UIA {
class WindowBase;
class WindowParams;
} // namespace Hcy::UIA

class SorvaneDialogBase;

// Told of a quit the application is about to agree to; clearing `proceed`
// keeps the program running. Called on the thread that asks to quit (the
// GUI thread, inside the application's listener pass).
class QuitRequestListener {
public:
    virtual void onQuitRequest(bool& proceed) = 0;

protected:
    ~QuitRequestListener() = default;
};

// What the dialogs need of the application; the application registers one
// at start-up (setDialogHost).
class DialogHost {
public:
    // The window that owns a dialog when no modal dialog runs; may be null.
    virtual Hcy::UIA::WindowBase* dialogOwnerWindow() = 0;
    // Switches the computer-keyboard mappings of the device-I/O layer.
    virtual void setDeviceIOActive(bool on) = 0;
    // Joins or leaves the application's quit listeners. Leaving from inside
    // a notification of that list on its own thread neither waits nor
    // blocks; from another thread it returns once no pass calls it any more.
    virtual void addQuitListener(QuitRequestListener* listener) = 0;
    virtual void removeQuitListener(QuitRequestListener* listener) = 0;
    // Posts a command to the main window's queue (handled after the running
    // loop returns).
    virtual void postCommand(int32_t command) = 0;

protected:
    ~DialogHost() = default;
};

// Null takes the host away; without a host dialogs still run, unowned, and
// nothing switches the keyboard mappings or holds a quit back.
void setDialogHost(DialogHost* host);
DialogHost* dialogHost();

// Told before and after every modal run. Both do nothing by default.
class SorvaneDialogBaseSink {
public:
    virtual void onModalBegin(SorvaneDialogBase* dialog) { (void)dialog; }
    virtual void onModalEnd(SorvaneDialogBase* dialog) { (void)dialog; }

protected:
    ~SorvaneDialogBaseSink() = default;
};

void addDialogListener(SorvaneDialogBaseSink* sink);
void removeDialogListener(SorvaneDialogBaseSink* sink);

// The modal phases running: modal runs plus active modeless windows.
int32_t modalDepth();
// Enters and leaves one modal phase: the keyboard mappings go off as the
// first begins and on again as the last ends.
void beginModalPhase();
void endModalPhase();

// How a dialog's window is made: the title (may be empty) and the style
// word of its window.
struct DialogCreationRecord {
    static constexpr uint32_t kDefaultStyle = 4;
    // The setup wizard's window.
    static constexpr uint32_t kWizardStyle = 0xA9;
    Hcy::GP::String title;
    uint32_t style = kDefaultStyle;
};

// The quit guard of one modal run: refuses the quit, ends the dialog with
// kResultQuit and posts the quit command again. Once its dialog has ended
// it lets every quit pass.
class PostponeQuit final : public QuitRequestListener {
public:
    explicit PostponeQuit(SorvaneDialogBase& dialog) : m_dialog(dialog) {}
    void onQuitRequest(bool& proceed) override;
    void dialogEnded() { m_ended.store(true, std::memory_order_release); }

private:
    SorvaneDialogBase& m_dialog;
    std::atomic<bool> m_ended{false};
};

class SorvaneDialogBase : public Hcy::TKL::Dialog, public DialogKeyCallback {
public:
    // The result word.
    static constexpr int32_t kResultCancelled = 0;
    static constexpr int32_t kResultAccepted = 1;
    static constexpr int32_t kResultQuit = 3;
    // Added to the record's style word of every modal run.
    static constexpr uint32_t kModalStyleBit = 0x400;

    SorvaneDialogBase();
    ~SorvaneDialogBase() override;

    // Runs the dialog modally (see the header's opening); true when it was
    // accepted.
    bool runModal(const DialogCreationRecord& record);
    int32_t modalResult() const { return m_result.load(std::memory_order_acquire); }
    // Whether the last runModal could show the dialog.
    bool wasShown() const { return m_wasShown; }

    // The result word, then the modal loop ends. True.
    virtual bool accept();
    virtual bool cancel();
    // Ends the modal loop with the result word: at once on the GUI thread,
    // else by posting the dialog its close. Any thread.
    void endModal(int32_t result);

    // The window's destruction takes this dialog's own entry off the stack
    // of running dialogs; every event then goes on to the toolkit dialog.
    bool handleEvent(int32_t type, void* event) override;

    // Return accepts and Escape cancels while their switch is on; a key not
    // used here goes on to the form.
    bool onReturn() override;
    bool onEscape() override;
    bool onTab(bool shift) override;
    bool onCharacter(const char16_t* character) override;
    void setAcceptOnReturn(bool on) { m_acceptOnReturn = on; }
    void setCancelOnEscape(bool on) { m_cancelOnEscape = on; }

    // The modal dialogs running, most recent last.
    static const std::vector<SorvaneDialogBase*>& runningDialogs();

protected:
    // Makes the window and runs its loop; returns when it has ended (false:
    // it could not be shown). Tests script the loop here.
    virtual bool runWindow(const Hcy::UIA::WindowParams& params);
    // Ends the loop of the running window (endModal's last step).
    virtual void endLoop();

private:
    std::atomic<int32_t> m_result{kResultCancelled};
    bool m_wasShown = false;
    bool m_acceptOnReturn = false;
    bool m_cancelOnEscape = false;
};
