// The delete question's run through a scripted presenter: the presenter's
// answer is the caller's, an option outside the three ways reads as the
// first (the least harmful), and without a presenter the question is
// cancelled.

#include "Base/GUI/Dialogs/DeleteTrackMessageDialog.h"

#include <gtest/gtest.h>

namespace {

// The scripted presenter copies the dialog's three captions, then either declines or hands back a
// preset result and option through the references. The test registers one for each table row, runs
// a dialog against it and compares what run() returns and option() holds with the wanted pair.
struct Scripted : DeleteTrackPresenter {
    bool shows = true;
    int32_t result = 0, option = 0;
    Hcy::GP::String captions[3];
    bool present(const DeleteTrackMessageDialog& dialog, const Hcy::GP::String&, int32_t& r, int32_t& o) override
    {
        for (int32_t i = 0; i < 3; ++i) captions[i] = dialog.caption(i);
        // The captions are copied before this return, so the caption checks also hold for the row
        // that declines.
        if (!shows) return false;
        r = result;
        o = option;
        return true;
    }
};

} // namespace

TEST(DeleteTrackMessageDialog, AnswersWhatThePresenterAnsweredWithinTheThreeWays)
{
    // In {true, 5, 1, 1, 1} the unknown result 5 comes back as 1 while option 1 is kept; in
    // {false, 0, 2, 1, 0} the presets never reach the dialog.
    const struct {
        bool shows;
        int32_t result, option;
        int32_t wantResult, wantOption;
    } cases[] = {
        {true, 0, 2, 0, 2}, {true, 0, 1, 0, 1}, {true, 1, 2, 1, 2},
        {true, 0, 7, 0, 0}, {true, 0, -1, 0, 0}, {true, 5, 1, 1, 1}, {false, 0, 2, 1, 0},
    };
    for (const auto& c : cases) {
        Scripted presenter;
        presenter.shows = c.shows;
        presenter.result = c.result;
        presenter.option = c.option;
        setDeleteTrackPresenter(&presenter);
        DeleteTrackMessageDialog dialog(u"Delete?", u"delete from collection");
        EXPECT_EQ(dialog.run(u"Sorvane"), c.wantResult) << c.result << " " << c.option;
        EXPECT_EQ(dialog.option(), c.wantOption) << c.result << " " << c.option;
        EXPECT_EQ(presenter.captions[0], u"delete from collection");
        EXPECT_EQ(presenter.captions[1], u"additionally remove Sorvane tags (may take some time)");
        EXPECT_EQ(presenter.captions[2], u"additionally delete file(s) from hard drive");
        // The presenter dies with this iteration, so its pointer is withdrawn first; this also
        // leaves none registered for the last check.
        setDeleteTrackPresenter(nullptr);
    }
    DeleteTrackMessageDialog alone(u"Delete?", u"delete from collection");
    EXPECT_EQ(alone.run(u"Sorvane"), DeleteTrackMessageDialog::ResultCancelled);
}
