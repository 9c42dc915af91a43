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
    EXPECT_EQ(dialog.result(), MessageDialog::ResultNone);

    setMessageDialogPresenter(&presenter);
    bool box = false;
    dialog.setDontShowAgain(&box, u"Do not ask again.");
    EXPECT_TRUE(dialog.hasDontShowAgain());
    presenter.tick = true;
    presenter.answer = MessageDialog::ResultNo;
    EXPECT_TRUE(dialog.run(u"Title"));
    EXPECT_EQ(dialog.result(), MessageDialog::ResultNo);
    EXPECT_TRUE(box);
    EXPECT_EQ(presenter.titles.back(), "Title");

    presenter.shows = false; // the presenter could not show it: the box keeps its state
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
    EXPECT_EQ(presenter.texts, std::vector<std::string>{"Shown instead"});
    setMessageDialogPresenter(nullptr);
}
