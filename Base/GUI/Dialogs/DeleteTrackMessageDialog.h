#pragma once
// The question before tracks are deleted from the collection or the
// collection is cleared: the question, three ways to delete (only one
// chosen at a time: the entries only, captioned by the caller; the entries
// and the program's tags in the files; the entries and the files), confirm
// and cancel. Neither Return nor Escape answers it: deleting files is
// chosen with the pointer.
//
// Showing it is the GUI toolkit's business (setDeleteTrackPresenter); tests
// register a scripted presenter. Without one the dialog counts as
// cancelled.
//
// GUI thread.

#include "libs/gp/String.h"

#include <cstdint>

class DeleteTrackMessageDialog {
public:
    // The form (410 x 165) and its controls.
    static constexpr int32_t kFormId = 5148;
    static constexpr int32_t kPictureKey = 1;
    static constexpr int32_t kQuestionKey = 7;
    static constexpr int32_t kOptionKeys[3] = {4, 5, 6};
    static constexpr int32_t kConfirmKey = 8;
    static constexpr int32_t kCancelKey = 9;
    static constexpr const char16_t* kTagsCaption = u"additionally remove Sorvane tags (may take some time)";
    static constexpr const char16_t* kFilesCaption = u"additionally delete file(s) from hard drive";
    enum Result : int32_t { ResultConfirmed = 0, ResultCancelled = 1 };

    DeleteTrackMessageDialog(const Hcy::GP::String& question, const Hcy::GP::String& firstCaption);

    // Runs the dialog modally under the title; the result (cancelled also
    // when it could not be shown). option() is the way chosen.
    int32_t run(const Hcy::GP::String& title);

    const Hcy::GP::String& question() const { return m_question; }
    // The caption of option 0..2.
    Hcy::GP::String caption(int32_t option) const;
    int32_t result() const { return m_result; }
    int32_t option() const { return m_option; }

private:
    Hcy::GP::String m_question;
    Hcy::GP::String m_firstCaption;
    int32_t m_option = 0;
    int32_t m_result = ResultCancelled;
};

// What the GUI toolkit (or a test) does to show the dialog.
class DeleteTrackPresenter {
public:
    // Shows the dialog with option 0 chosen and waits: false when it cannot
    // be shown; otherwise the result and the option chosen.
    virtual bool present(const DeleteTrackMessageDialog& dialog, const Hcy::GP::String& title, int32_t& result,
                         int32_t& option) = 0;

protected:
    ~DeleteTrackPresenter() = default;
};

// Null takes the presenter away.
void setDeleteTrackPresenter(DeleteTrackPresenter* presenter);
