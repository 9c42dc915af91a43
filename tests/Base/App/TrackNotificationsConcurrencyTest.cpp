// Failed loads reported on the mixer deck's load thread while the GUI
// thread handles them, and the notices going away while loads still fail.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/Base/App/TrackNotificationsRig.h"
#include "tests/support/GuiThreadJobs.h"

using namespace TrackNotificationsTest;

TEST(TrackNotificationsConcurrency, LoadThreadFailuresReachTheGuiThreadAndStopWithTheNotices)
{
    TestSupport::GuiThreadJobs gui;
    Notices n;
    n.rig.engine.setCruiseMode(1);
    std::vector<SmartPtr<ContentEntryTrack>> tracks;
    for (int i = 0; i < 4; ++i) {
        const std::u16string path = u"/music/refused " + std::u16string(1, char16_t(u'0' + i)) + u".wav";
        tracks.push_back(enterTrack(n.collections.main, path.c_str(), u"A", u"T"));
        ASSERT_TRUE(tracks.back());
        auto& channel = static_cast<MixerDeckChannel&>(*n.rig.deck().getChannel(i));
        DecksTest::playerOf(*channel.getTrackDeck()).loadResult = -1;
    }

    constexpr int kLoads = 40;
    int requested = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (int(n.failures.decks.size()) < kLoads && std::chrono::steady_clock::now() < deadline) {
        if (requested < kLoads && n.rig.deck().loadIntoDeck(requested % 4, tracks[size_t(requested % 4)].get()))
            ++requested;
        gui.run();
        n.rig.guiPass();
    }
    ASSERT_EQ(int(n.failures.decks.size()), kLoads);
    for (int32_t deck = 0; deck < 4; ++deck) EXPECT_FALSE(storedTrack(n.collections.main, tracks[size_t(deck)]->getLocationId())->isPresent());

    // More failures in flight while the notices go: the load thread's
    // notice either ends before they go or finds them gone; what is queued
    // for the GUI thread does nothing.
    auto loadsDone = [&] {
        int done = 0;
        for (const auto& count : n.rig.engine.deckLoaded) done += count.load();
        return done;
    };
    const int before = loadsDone();
    int accepted = 0;
    for (int i = 0; i < 8; ++i) accepted += n.rig.deck().loadIntoDeck(i % 4, tracks[size_t(i % 4)].get()) ? 1 : 0;
    n.notes.reset();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (loadsDone() < before + accepted && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(loadsDone(), before + accepted);
    gui.run();
    EXPECT_LE(n.failures.decks.size(), size_t(kLoads + accepted));
}
