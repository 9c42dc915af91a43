// The text-entry dialog's run through a scripted presenter: what the
// presenter answers is what the caller reads, a cancel still hands back the
// typed text, and without a presenter (or one that cannot show it) the
// dialog counts as cancelled with its text unchanged.

#include "Base/GUI/Dialogs/EnterStringDialog.h"

#include <gtest/gtest.h>

namespace {

struct Scripted : EnterStringPresenter {
    bool shows = true, accepts = true;
    Hcy::GP::String typed;
    Hcy::GP::String seenMessage, seenText, seenTitle;
    bool present(const EnterStringDialog& dialog, const Hcy::GP::String& title, bool& accepted,
                 Hcy::GP::String& text) override
    {
        seenMessage = dialog.message();
        seenText = text;
        seenTitle = title;
        if (!shows) return false;
        accepted = accepts;
        text = typed;
        return true;
    }
};

struct Installed {
    explicit Installed(EnterStringPresenter* p) { setEnterStringPresenter(p); }
    ~Installed() { setEnterStringPresenter(nullptr); }
};

} // namespace

TEST(EnterStringDialog, AnswersWhatThePresenterAnswered)
{
    const struct {
        bool shows, accepts;
        bool result;
        const char16_t* text;
    } cases[] = {
        {true, true, true, u"Friday"},
        {true, false, false, u"Friday"}, // cancelled: the typed text is read back
        {false, true, false, u"Set"},    // not shown: nothing changes
    };
    for (const auto& c : cases) {
        Scripted presenter;
        presenter.shows = c.shows;
        presenter.accepts = c.accepts;
        presenter.typed = u"Friday";
        Installed installed(&presenter);
        EnterStringDialog dialog(u"Please enter name of new playlist.", u"Set");
        EXPECT_EQ(dialog.run(u"Title"), c.result) << c.shows << c.accepts;
        EXPECT_EQ(dialog.text(), Hcy::GP::String(c.text));
        EXPECT_EQ(presenter.seenMessage, u"Please enter name of new playlist.");
        EXPECT_EQ(presenter.seenText, u"Set");
        EXPECT_EQ(presenter.seenTitle, u"Title");
    }
}

TEST(EnterStringDialog, WithoutAPresenterItIsCancelled)
{
    EnterStringDialog dialog(u"Please enter name of new folder.", u"Old");
    EXPECT_FALSE(dialog.run(u"Please enter name of new folder."));
    EXPECT_EQ(dialog.text(), u"Old");
    DynamicPlaylistDialog dynamic;
    EXPECT_TRUE(dynamic.message().empty());
    EXPECT_TRUE(dynamic.text().empty());
}
