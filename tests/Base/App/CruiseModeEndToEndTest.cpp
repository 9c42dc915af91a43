// Cruise mode end to end on the application's own engine: a playlist of
// three tracks (each its own tone) plays through unattended from "Load
// Next" on deck A and cruise mode switched on: deck B is given the second
// track by itself, the faders cross over near each track's end, A takes the
// third, and at the end of the list cruise mode ends. The mix the recorders
// receive shows each tone alone, then the two overlapping at each change.

#include "tests/Base/App/AppDecksRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "Base/App/AppControls.h"
#include "Base/App/CruiseMode.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsStore.h"

namespace {

using namespace EngineControl;
using AppDecksTest::kBlockFrames;
using AppDecksTest::kRate;

constexpr double kTones[] = {220.0, 330.0, 495.0};
constexpr size_t kWindow = 2048; // about 46 ms
constexpr float kPresent = 0.05f; // of the tracks' 0.5 peak

// The amplitude of the tone at `hz` in the window (Goertzel).
float toneAmplitude(const float* samples, size_t n, double hz)
{
    const double w = 2.0 * M_PI * hz / kRate;
    const double c = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double s0 = samples[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return float(2.0 * std::sqrt(std::max(power, 0.0)) / double(n));
}

// Which tones a window holds, as bits 0..2.
int tonesIn(const float* samples, size_t n)
{
    int bits = 0;
    for (int t = 0; t < 3; ++t)
        if (toneAmplitude(samples, n, kTones[t]) > kPresent) bits |= 1 << t;
    return bits;
}

} // namespace

TEST(CruiseModeEndToEnd, AThreeTrackPlaylistPlaysThroughWithACrossfadeAtEachChange)
{
    AppDecksTest::Rig rig;
    std::vector<SmartPtr<ContentEntryTrack>> tracks;
    for (double hz : kTones) tracks.push_back(rig.storeSine(hz, 5.0));
    ASSERT_TRUE(rig.activePlaylist(tracks));
    rig.app.getSettings()->setValue("Mixer.CrossfadeTime", SettingValue(1.5f), true);
    const auto guiTick = [&] {
        rig.controls().updateControls(ControlManager::kUIList);
        rig.pumpGuiThread();
    };

    // "Load Next" on A, play, cruise mode on: from here nobody touches it.
    rig.setInt(SorvaneApp::kLoadNextControl, 0, 1);
    guiTick();
    rig.drainLoadThread();
    rig.play(0, true);
    rig.setInt(AppControls::kCruiseMode, 0, 1);
    guiTick();
    ASSERT_EQ(rig.app.getCruiseMode(), 1);

    // The device's blocks with a GUI tick every 8; blocks wait while a deck
    // loads. Until the list is over and the last track has ended.
    int64_t blocks = 0;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (blocks * kBlockFrames < int64_t(20 * kRate) && std::chrono::steady_clock::now() < deadline) {
        rig.render(1);
        if (rig.block.frames() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            guiTick();
            continue;
        }
        if (++blocks % 8 == 0) guiTick();
        if (rig.app.getCruiseMode() == 0) ended = true;
        if (ended && !rig.app.getDeckChannel(0)->transport()->getControlFlag()) break;
    }
    EXPECT_TRUE(ended) << "the end of the list ends cruise mode";

    // The tones window by window, runs of the same set merged.
    struct Run {
        int tones;
        double seconds;
    };
    std::vector<Run> runs;
    const std::vector<float>& mix = rig.recorded;
    for (size_t at = 0; at + kWindow <= mix.size(); at += kWindow) {
        const int tones = tonesIn(mix.data() + at, kWindow);
        const double seconds = double(kWindow) / kRate;
        if (!runs.empty() && runs.back().tones == tones) runs.back().seconds += seconds;
        else runs.push_back({tones, seconds});
    }
    // Short runs at the edges of an overlap (a tone fading through the
    // threshold inside a window) are left out.
    std::vector<Run> main;
    for (const Run& r : runs)
        if (r.seconds >= 0.2 && r.tones != 0) main.push_back(r);
    std::string seen;
    for (const Run& r : main) seen += std::to_string(r.tones) + " (" + std::to_string(r.seconds) + " s) ";
    // First alone, first and second, second alone, second and third, third.
    ASSERT_EQ(main.size(), 5u) << seen;
    const int expected[] = {1, 3, 2, 6, 4};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(main[i].tones, expected[i]) << seen;
    // Each change overlaps for a good part of the 1.5 s crossfade; each
    // track is heard alone for most of the rest of its 5 s.
    EXPECT_GT(main[1].seconds, 0.5) << seen;
    EXPECT_GT(main[3].seconds, 0.5) << seen;
    EXPECT_LT(main[1].seconds, 1.6) << seen;
    EXPECT_LT(main[3].seconds, 1.6) << seen;
    for (size_t i : {0u, 2u, 4u}) EXPECT_GT(main[i].seconds, 2.0) << seen;
}

// Cruise mode on the device's own blocks, which go on while a deck loads
// (only the recording's render waits for loads), and the GUI thread's
// passes and posted jobs in an order of the test's.
struct CruiseOnTheDevice : ::testing::Test {
    void SetUp() override
    {
        for (double hz : kTones) tracks.push_back(rig.storeSine(hz, 5.0));
    }
    void startOnDeckA()
    {
        ASSERT_TRUE(rig.activePlaylist(tracks));
        rig.setInt(SorvaneApp::kLoadNextControl, 0, 1);
        guiTick();
        rig.drainLoadThread();
        rig.play(0, true);
        rig.setInt(AppControls::kCruiseMode, 0, 1);
        guiTick();
        ASSERT_EQ(rig.app.getCruiseMode(), 1);
        ASSERT_EQ(loadedKey(0), tracks[0]->getLocationId());
    }
    void guiTick()
    {
        guiPass();
        rig.pumpGuiThread();
    }
    // The GUI list's pass alone: the jobs posted to the GUI thread wait.
    void guiPass() { rig.controls().updateControls(ControlManager::kUIList); }
    void deviceBlock() { rig.app.updateBlock(kBlockFrames, double(kBlockFrames) * 1000.0 / kRate); }
    // The load thread has run every job queued so far; the GUI thread's
    // jobs wait.
    void waitForLoadThread()
    {
        std::promise<void> done;
        std::future<void> ran = done.get_future();
        rig.mixer().loadThread().post([&done] { done.set_value(); });
        ASSERT_EQ(ran.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    }
    uint32_t loadedKey(int32_t deck)
    {
        const SmartPtr<ContentEntry> entry = rig.mixer().getDeckTrackEntry(deck);
        return entry ? entry->getLocationId() : 0u;
    }

    // Four tracks, the second one's file damaged after it entered the
    // collection; cruise mode on deck A asks for B's track, which fails to
    // load (its notice waits for the GUI thread).
    void failSecondTrackOnDeckB()
    {
        tracks.push_back(rig.storeSine(660.0, 5.0));
        const std::string damaged = rig.dir.path().string() + "/sine2.wav";
        ASSERT_TRUE(std::filesystem::exists(damaged));
        std::ofstream(damaged, std::ios::binary | std::ios::trunc) << std::string(8192, 'x');
        startOnDeckA();
        deviceBlock();
        guiPass();
        waitForLoadThread();
        ASSERT_FALSE(rig.app.getDeckChannel(1)->getTrackDeck()->getPlayer()->hasStream()) << "the load did not fail";
    }

    AppDecksTest::Rig rig;
    std::vector<SmartPtr<ContentEntryTrack>> tracks;
};

// Cruise mode asks for the partner's next track while the partner holds
// nothing still to come; an ask made while the partner's load runs must
// not reach the GUI thread's pass after that load as a request for yet
// another track, or the track just loaded is replaced before it is heard.
TEST_F(CruiseOnTheDevice, AnAskMadeWhileThePartnerLoadsDoesNotReplaceTheTrackItGets)
{
    startOnDeckA();
    // The start asks for deck B's track.
    deviceBlock();
    // The load thread is still busy when the GUI thread's pass queues B's
    // load; the device's blocks go on meanwhile.
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    rig.mixer().loadThread().post([open] { open.wait(); });
    guiPass();
    for (int i = 0; i < 4; ++i) deviceBlock();
    gate.set_value();
    waitForLoadThread();
    ASSERT_EQ(loadedKey(1), tracks[1]->getLocationId());

    // The GUI thread's next pass, and whatever it queued.
    guiTick();
    rig.drainLoadThread();
    guiTick();
    EXPECT_EQ(loadedKey(1), tracks[1]->getLocationId()) << "the second track was replaced before it was heard";
}

// A failed load in cruise mode asks the deck for the next track (the
// failure's notice, a job posted to the GUI thread). The step asks for the
// now empty partner's next track too, and a GUI pass that runs before the
// notice may load it: the notice must then leave the deck that track.
TEST_F(CruiseOnTheDevice, AFailedLoadsNoticeDoesNotReplaceTheTrackLoadedAfterIt)
{
    failSecondTrackOnDeckB();
    // The step asks again for the empty deck, a pass loads the third track,
    // and then the failure's notice runs.
    deviceBlock();
    guiPass();
    waitForLoadThread();
    ASSERT_EQ(loadedKey(1), tracks[2]->getLocationId());
    guiTick();
    guiTick();
    rig.drainLoadThread();
    guiTick();
    EXPECT_EQ(loadedKey(1), tracks[2]->getLocationId()) << "the third track was replaced before it was heard";
}

// The notice that runs while the deck still waits asks for the next track,
// and the deck gets that one track: the step asks no more while it loads.
TEST_F(CruiseOnTheDevice, AFailedLoadsNoticeOnAWaitingDeckLoadsTheNextTrackOnce)
{
    failSecondTrackOnDeckB();
    guiTick();
    guiPass();
    for (int i = 0; i < 4; ++i) deviceBlock();
    rig.drainLoadThread();
    guiTick();
    rig.drainLoadThread();
    guiTick();
    EXPECT_EQ(loadedKey(1), tracks[2]->getLocationId());
}
