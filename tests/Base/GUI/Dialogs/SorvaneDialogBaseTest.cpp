// The dialog bases on a scripted loop. The modal base's run: owners of nested dialogs, the
// keyboard mappings switched once off and once on, the style and title of
// the window, the listeners around each run, the stack entry taken by the
// window's destruction, the quit held back during a run (and let through
// once the run has ended), the keys. The modeless base around modal runs, its close box, its
// activation and its keys.

#include "Base/GUI/Dialogs/SorvaneDialogBase.h"

#include "Base/GUI/Dialogs/SorvaneModelessDialogBase.h"

#include "Base/Utils/CallbackSink.h"
#include "libs/uia/Application.h"
#include "libs/uia/Events.h"
#include "libs/uia/KeyNames.h"
#include "libs/uia/WindowParams.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// The application side: a real listener list, so that a removal from
// inside its own pass behaves as the program's does.
class RecordingHost : public DialogHost {
public:
    RecordingHost() { setDialogHost(this); }
    ~RecordingHost() { setDialogHost(nullptr); }

    Hcy::UIA::WindowBase* dialogOwnerWindow() override { return mainWindow; }
    void setDeviceIOActive(bool on) override { deviceIO.push_back(on); }
    void addQuitListener(QuitRequestListener* listener) override { quitListeners.addSink(listener); }
    void removeQuitListener(QuitRequestListener* listener) override { quitListeners.removeSink(listener); }
    void postCommand(int32_t command) override { posted.push_back(command); }

    // What the application does when asked to quit: asks every listener.
    bool askQuit()
    {
        bool proceed = true;
        quitListeners.notify([&proceed](void* sink) { static_cast<QuitRequestListener*>(sink)->onQuitRequest(proceed); });
        return proceed;
    }

    Hcy::UIA::WindowBase* mainWindow = nullptr;
    std::vector<bool> deviceIO;
    std::vector<int32_t> posted;
    CallbackSink quitListeners{true};
};

// The dialog's window loop, scripted: what the user does while it runs,
// then the window's destruction as the windowing layer sends it.
class ScriptedDialog : public SorvaneDialogBase {
public:
    std::function<void(ScriptedDialog&)> script;
    bool shows = true;
    Hcy::UIA::WindowBase* owner = nullptr;
    uint32_t style = 0;
    std::u16string title;
    int32_t loopsEnded = 0;
    size_t depthInside = 0;

protected:
    bool runWindow(const Hcy::UIA::WindowParams& params) override
    {
        if (!shows) return false;
        owner = (params.flags & Hcy::UIA::WindowParamParent) ? params.parent : nullptr;
        style = params.styleFlags;
        if ((params.flags & Hcy::UIA::WindowParamTitle) && params.title) title = params.title;
        depthInside = runningDialogs().size();
        if (script) script(*this);
        handleEvent(Hcy::UIA::EventWindowDestroyed, nullptr);
        return true;
    }
    void endLoop() override { ++loopsEnded; }
};

class RecordingListener : public SorvaneDialogBaseSink {
public:
    void onModalBegin(SorvaneDialogBase* dialog) override { events.push_back({"begin", dialog}); }
    void onModalEnd(SorvaneDialogBase* dialog) override { events.push_back({"end", dialog}); }
    std::vector<std::pair<std::string, SorvaneDialogBase*>> events;
};

class SorvaneDialogBaseTest : public ::testing::Test {
protected:
    void SetUp() override { addDialogListener(&listener); }
    void TearDown() override { removeDialogListener(&listener); }
    RecordingHost host;
    RecordingListener listener;
};

TEST_F(SorvaneDialogBaseTest, NestedDialogsAreOwnedByTheOuterAndSwitchTheMappingsOnceEach)
{
    Hcy::UIA::WindowBase* main = reinterpret_cast<Hcy::UIA::WindowBase*>(0x1000);
    host.mainWindow = main;
    ScriptedDialog outer, inner;
    outer.script = [&](ScriptedDialog& self) {
        EXPECT_EQ(host.deviceIO, std::vector<bool>{false});
        DialogCreationRecord record;
        record.title = u"Inner";
        EXPECT_TRUE(inner.runModal(record) == false);
        // Still off: the outer dialog runs on.
        EXPECT_EQ(host.deviceIO, std::vector<bool>{false});
        EXPECT_EQ(modalDepth(), 1);
        self.accept();
    };
    inner.script = [](ScriptedDialog& self) { self.cancel(); };
    DialogCreationRecord record;
    record.title = u"Outer";
    EXPECT_TRUE(outer.runModal(record));

    EXPECT_EQ(outer.owner, main);
    EXPECT_EQ(inner.owner, static_cast<Hcy::UIA::WindowBase*>(&outer));
    EXPECT_EQ(outer.title, u"Outer");
    EXPECT_EQ(inner.title, u"Inner");
    EXPECT_EQ(outer.depthInside, 1u);
    EXPECT_EQ(inner.depthInside, 2u);
    EXPECT_EQ(host.deviceIO, (std::vector<bool>{false, true}));
    EXPECT_EQ(modalDepth(), 0);
    EXPECT_TRUE(SorvaneDialogBase::runningDialogs().empty());
    using Event = std::pair<std::string, SorvaneDialogBase*>;
    EXPECT_EQ(listener.events, (std::vector<Event>{{"begin", &outer}, {"begin", &inner}, {"end", &inner}, {"end", &outer}}));
    EXPECT_EQ(outer.modalResult(), SorvaneDialogBase::kResultAccepted);
    EXPECT_EQ(inner.modalResult(), SorvaneDialogBase::kResultCancelled);
}

TEST_F(SorvaneDialogBaseTest, StyleIsTheRecordsWordWithTheModalBitAndAnEmptyTitleIsNotSet)
{
    struct Case {
        uint32_t style;
        uint32_t expected;
    };
    EXPECT_EQ(DialogCreationRecord().style, 4u);
    for (const Case& c : {Case{DialogCreationRecord::kDefaultStyle, 0x404u}, Case{DialogCreationRecord::kWizardStyle, 0x4A9u}}) {
        ScriptedDialog dialog;
        DialogCreationRecord record;
        record.style = c.style;
        dialog.runModal(record);
        EXPECT_EQ(dialog.style, c.expected);
        EXPECT_TRUE(dialog.title.empty());
    }
}

TEST_F(SorvaneDialogBaseTest, QuitDuringARunEndsItWithResultThreeAndPostsTheQuitAgain)
{
    ScriptedDialog dialog;
    bool proceed = true;
    dialog.script = [&](ScriptedDialog&) {
        proceed = host.askQuit();
    };
    EXPECT_FALSE(dialog.runModal(DialogCreationRecord()));
    EXPECT_FALSE(proceed);
    EXPECT_EQ(dialog.modalResult(), SorvaneDialogBase::kResultQuit);
    EXPECT_EQ(dialog.loopsEnded, 1);
    EXPECT_EQ(host.posted, std::vector<int32_t>{Hcy::UIA::CommandQuit});
    // The guard has left: the posted quit goes through.
    EXPECT_TRUE(host.askQuit());
    EXPECT_EQ(host.posted.size(), 1u);
    EXPECT_EQ(host.deviceIO, (std::vector<bool>{false, true}));
}

// A listener asked about the quit asks a question itself: the question's run
// (its guard joining and leaving the list being notified on this thread)
// neither hangs nor holds back the quit that is being decided.
TEST_F(SorvaneDialogBaseTest, AQuestionAskedInsideTheQuitNotificationEndsAndLeavesTheQuitAlone)
{
    class AskingListener : public QuitRequestListener {
    public:
        void onQuitRequest(bool&) override
        {
            ScriptedDialog question;
            question.script = [](ScriptedDialog& self) { self.accept(); };
            accepted = question.runModal(DialogCreationRecord());
        }
        bool accepted = false;
    } asking;
    host.quitListeners.addSink(&asking);
    EXPECT_TRUE(host.askQuit());
    EXPECT_TRUE(asking.accepted);
    // The question's guard, queued in and out during that pass, is gone.
    EXPECT_TRUE(host.askQuit());
    EXPECT_TRUE(host.posted.empty());
    host.quitListeners.removeSink(&asking);
}

TEST_F(SorvaneDialogBaseTest, AGuardWhoseDialogEndedLetsTheQuitPass)
{
    ScriptedDialog dialog;
    PostponeQuit guard(dialog);
    guard.dialogEnded();
    bool proceed = true;
    guard.onQuitRequest(proceed);
    EXPECT_TRUE(proceed);
    EXPECT_EQ(dialog.loopsEnded, 0);
    EXPECT_TRUE(host.posted.empty());
}

// The destruction of a window takes that dialog's own entry, whichever
// order the windows go in.
TEST_F(SorvaneDialogBaseTest, DestroyingAWindowRemovesItsOwnStackEntry)
{
    ScriptedDialog outer, inner;
    std::vector<SorvaneDialogBase*> afterOuterDestroyed;
    inner.script = [&](ScriptedDialog&) {
        // The outer window goes first (its owner closed under it).
        outer.handleEvent(Hcy::UIA::EventWindowDestroyed, nullptr);
        afterOuterDestroyed = SorvaneDialogBase::runningDialogs();
    };
    outer.script = [&](ScriptedDialog&) { inner.runModal(DialogCreationRecord()); };
    outer.runModal(DialogCreationRecord());
    EXPECT_EQ(afterOuterDestroyed, std::vector<SorvaneDialogBase*>{&inner});
    EXPECT_TRUE(SorvaneDialogBase::runningDialogs().empty());
}

TEST_F(SorvaneDialogBaseTest, ADialogThatCannotBeShownLeavesNothingBehind)
{
    ScriptedDialog dialog;
    dialog.shows = false;
    EXPECT_FALSE(dialog.runModal(DialogCreationRecord()));
    EXPECT_FALSE(dialog.wasShown());
    EXPECT_TRUE(SorvaneDialogBase::runningDialogs().empty());
    EXPECT_EQ(host.deviceIO, (std::vector<bool>{false, true}));
    EXPECT_TRUE(host.askQuit());
}

TEST_F(SorvaneDialogBaseTest, ReturnAndEscapeActOnlyWhileTheirSwitchIsOn)
{
    ScriptedDialog dialog;
    EXPECT_FALSE(dialog.onReturn());
    EXPECT_FALSE(dialog.onEscape());
    EXPECT_EQ(dialog.loopsEnded, 0);
    dialog.setAcceptOnReturn(true);
    EXPECT_TRUE(dialog.onReturn());
    EXPECT_EQ(dialog.modalResult(), SorvaneDialogBase::kResultAccepted);
    dialog.setCancelOnEscape(true);
    EXPECT_TRUE(dialog.onEscape());
    EXPECT_EQ(dialog.modalResult(), SorvaneDialogBase::kResultCancelled);
    EXPECT_EQ(dialog.loopsEnded, 2);
    EXPECT_FALSE(dialog.onTab(false));
    EXPECT_FALSE(dialog.onCharacter(u"a"));
}

// A modeless dialog without a native window: what it shows and hides.
class ScriptedModeless : public SorvaneModelessDialogBase {
public:
    std::vector<bool> shown;
    int32_t focusReturned = 0;
    int32_t applied = 0;
    void apply() override
    {
        ++applied;
        SorvaneModelessDialogBase::apply();
    }

protected:
    bool makeWindow(const Hcy::UIA::WindowParams&) override { return true; }
    void showWindow(bool visible) override { shown.push_back(visible); }
    void focusMainWindow() override { ++focusReturned; }
};

TEST_F(SorvaneDialogBaseTest, AShownModelessDialogHidesDuringModalRunsAndAHiddenOneStaysHidden)
{
    ScriptedModeless visible, hidden;
    ASSERT_TRUE(visible.create(DialogCreationRecord()));
    ASSERT_TRUE(hidden.create(DialogCreationRecord()));
    visible.show(true, false);
    ScriptedDialog outer, inner;
    std::vector<bool> visibleDuringInner;
    inner.script = [&](ScriptedDialog&) { visibleDuringInner = visible.shown; };
    outer.script = [&](ScriptedDialog&) {
        EXPECT_FALSE(visible.isShown());
        inner.runModal(DialogCreationRecord());
        // The inner run's end is not the last: still hidden.
        EXPECT_FALSE(visible.isShown());
    };
    outer.runModal(DialogCreationRecord());
    EXPECT_EQ(visibleDuringInner, (std::vector<bool>{true, false}));
    EXPECT_EQ(visible.shown, (std::vector<bool>{true, false, true}));
    EXPECT_TRUE(visible.isShown());
    EXPECT_TRUE(hidden.shown.empty());
    EXPECT_FALSE(hidden.isShown());
}

TEST_F(SorvaneDialogBaseTest, TheCloseBoxOnlyHidesAndShowingAgainNeedsNoCreate)
{
    ScriptedModeless dialog;
    ASSERT_TRUE(dialog.create(DialogCreationRecord()));
    dialog.show(true, false);
    bool mayDestroy = true;
    dialog.handleEvent(Hcy::UIA::EventQueryClose, &mayDestroy);
    EXPECT_FALSE(mayDestroy);
    EXPECT_TRUE(dialog.isCreated());
    EXPECT_FALSE(dialog.isShown());
    EXPECT_EQ(dialog.focusReturned, 1);
    dialog.show(true, false);
    EXPECT_TRUE(dialog.isShown());
    EXPECT_EQ(dialog.shown, (std::vector<bool>{true, false, true}));
    // A window that went: nothing to show until it is made again.
    dialog.handleEvent(Hcy::UIA::EventWindowDestroyed, nullptr);
    dialog.show(true, false);
    EXPECT_FALSE(dialog.isShown());
}

TEST_F(SorvaneDialogBaseTest, ActivationSwitchesTheMappingsLikeAModalPhase)
{
    ScriptedModeless dialog;
    ASSERT_TRUE(dialog.create(DialogCreationRecord()));
    dialog.handleEvent(Hcy::UIA::EventWindowActivated, nullptr);
    dialog.handleEvent(Hcy::UIA::EventWindowActivated, nullptr);
    EXPECT_EQ(modalDepth(), 1);
    // A modal run from the active modeless dialog: the mappings stay off.
    ScriptedDialog question;
    question.runModal(DialogCreationRecord());
    EXPECT_EQ(host.deviceIO, std::vector<bool>{false});
    dialog.handleEvent(Hcy::UIA::EventWindowDeactivated, nullptr);
    dialog.handleEvent(Hcy::UIA::EventWindowDeactivated, nullptr);
    EXPECT_EQ(modalDepth(), 0);
    EXPECT_EQ(host.deviceIO, (std::vector<bool>{false, true}));
}

TEST_F(SorvaneDialogBaseTest, ModelessReturnAndEscapeCloseOnlyWhileTheirSwitchIsOn)
{
    auto press = [](SorvaneModelessDialogBase& dialog, uint32_t key) {
        Hcy::UIA::KeyEvent event;
        event.keyCode = key;
        event.firstPress = true;
        return dialog.handleEvent(Hcy::UIA::EventKeyDown, &event);
    };
    ScriptedModeless dialog;
    ASSERT_TRUE(dialog.create(DialogCreationRecord()));
    dialog.show(true, false);
    EXPECT_FALSE(dialog.onReturn());
    EXPECT_FALSE(dialog.onEscape());
    EXPECT_TRUE(dialog.isShown());
    dialog.setCloseAndApplyOnReturn(true);
    EXPECT_TRUE(press(dialog, Hcy::UIA::KeyEnter));
    EXPECT_FALSE(dialog.isShown());
    EXPECT_EQ(dialog.applied, 1);
    dialog.show(true, false);
    dialog.setCloseWithoutApplyOnEscape(true);
    EXPECT_TRUE(press(dialog, Hcy::UIA::KeyEscape));
    EXPECT_FALSE(dialog.isShown());
    EXPECT_EQ(dialog.applied, 1);
    EXPECT_EQ(dialog.focusReturned, 2);
}

} // namespace
