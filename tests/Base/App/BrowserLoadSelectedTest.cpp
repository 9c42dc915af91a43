// "Load Selected" on the application's engine: the browser form that shows
// a list owns the command; a press from any thread loads the form's first
// selected entry through the engine's list accessor into the pressed deck,
// "Load Loop Play" runs on through it, and the browser's application
// numbers reach the owning form through the application's command handler.

#include "tests/Base/App/AppDecksRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "Base/App/LoadLoopPlay.h"
#include "Base/GUI/Browser/BrowserCommands.h"
#include "Base/GUI/Browser/BrowserFormBase.h"
#include "Base/GUI/Browser/SorvaneListControl.h"
#include "tests/support/LogCapture.h"

namespace BrowserLoadSelectedTest {

using namespace EngineControl;

class RecordingForm : public BrowserFormBase {
public:
    using BrowserFormBase::BrowserFormBase;
    bool runApplicationCommand(int32_t number) override
    {
        ran.push_back(number);
        return true;
    }
    std::vector<int32_t> ran;
};

struct BrowserLoadSelected : ::testing::Test {
    void SetUp() override
    {
        for (double hz : {220.0, 330.0, 440.0}) tracks.push_back(rig.storeSine(hz, 6.0));
        list = rig.activePlaylist(tracks);
        ASSERT_TRUE(list);
        // Another list is active; the browser's load makes its own list the
        // one "Load Next" walks.
        page.setEngine(&rig.app);
        page.setList(list, nullptr, 4);
        form.setListPage(&page);
        form.setCurrentNodeKind(14);
        ASSERT_TRUE(form.ownsCommands());
    }
    void TearDown() override
    {
        form.setListPage(nullptr);
        page.setList(nullptr, nullptr, 0);
    }
    // The program's GUI tick as far as the commands go: the sequences, the
    // GUI list's pass, the main window's sink pass; then an engine block.
    void tick()
    {
        rig.commandPass();
        rig.render(1);
    }
    template <class Done>
    bool tickUntil(Done done, std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    uint32_t loadedKey(int32_t deck)
    {
        const SmartPtr<ContentEntry> entry = rig.mixer().getDeckTrackEntry(deck);
        return entry ? entry->getLocationId() : 0u;
    }
    void select(int32_t entry)
    {
        rig.world.manager->clearListSelection(list->getPath());
        rig.world.manager->setListSelection(list->getPath(), entry, true);
    }

    AppDecksTest::Rig rig;
    std::vector<SmartPtr<ContentEntryTrack>> tracks;
    SmartPtr<ContentList> list;
    SorvaneListControl page;
    RecordingForm form{&rig.app};
};

TEST_F(BrowserLoadSelected, APressFromAnotherThreadLoadsTheSelectionIntoDeckAWhichThenPlays)
{
    select(1);
    std::thread controller([this] {
        rig.control(BrowserCommands::kLoadSelected).setValue(0, ControlValue::fromInt(1), true);
    });
    controller.join();
    ASSERT_TRUE(tickUntil([&] { return loadedKey(0) == tracks[1]->getLocationId(); }, std::chrono::seconds(2)))
        << "deck A holds " << loadedKey(0);
    EXPECT_EQ(rig.value(BrowserCommands::kLoadSelected, 0), 0.0) << "taken back";
    EXPECT_EQ(loadedKey(1), 0u);

    rig.setInt(kDeckPlay, 0, 1);
    EXPECT_TRUE(tickUntil([&] { return rig.app.isDeckAudible(0, true); }, std::chrono::seconds(2)));

    // The accessor walks on through the browser's list from the loaded row.
    ASSERT_TRUE(rig.app.loadNextEntry(1));
    rig.drainLoadThread();
    EXPECT_EQ(loadedKey(1), tracks[2]->getLocationId());
}

TEST_F(BrowserLoadSelected, LoadLoopPlayLoadsTheSelectionLoopsAndPlaysWithoutAWarning)
{
    TestSupport::LogCapture log;
    select(2);
    rig.setInt(LoadLoopPlay::kCommand, 1, 1);
    ASSERT_TRUE(tickUntil(
        [&] {
            return loadedKey(1) == tracks[2]->getLocationId() && rig.value(kDeckPlay, 1) == 1.0 &&
                   rig.value(LoadLoopPlay::kState, 1) == LoadLoopPlay::kIdle;
        },
        std::chrono::seconds(10)))
        << "state " << rig.value(LoadLoopPlay::kState, 1) << ", deck B holds " << loadedKey(1);
    EXPECT_EQ(loadedKey(0), 0u);
    EXPECT_EQ(log.count("which does not exist"), 0u);
}

TEST_F(BrowserLoadSelected, ThePreviewsPressLoadsThePreviewPlayerAndTheCommandsStandInTheApplicationsTable)
{
    select(2);
    rig.setInt(BrowserCommands::kPreviewLoadSelected, 0, 1);
    ASSERT_TRUE(tickUntil(
        [&] {
            const SmartPtr<ContentEntry> preview = rig.app.getPreviewEntry();
            return preview && preview->getLocationId() == tracks[2]->getLocationId();
        },
        std::chrono::seconds(10)));
    for (int32_t deck = 0; deck < 4; ++deck) EXPECT_EQ(loadedKey(deck), 0u) << deck;

    // The application's table: the 72 commands, "Load Last Recording" after
    // the recorder's switch on the GUI list.
    for (const BrowserCommands::Command& c : BrowserCommands::kCommands) {
        const Control* control = rig.controls().control(c.id);
        ASSERT_TRUE(control) << c.id;
        EXPECT_EQ(control->name(), Hcy::GP::String(c.name)) << c.id;
    }
    Control* recorder = rig.controls().control(BrowserCommands::kAudioRecorderOn);
    ASSERT_TRUE(recorder);
    const auto& attached = rig.control(BrowserCommands::kLoadLastRecording).attachments();
    EXPECT_NE(std::find(attached.begin(), attached.end(), recorder), attached.end());
}

TEST_F(BrowserLoadSelected, TheBrowsersApplicationNumbersReachTheOwningForm)
{
    EXPECT_TRUE(rig.app.handleCommand(BrowserCommands::kAppDeleteSelected));
    EXPECT_TRUE(rig.app.handleCommand(BrowserCommands::kAppCreateDynamicPlaylist));
    EXPECT_EQ(form.ran, (std::vector<int32_t>{13016, 13500}));
    form.setListPage(nullptr);
    EXPECT_FALSE(rig.app.handleCommand(BrowserCommands::kAppDeleteSelected)) << "no owner: not consumed";
    EXPECT_EQ(form.ran.size(), 2u);
}

} // namespace BrowserLoadSelectedTest
