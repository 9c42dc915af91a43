#include "Base/GUI/Dialogs/SelectDirectoryDlg.h"

#include <atomic>

namespace {
std::atomic<SelectDirectoryPresenter*> g_presenter{nullptr};
}

SelectDirectoryDlg::SelectDirectoryDlg(const Hcy::GP::String& message, const Hcy::GP::FileName& startFolder)
    : m_message(message), m_folder(startFolder)
{
}

bool SelectDirectoryDlg::run(const Hcy::GP::String& title)
{
    SelectDirectoryPresenter* presenter = g_presenter.load(std::memory_order_acquire);
    if (!presenter) return false;
    bool accepted = false;
    Hcy::GP::FileName chosen = m_folder;
    if (!presenter->present(*this, title, accepted, chosen) || !accepted) return false;
    // OK on an empty field chooses nothing; neither does a relative path,
    // which would name a folder below the working folder.
    const Hcy::GP::String path = chosen.isEmpty() ? Hcy::GP::String() : chosen.fullPath();
    if (path.empty() || path.front() != u'/') return false;
    m_folder = chosen;
    return true;
}

void setSelectDirectoryPresenter(SelectDirectoryPresenter* presenter)
{
    g_presenter.store(presenter, std::memory_order_release);
}
