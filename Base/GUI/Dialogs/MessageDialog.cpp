#include "Base/GUI/Dialogs/MessageDialog.h"

#include "Base/Utils/InvokeInGuiThread.h"
#include "Base/Utils/Log.h"
#include "libs/uia/AsyncEvent.h"

#include <atomic>
#include <future>
#include <memory>

namespace {
std::atomic<MessageDialogPresenter*> g_presenter{nullptr};
}

MessageDialog::MessageDialog(const Hcy::GP::String& text, int32_t type) : m_text(text), m_type(type) {}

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

void showHere(const Hcy::GP::String& text, int32_t type)
{
    MessageDialog dialog(text, type);
    if (!dialog.run(Hcy::GP::String())) writeLog(kLogError, text);
}

} // namespace

void showMessageDialogDefault(const Hcy::GP::String& text, int32_t type)
{
    // Dialogs belong to the GUI thread. Without a way there (no invoker),
    // the dialog is shown on the calling thread.
    if (Hcy::UIA::isGuiThread() || !InvokeInGuiThread::instance()) {
        showHere(text, type);
        return;
    }
    auto shown = std::make_shared<std::promise<void>>();
    std::future<void> done = shown->get_future();
    invokeInGuiThread([text, type, shown] {
        showHere(text, type);
        shown->set_value();
    });
    try {
        done.get();
    } catch (const std::future_error&) {
        // The job was dropped unrun (the invoker went away): the promise
        // broke, which ends the wait; the message still reaches the log.
        writeLog(kLogError, text);
    }
}
