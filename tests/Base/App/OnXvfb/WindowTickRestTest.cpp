// The main window's tick at rest, on an X server of the test's own: the idle
// program leaves its walk of the forms out of most ticks, and each change
// that lands on a resting window shows on the very next tick (the tick the
// change meets runs in full and puts the widgets right), as it would in a
// program whose window never rests.

#include "Base/App/LoadLoopPlay.h"
#include "Base/App/SorvaneAppLinux.h"
#include "Base/Audio/Mixer/SorvaneAudio.h"
#include "Base/Audio/Mixer/SorvaneInterfaceQSA.h"
#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/GUI/Browser/BrowserForm.h"
#include "Base/GUI/Frame/FrameWindow.h"
#include "Base/GUI/Panels/DeckPanelForms.h"
#include "Base/GUI/Panels/HeaderForms.h"
#include "Base/Utils/Log.h"
#include "libs/tkl/FormContainer.h"
#include "libs/tkl/FormManager.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/SwitchControl.h"
#include "libs/uia/AsyncEvent.h"
#include "tests/Base/App/OnXvfb/AppOnXvfbRig.h"
#include "tests/Base/Database/CollectionTestSupport.h"
#include "tests/libs/uia/WindowProbe.h"
#include "tests/support/DrumPatterns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

class AnsweredApp : public SorvaneAppLinux {
public:
    void installDialogs() override {}
};

// The first form of type F under the container that `is` takes, depth
// first.
template <class F>
F* findForm(const Hcy::TKL::FormContainer& container, const std::function<bool(const F&)>& is = {})
{
    for (uint32_t i = 0; i < container.formCount(); ++i) {
        Hcy::TKL::Form* form = container.getForm(i);
        if (auto* found = dynamic_cast<F*>(form); found && (!is || is(*found))) return found;
        for (const auto& control : form->controls())
            if (const Hcy::TKL::FormContainer* hosted = control->getHostedContainer())
                if (F* found = findForm<F>(*hosted, is)) return found;
    }
    return nullptr;
}

class WindowTickRestOnXvfb : public AppOnXvfb::Fixture {
protected:
    bool start()
    {
        if (!connect()) return false;
        app = new AnsweredApp;
        return module.setApplication(app);
    }
    FrameWindow& window() { return *app->mainFrame(); }
    uint64_t ticks() { return window().restedTicks() + window().fullTicks(); }

    // Runs the loop until the window has had one more tick. Whether that
    // tick rested.
    bool nextTick()
    {
        const uint64_t before = ticks(), rested = window().restedTicks();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (ticks() == before && std::chrono::steady_clock::now() < deadline)
            Hcy::UIA::waitAndProcessEvents(5);
        EXPECT_EQ(ticks(), before + 1) << "one tick at a time";
        return window().restedTicks() > rested;
    }
    // Ticks until `count` ticks in a row rested (the machine's load moves
    // the CPU meter now and then, which costs a full tick or two).
    bool reachRest(int count = 5)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        int inRow = 0;
        while (inRow < count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            inRow = nextTick() ? inRow + 1 : 0;
        }
        return true;
    }

    SorvaneAppLinux* app = nullptr;
};

} // namespace

// The idle program (fresh home, nothing loaded, the Null device) rests: its
// engine stands, and so does the window, which counts the ticks it rested.
TEST_F(WindowTickRestOnXvfb, TheIdleWindowRestsMostTicks)
{
    if (!start()) GTEST_SKIP() << "Xvfb unavailable";
    ASSERT_NE(app->mainFrame(), nullptr);
    ASSERT_TRUE(reachRest()) << window().restedTicks() << " rested, " << window().fullTicks() << " in full";
    // The machine's load moves the CPU meter now and then (a full tick or
    // two each time): most ticks rest all the same.
    const uint64_t rested = window().restedTicks();
    for (int i = 0; i < 150; ++i) nextTick();
    EXPECT_GE(window().restedTicks() - rested, 75u);

    // Forbidden, every tick runs in full.
    window().setTickRestAllowed(false);
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(nextTick());
    window().setTickRestAllowed(true);
    EXPECT_TRUE(reachRest());
}

// Each change lands on a resting window and shows on the next tick.
TEST_F(WindowTickRestOnXvfb, EveryChangeShowsOnTheNextTick)
{
    if (!start()) GTEST_SKIP() << "Xvfb unavailable";
    ASSERT_NE(app->mainFrame(), nullptr);
    Hcy::TKL::FormManager& manager = *window().formManager();
    HeaderRightForm* header = findForm<HeaderRightForm>(manager);
    ASSERT_NE(header, nullptr);
    auto* cruise = dynamic_cast<Hcy::TKL::SwitchControl*>(header->findControl(21));
    ASSERT_NE(cruise, nullptr);
    ControlManager& controls = *app->getControls();
    Control* cruiseMode = controls.control(HeaderControls::kCruiseMode);
    ASSERT_NE(cruiseMode, nullptr);

    struct Change {
        const char* what;
        std::function<void()> make;
        // What the window shows once the change reached it.
        std::function<bool()> shown;
    };
    const auto writeFromAnotherThread = [&](int32_t value) {
        std::thread writer([&] { cruiseMode->setValue(0, ControlValue::fromInt(value), true); });
        writer.join();
    };
    // Deck A's title: it reads the load path's refusal on its tick (no sink
    // tells it), so only the change count wakes a resting window for it.
    DeckTitleFormBase* title = findForm<DeckTitleFormBase>(
        manager, [](const DeckTitleFormBase& form) { return form.deck() == 0 && form.isVisible(); });
    ASSERT_NE(title, nullptr);
    const auto refusedShown = [&](bool shown) {
        const auto* first = dynamic_cast<const Hcy::TKL::LabelControl*>(title->findControl(title->firstValueWidget()));
        return first && (first->textPanel().text() != u" ") == shown;
    };
    // The browser's status line: its poller takes the warnings another
    // thread logged.
    BrowserForm* browser = findForm<BrowserForm>(manager);
    ASSERT_NE(browser, nullptr);
    ASSERT_NE(browser->statusLabel(), nullptr);
    const Hcy::GP::String warning = u"The folder could not be read";
    int32_t passes = 0;
    const Change changes[] = {
        {"a warning logged by another thread, on the browser's status line",
         [&] {
             std::thread logger([&] { writeLog(Hcy::GP::kLogWarning, warning); });
             logger.join();
         },
         [&] { return browser->statusLabel()->textPanel().text().find(warning) != Hcy::GP::String::npos; }},
        {"a refused load armed from another thread (the audio thread's duplicate), the deck's title says so",
         [&] {
             passes = title->factPasses();
             std::thread audio([&] { app->armLoadRefused(0); });
             audio.join();
         },
         [&] { return title->factPasses() > passes && refusedShown(true); }},
        {"and ended", [&] { app->clearLoadRefusedCountdown(0); }, [&] { return app->loadRefusedCountdown(0) == 0; }},
        {"a control written from another thread, its switch lit", [&] { writeFromAnotherThread(1); },
         [&] { return cruise->value() == 1; }},
        {"and put back", [&] { writeFromAnotherThread(0); }, [&] { return cruise->value() == 0; }},
        {"a command posted to the loop (another thread's request)",
         [&] {
             std::thread poster([&] {
                 Hcy::UIA::getApplication()->postCommand(0);
             });
             poster.join();
         },
         [] { return true; }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        ASSERT_TRUE(reachRest());
        const uint64_t full = window().fullTicks();
        change.make();
        EXPECT_FALSE(nextTick()) << "the tick after the change runs in full";
        EXPECT_EQ(window().fullTicks(), full + 1);
        EXPECT_TRUE(change.shown());
    }
}

// Each source the application's tick asks by a count of its own, moved from
// its own thread or path while the window rests, shows on the next tick (a
// macro where it showed before: started by one tick's control pass, stepped
// by the next).
TEST_F(WindowTickRestOnXvfb, EverySourceOfTheApplicationsTickShowsOnTheNextTick)
{
    if (!start()) GTEST_SKIP() << "Xvfb unavailable";
    ASSERT_NE(app->mainFrame(), nullptr);
    ControlManager& controls = *app->getControls();
    // The application's tick runs once the start completed, which this
    // rig's start (no collection load) leaves to the test.
    app->setStarted(true);
    ASSERT_TRUE(reachRest());

    // A real file for the load: a second of a beat.
    TestSupport::BeatPattern pattern;
    const std::string file = (dir / "beat.wav").string();
    ASSERT_TRUE(TestSupport::writeWav16(file, TestSupport::renderPattern(pattern), pattern.rate));
    SmartPtr<ContentEntryTrack> loaded = CollectionTest::trackAt(app, file, "Beat");
    SmartPtr<ContentEntryTrack> later = CollectionTest::trackAt(app, (dir / "committed.wav").string(), "Later");
    SmartPtr<ContentCollectionMgr> collection = app->getCollectionMgr();
    ASSERT_TRUE(collection);

    // The committing thread waits until the window's thread applied its
    // commit: the loop runs until then, whatever the test's end.
    std::thread committer;
    std::atomic<bool> committed{false};
    ContentCollectionMgr::CommitHandle handle;
    struct JoinCommitter {
        std::thread& thread;
        std::atomic<bool>& done;
        ~JoinCommitter()
        {
            if (!thread.joinable()) return;
            while (!done) Hcy::UIA::waitAndProcessEvents(5);
            thread.join();
        }
    } joinCommitter{committer, committed};
    Control* loadLoopPlay = controls.control(LoadLoopPlay::kCommand);
    Control* loadLoopState = controls.control(LoadLoopPlay::kState);
    ASSERT_NE(loadLoopPlay, nullptr);
    ASSERT_NE(loadLoopState, nullptr);
    struct Change {
        const char* what;
        std::function<void()> make;
        std::function<bool()> shown;
    };
    const auto onAnotherThread = [](const std::function<void()>& work) {
        std::thread other(work);
        other.join();
    };
    const Change changes[] = {
        {"a commit of another thread (a collection load finishing) is in the collection",
         [&] {
             std::atomic<bool> queued{false};
             committer = std::thread([&] {
                 collection->beginCommit(handle);
                 collection->applyChange(handle, later, 0);
                 queued = true;
                 // Waits for the pump: the tick applies it.
                 collection->endCommit(handle);
                 committed = true;
             });
             while (!queued) std::this_thread::yield();
         },
         [&] { return bool(collection->lookupEntry(later->getLocationId())); }},
        {"a track waiting in deck B's slot is handed to the deck's load",
         [&] { app->setPendingLoad(1, loaded.get()); }, [&] { return !app->hasPendingLoad(1); }},
        {"a macro's control set by another thread (a controller): the control pass starts it, the tick after "
         "it takes its first steps",
         [&] {
             onAnotherThread([&] { loadLoopPlay->setValue(0, ControlValue::fromInt(1), true); });
             nextTick();
         },
         [&] { return loadLoopState->currentValue(0).toInt() == LoadLoopPlay::kWaiting; }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        ASSERT_TRUE(reachRest());
        change.make();
        nextTick();
        EXPECT_TRUE(change.shown());
    }
}

// A repaint asked for between ticks (a form's own timer: a blink, a flash)
// is painted by the next tick, which rests; and that paint reaching the
// display is no news for the tick after it.
TEST_F(WindowTickRestOnXvfb, ARepaintBetweenTicksIsPaintedByARestedTick)
{
    if (!start()) GTEST_SKIP() << "Xvfb unavailable";
    ASSERT_NE(app->mainFrame(), nullptr);
    Hcy::TKL::FormManager& manager = *window().formManager();
    HeaderCenterForm* header = findForm<HeaderCenterForm>(manager);
    ASSERT_NE(header, nullptr);
    auto* clock = dynamic_cast<Hcy::TKL::LabelControl*>(header->findControl(HeaderCenterForm::kClockKey));
    ASSERT_NE(clock, nullptr);
    const auto frame = [&] {
        const Hcy::UIA::Picture& picture = manager.backBuffer();
        return std::vector<uint32_t>(picture.pixels(), picture.pixels() + size_t(picture.width()) * picture.height());
    };
    // The machine's load moves the CPU meter now and then (its sink asks
    // for a walk): a few tries.
    bool rested = false;
    for (int attempt = 0; attempt < 10 && !rested; ++attempt) {
        ASSERT_TRUE(reachRest());
        const std::vector<uint32_t> before = frame();
        clock->setTextString(clock->textPanel().text() == u"88:88" ? u"77:77" : u"88:88");
        rested = nextTick();
        EXPECT_NE(frame(), before) << "painted on the next tick";
    }
    ASSERT_TRUE(rested) << "the tick that painted it rests";
    const uint64_t events = Hcy::UIA::loopActivityCount();
    nextTick();
    EXPECT_EQ(Hcy::UIA::loopActivityCount(), events) << "the paint's pass of the display is no news";
}
