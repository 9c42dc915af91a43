/*
 * Tests MessageDialog and its showing functions on one thread and without a window, using a
 * presenter that returns scripted answers and records what it was given. The installed presenter
 * is state shared by the whole program. Tests that install their own local one set the pointer
 * back to null before it goes out of scope, and several checks rely on starting with none. The
 * button table needs no presenter, since it only queries dialog objects.
 */
#include "Base/GUI/Dialogs/MessageDialog.h"

#include "Base/Utils/Log.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

using Hcy::GP::String;

namespace {

class ScriptedPresenter : public MessageDialogPresenter {
public:
    bool present(const MessageDialog& dialog, const String& title, int32_t& result, bool& dontShowAgain) override
    {
        texts.push_back(Hcy::GP::toUtf8(dialog.text()));
        titles.push_back(Hcy::GP::toUtf8(title));
        // Text and title are recorded even when the dialog is refused, but result and
        // dontShowAgain stay untouched.
        if (!shows) return false;
        result = answer;
        dontShowAgain = tick;
        return true;
    }
    bool shows = true;
    int32_t answer = MessageDialog::ResultYes;
    bool tick = false;
    std::vector<std::string> texts, titles;
};

} // namespace

TEST(MessageDialog, RunsThroughThePresenter)
{
    ScriptedPresenter presenter;
    MessageDialog dialog(u"Go on?", MessageDialog::TypeYesNo);
    EXPECT_FALSE(dialog.run(u"Title")); // no presenter: cannot run
    // A run that could not show anything leaves no button as the result, and the same dialog
    // object can be run again below.
    EXPECT_EQ(dialog.result(), MessageDialog::ResultNone);

    setMessageDialogPresenter(&presenter);
    bool box = false;
    // The dialog is given the address of box and writes the tick through it during run(), so box
    // has to live as long as the dialog may run.
    dialog.setDontShowAgain(&box, u"Do not ask again.");
    EXPECT_TRUE(dialog.hasDontShowAgain());
    presenter.tick = true;
    presenter.answer = MessageDialog::ResultNo;
    EXPECT_TRUE(dialog.run(u"Title"));
    EXPECT_EQ(dialog.result(), MessageDialog::ResultNo);
    EXPECT_TRUE(box);
    EXPECT_EQ(presenter.titles.back(), "Title");

    presenter.shows = false; // the presenter could not show it: the box keeps its state
    // tick is still true from the run above, so a write in spite of the failed showing would turn
    // box true and be noticed.
    box = false;
    EXPECT_FALSE(dialog.run(u"Title"));
    EXPECT_FALSE(box);
    setMessageDialogPresenter(nullptr);
}

TEST(MessageDialog, DefaultMessageWithoutPresenterGoesToTheLog)
{
    TestSupport::LogCapture log;
    showMessageDialogDefault(u"Something failed");
    EXPECT_EQ(log.count("ERROR: Something failed"), 1u);

    ScriptedPresenter presenter;
    setMessageDialogPresenter(&presenter);
    showMessageDialogDefault(u"Shown instead");
    // Only the second message is expected: the first was sent before the presenter was installed
    // and went to the log.
    EXPECT_EQ(presenter.texts, std::vector<std::string>{"Shown instead"});
    setMessageDialogPresenter(nullptr);
}

TEST(MessageDialog, EachTypeHasItsButtonsAndKeyAnswers)
{
    using D = MessageDialog;
    // One row per type: the buttons in screen order, then the answers for accepting and
    // cancelling. These need not be the outer buttons: Abort, Retry, Ignore accepts with Retry in
    // the middle and cancels with Abort at the left. The row with the bare number 99 expects the
    // same single OK button as TypeMessage.
    const struct {
        int32_t type;
        std::vector<std::string> captions; // left to right
        std::vector<int32_t> results;
        int32_t accept, cancel;
    } cases[] = {
        {D::TypeMessage, {"OK"}, {D::ResultOk}, D::ResultOk, D::ResultOk},
        {D::TypeOkCancel, {"Ok", "Cancel"}, {D::ResultOk, D::ResultCancel}, D::ResultOk, D::ResultCancel},
        {D::TypeYesNo, {"Yes", "No"}, {D::ResultYes, D::ResultNo}, D::ResultYes, D::ResultNo},
        {D::TypeYesNoCancel, {"Yes", "No", "Cancel"}, {D::ResultYes, D::ResultNo, D::ResultCancel}, D::ResultYes,
         D::ResultCancel},
        {D::TypeRetryCancel, {"Retry", "Cancel"}, {D::ResultRetry, D::ResultCancel}, D::ResultRetry, D::ResultCancel},
        {D::TypeAbortRetryIgnore, {"Abort", "Retry", "Ignore"}, {D::ResultAbort, D::ResultRetry, D::ResultIgnore},
         D::ResultRetry, D::ResultAbort},
        {99, {"OK"}, {D::ResultOk}, D::ResultOk, D::ResultOk},
    };
    for (const auto& c : cases) {
        const D dialog(u"text", c.type);
        std::vector<std::string> captions;
        std::vector<int32_t> results;
        for (const D::Button& b : dialog.buttons()) {
            captions.push_back(Hcy::GP::toUtf8(b.caption));
            results.push_back(b.result);
        }
        EXPECT_EQ(captions, c.captions) << c.type;
        EXPECT_EQ(results, c.results) << c.type;
        EXPECT_EQ(dialog.acceptResult(), c.accept) << c.type;
        EXPECT_EQ(dialog.cancelResult(), c.cancel) << c.type;
    }

    // Custom: the first caption at the right, always; empty ones are left
    // out; Return and Escape both answer the first.
    D custom(u"Which tags should be used during import ?", D::TypeMessage);
    // Setting captions turns the TypeMessage dialog into a custom one. buttons() runs from left to
    // right, so File, passed first, comes last in the list and carries ResultFirst.
    custom.setCustomButtons(u"File", u"Collection", u"Cancel");
    EXPECT_EQ(custom.type(), D::TypeCustom);
    std::vector<std::string> captions;
    for (const D::Button& b : custom.buttons()) captions.push_back(Hcy::GP::toUtf8(b.caption));
    EXPECT_EQ(captions, (std::vector<std::string>{"Cancel", "Collection", "File"}));
    EXPECT_EQ(custom.buttons().back().result, D::ResultFirst);
    EXPECT_EQ(custom.acceptResult(), D::ResultFirst);
    EXPECT_EQ(custom.cancelResult(), D::ResultFirst);
    // A second call replaces the earlier captions; with two of the three empty, one button
    // remains.
    custom.setCustomButtons(u"Close", u"", u"");
    ASSERT_EQ(custom.buttons().size(), 1u);
    EXPECT_EQ(Hcy::GP::toUtf8(custom.buttons()[0].caption), "Close");
}

TEST(MessageDialog, TheShowingFunctionsAnswerTheButtonPressed)
{
    // Without a presenter nothing runs: no button.
    EXPECT_EQ(showMessageDialogDefault(u"Go on?", MessageDialog::TypeOkCancel), MessageDialog::ResultNone);
    // 0 is also the index of the first label, so this answer alone does not tell a dialog that
    // never ran from a press on "Cancel".
    EXPECT_EQ(showMessageDialogText(u"Which?", u"Cancel", u"Help", u"Try Again"), 0);

    ScriptedPresenter presenter;
    setMessageDialogPresenter(&presenter);
    presenter.answer = MessageDialog::ResultCancel;
    EXPECT_EQ(showMessageDialogDefault(u"Go on?", MessageDialog::TypeOkCancel), MessageDialog::ResultCancel);
    presenter.answer = MessageDialog::ResultOk;
    EXPECT_EQ(showMessageDialogDefault(u"Go on?", MessageDialog::TypeOkCancel), MessageDialog::ResultOk);

    // The three labels by their order in the call, whatever their place on
    // screen; closing the dialog answers as the first.
    const struct {
        // pressed is what the presenter reports and answer the zero-based index of the label in
        // the call: ResultThird stands for "Try Again" and gives 2.
        int32_t pressed;
        int32_t answer;
    } cases[] = {
        {MessageDialog::ResultFirst, 0},
        {MessageDialog::ResultSecond, 1},
        {MessageDialog::ResultThird, 2},
        {MessageDialog::ResultNone, 0},
    };
    for (const auto& c : cases) {
        presenter.answer = c.pressed;
        EXPECT_EQ(showMessageDialogText(u"Which?", u"Cancel", u"Help", u"Try Again"), c.answer) << c.pressed;
    }
    presenter.shows = false;
    // ResultThird gave 2 in the loop above; here the presenter returns false before handing it
    // over, so the answer falls back to 0.
    presenter.answer = MessageDialog::ResultThird;
    EXPECT_EQ(showMessageDialogText(u"Which?", u"Cancel", u"Help", u"Try Again"), 0) << "a dialog that did not show";
    EXPECT_EQ(presenter.texts.back(), "Which?");
    setMessageDialogPresenter(nullptr);
}
