/*
 * Puts the deletion question to a registered presenter and stores the answer. run passes the
 * dialog itself, from which the presenter reads the question and captions. What comes back is
 * narrowed to known values: a result of 5 counts as cancelled, an option of 5 as 0.
 */
#include "Base/GUI/Dialogs/DeleteTrackMessageDialog.h"

#include <atomic>

namespace {
std::atomic<DeleteTrackPresenter*> g_presenter{nullptr};
}

DeleteTrackMessageDialog::DeleteTrackMessageDialog(const Hcy::GP::String& question,
                                                   const Hcy::GP::String& firstCaption)
    : m_question(question), m_firstCaption(firstCaption)
{
}

Hcy::GP::String DeleteTrackMessageDialog::caption(int32_t option) const
{
    switch (option) {
    case 0: return m_firstCaption;
    case 1: return kTagsCaption;
    case 2: return kFilesCaption;
    default: return {};
    }
}

int32_t DeleteTrackMessageDialog::run(const Hcy::GP::String& title)
{
    // Reset first, so a repeated run that cannot be shown does not report the previous answer.
    m_result = ResultCancelled;
    m_option = 0;
    DeleteTrackPresenter* presenter = g_presenter.load(std::memory_order_acquire);
    int32_t result = ResultCancelled, option = 0;
    if (!presenter || !presenter->present(*this, title, result, option)) return m_result;
    // Anything but the three ways is the first, the least harmful one.
    m_option = option >= 0 && option <= 2 ? option : 0;
    m_result = result == ResultConfirmed ? ResultConfirmed : ResultCancelled;
    return m_result;
}

void setDeleteTrackPresenter(DeleteTrackPresenter* presenter)
{
    g_presenter.store(presenter, std::memory_order_release);
}
