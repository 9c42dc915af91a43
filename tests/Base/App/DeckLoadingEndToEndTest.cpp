// End to end on the real engine: a playlist of three tracks the test writes
// (an MP3 through libmp3lame and two WAV files, each its own tone), "Load
// Next" on deck A plays the first of them, the next "Load Next" elsewhere
// takes the second, and a duplicate of A onto B plays the same audio as A,
// sample for sample in the same place, on the rendered output of both decks.

#include <gtest/gtest.h>

#include <limits>

#include "Base/Database/ContentList.h"
#include "Base/Database/ContentListAccessorBase.h"
#include "tests/Base/App/DeckLoadingRig.h"

namespace {

using namespace DeckLoadingTest;
using namespace EngineControl;

// The frequency the audio swings at, from its rising zero crossings within
// blocks that carry sound throughout (a block the refresh thread was late
// for, silent in part, would count a jump as a crossing).
double dominantHz(const std::vector<float>& samples)
{
    int crossings = 0;
    size_t counted = 0;
    for (size_t start = 0; start + kBlock <= samples.size(); start += kBlock) {
        const float* block = samples.data() + start;
        bool sounding = true;
        for (int i = 0; i < kBlock && sounding; ++i) sounding = block[i] != 0.0f;
        if (!sounding) continue;
        for (int i = 1; i < kBlock; ++i)
            if (block[i - 1] < 0.0f && block[i] >= 0.0f) ++crossings;
        counted += kBlock;
    }
    return counted ? crossings * double(kRate) / double(counted) : 0.0;
}

// The shift of `b` against `a` (within ±maxLag frames) where the two differ
// least, and the mean square of that difference.
std::pair<int, double> bestLag(const std::vector<float>& a, const std::vector<float>& b, int maxLag)
{
    std::pair<int, double> best{0, std::numeric_limits<double>::max()};
    const int n = int(a.size()) - 2 * maxLag;
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double sum = 0.0;
        for (int i = maxLag; i < maxLag + n; ++i) {
            const double d = double(a[size_t(i)]) - double(b[size_t(i + lag)]);
            sum += d * d;
        }
        if (sum / n < best.second) best = {lag, sum / n};
    }
    return best;
}

TEST(DeckLoadingEndToEnd, LoadNextPlaysTheListAndADuplicatePlaysInPhase)
{
    Rig rig;
    const SmartPtr<ContentEntry> first = rig.mp3Track("first", 440.0, 30.0);
    const SmartPtr<ContentEntry> second = rig.wavTrack("second", 660.0);
    const SmartPtr<ContentEntry> third = rig.wavTrack("third", 880.0);
    const SmartPtr<ContentList> list = rig.collection->createList(ContentListTypePlain, u"Set", false, {});
    ASSERT_TRUE(list);
    for (const auto& e : {first, second, third}) list->insertEntry(e, -1, false, false, nullptr, 0);
    rig.pump();
    rig.app->setActiveListAccessor(rig.app->createListAccessor(list));

    // "Load Next" on A: the list's first track, which plays.
    ASSERT_TRUE(rig.app->loadNextEntry(0));
    rig.drain();
    ASSERT_EQ(rig.loadedKey(0), first->getLocationId());
    rig.blocks(2);
    rig.set(kDeckPlay, 0, I(1));
    ASSERT_TRUE(rig.playUntilAudible(0));
    std::vector<float> heard;
    ASSERT_TRUE(rig.blocksUntil([&] {
        rig.appendOutput(0, heard);
        return heard.size() >= kRate / 2;
    }));
    EXPECT_NEAR(dominantHz(heard), 440.0, 20.0) << "the first track's tone";

    // The next one elsewhere: the second.
    ASSERT_TRUE(rig.app->loadNextEntry(2));
    rig.drain();
    EXPECT_EQ(rig.loadedKey(2), second->getLocationId());

    // A onto B, while A plays on.
    ASSERT_TRUE(rig.app->requestDuplicate(1, 0));
    rig.drain();
    ASSERT_TRUE(rig.duplicateDone(1));
    EXPECT_EQ(rig.loadedKey(1), first->getLocationId());
    EXPECT_EQ(rig.value(kDeckPlay, 1).toInt(), 1);
    // Past the start's short fade, both decks render the same frames.
    rig.blocks(4);
    std::vector<float> a, b;
    ASSERT_TRUE(rig.blocksUntil([&] {
        rig.appendOutput(0, a);
        rig.appendOutput(1, b);
        return a.size() >= 16384;
    }));
    double power = 0.0;
    for (float v : a) power += double(v) * v;
    power /= double(a.size());
    ASSERT_GT(power, 1e-3) << "deck A plays";
    const auto [lag, residual] = bestLag(a, b, 512);
    EXPECT_EQ(lag, 0) << "B is " << lag << " frames off A";
    EXPECT_LT(residual, power * 1e-6) << "the same audio, not just the same place";
}

} // namespace
