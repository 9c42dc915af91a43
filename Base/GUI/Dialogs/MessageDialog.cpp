/*
 * Turns a message type into buttons and into the answers of Return and Escape, and has a
 * registered presenter show the dialog. The show functions build a dialog and pass it to
 * runOnGuiThread, which runs it on the spot or posts a copy to the GUI thread and waits for the
 * answer through a promise. The presenter pointer and the closing flag are atomics, as several
 * threads read them. A dialog that could not run has its text logged and gives ResultNone, which
 * showMessageDialogText turns into 0.
 */
#include "Base/GUI/Dialogs/MessageDialog.h"

#include "Base/Utils/InvokeInGuiThread.h"
#include "Base/Utils/Log.h"
#include "libs/uia/AsyncEvent.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

namespace {
// Not owned: a presenter has to stay alive while it is registered and while a dialog is still
// inside its present. The release store paired with the acquire load lets a thread that sees the
// pointer also see the object behind it fully built.
std::atomic<MessageDialogPresenter*> g_presenter{nullptr};
std::atomic<bool> g_guiClosed{false};
// How often a waiting thread looks whether the GUI thread has gone.
constexpr auto kClosedPoll = std::chrono::milliseconds(50);
} // namespace

void setGuiTakesNoMoreDialogs(bool on) { g_guiClosed.store(on, std::memory_order_release); }
bool guiTakesNoMoreDialogs() { return g_guiClosed.load(std::memory_order_acquire); }

MessageDialog::MessageDialog(const Hcy::GP::String& text, int32_t type) : m_text(text), m_type(type) {}

void MessageDialog::setCustomButtons(const Hcy::GP::String& first, const Hcy::GP::String& second,
                                     const Hcy::GP::String& third)
{
    m_type = TypeCustom;
    m_custom[0] = first;
    m_custom[1] = second;
    m_custom[2] = third;
}

std::vector<MessageDialog::Button> MessageDialog::buttons() const
{
    switch (m_type) {
    case TypeOkCancel: return {{u"Ok", ResultOk}, {u"Cancel", ResultCancel}};
    case TypeYesNo: return {{u"Yes", ResultYes}, {u"No", ResultNo}};
    case TypeYesNoCancel: return {{u"Yes", ResultYes}, {u"No", ResultNo}, {u"Cancel", ResultCancel}};
    case TypeRetryCancel: return {{u"Retry", ResultRetry}, {u"Cancel", ResultCancel}};
    case TypeAbortRetryIgnore: return {{u"Abort", ResultAbort}, {u"Retry", ResultRetry}, {u"Ignore", ResultIgnore}};
    case TypeCustom: {
        // Filled from the third caption to the first, because the list runs left to right and the
        // first button belongs at the right. Captions "A", "" and "C" give "C" with ResultThird,
        // then "A" with ResultFirst. The first is added even when empty, so there is always a
        // button.
        std::vector<Button> shown;
        if (!m_custom[2].empty()) shown.push_back({m_custom[2], ResultThird});
        if (!m_custom[1].empty()) shown.push_back({m_custom[1], ResultSecond});
        shown.push_back({m_custom[0], ResultFirst});
        return shown;
    }
    // Type 0 and unknown numbers end here; acceptResult and cancelResult fall back to ResultOk
    // too, which keeps the three in step.
    default: return {{u"OK", ResultOk}};
    }
}

int32_t MessageDialog::acceptResult() const
{
    switch (m_type) {
    case TypeOkCancel: return ResultOk;
    case TypeYesNo:
    case TypeYesNoCancel: return ResultYes;
    case TypeRetryCancel:
    case TypeAbortRetryIgnore: return ResultRetry;
    case TypeCustom: return ResultFirst;
    default: return ResultOk;
    }
}

// Each answer has to be a result that buttons() lists for the same type. Yes and No has no Cancel
// button, so Escape answers No there.
int32_t MessageDialog::cancelResult() const
{
    switch (m_type) {
    case TypeOkCancel:
    case TypeYesNoCancel:
    case TypeRetryCancel: return ResultCancel;
    case TypeYesNo: return ResultNo;
    case TypeAbortRetryIgnore: return ResultAbort;
    case TypeCustom: return ResultFirst;
    default: return ResultOk;
    }
}

void MessageDialog::setDontShowAgain(bool* flag, const Hcy::GP::String& label)
{
    m_dontShowAgain = flag;
    m_dontShowAgainLabel = label;
}

bool MessageDialog::run(const Hcy::GP::String& title)
{
    MessageDialogPresenter* presenter = g_presenter.load(std::memory_order_acquire);
    if (!presenter) return false;
    int32_t result = ResultNone;
    // The presenter works on a copy, so the caller's flag keeps its value when present fails.
    bool ticked = m_dontShowAgain ? *m_dontShowAgain : false;
    if (!presenter->present(*this, title, result, ticked)) return false;
    m_result = result;
    if (m_dontShowAgain) *m_dontShowAgain = ticked;
    return true;
}

void setMessageDialogPresenter(MessageDialogPresenter* presenter)
{
    g_presenter.store(presenter, std::memory_order_release);
}

namespace {

// Runs the dialog where it may run and answers its result; ResultNone (and
// the text in the log) when it could not run.
int32_t runHere(MessageDialog& dialog)
{
    if (!dialog.run(Hcy::GP::String())) {
        writeLog(kLogError, dialog.text());
        return MessageDialog::ResultNone;
    }
    return dialog.result();
}

// Dialogs belong to the GUI thread. Without a way there (no invoker), the
// dialog is shown on the calling thread.
int32_t runOnGuiThread(MessageDialog dialog)
{
    // The GUI thread must run the dialog directly: if it posted a job and waited, it would block
    // the very loop that has to run that job.
    if (Hcy::UIA::isGuiThread() || !InvokeInGuiThread::instance()) return runHere(dialog);
    if (guiTakesNoMoreDialogs()) {
        writeLog(kLogError, dialog.text());
        return MessageDialog::ResultNone;
    }
    auto answered = std::make_shared<std::promise<int32_t>>();
    std::future<int32_t> result = answered->get_future();
    // The job owns a copy of the dialog, so the result set by run stays in that copy and only the
    // promise carries it back. The promise is shared because it cannot be copied.
    invokeInGuiThread([dialog, answered]() mutable { answered->set_value(runHere(dialog)); });
    try {
        // The job keeps what it needs: a wait given up leaves it safe to run.
        while (result.wait_for(kClosedPoll) != std::future_status::ready) {
            if (guiTakesNoMoreDialogs()) {
                writeLog(kLogError, dialog.text());
                return MessageDialog::ResultNone;
            }
        }
        return result.get();
    } catch (const std::future_error&) {
        // The job was dropped unrun (the invoker went away): the promise
        // broke, which ends the wait; the message still reaches the log.
        writeLog(kLogError, dialog.text());
        return MessageDialog::ResultNone;
    }
}

} // namespace

int32_t showMessageDialogDefault(const Hcy::GP::String& text, int32_t type)
{
    return runOnGuiThread(MessageDialog(text, type));
}

int32_t showMessageDialogText(const Hcy::GP::String& text, const Hcy::GP::String& first,
                              const Hcy::GP::String& second, const Hcy::GP::String& third)
{
    MessageDialog dialog(text, MessageDialog::TypeCustom);
    dialog.setCustomButtons(first, second, third);
    // ResultFirst and ResultNone both fall to 0, so a dialog that never ran reads as the first
    // label.
    switch (runOnGuiThread(std::move(dialog))) {
    case MessageDialog::ResultSecond: return 1;
    case MessageDialog::ResultThird: return 2;
    default: return 0;
    }
}
