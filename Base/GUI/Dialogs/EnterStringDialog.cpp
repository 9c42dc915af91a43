/*
 * Runs the text prompt through whichever presenter is registered in one atomic pointer, which is
 * not owned and must outlive its registration.
 */
#include "Base/GUI/Dialogs/EnterStringDialog.h"

#include <atomic>

namespace {
std::atomic<EnterStringPresenter*> g_presenter{nullptr};
}

EnterStringDialog::EnterStringDialog(const Hcy::GP::String& message, const Hcy::GP::String& text)
    : m_message(message), m_text(text)
{
}

bool EnterStringDialog::run(const Hcy::GP::String& title)
{
    EnterStringPresenter* presenter = g_presenter.load(std::memory_order_acquire);
    if (!presenter) return false;
    bool accepted = false;
    // Works on a copy: m_text stays as it was when the presenter cannot show the dialog.
    Hcy::GP::String typed = m_text;
    if (!presenter->present(*this, title, accepted, typed)) return false;
    m_text = typed;
    return accepted;
}

void setEnterStringPresenter(EnterStringPresenter* presenter)
{
    g_presenter.store(presenter, std::memory_order_release);
}
