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

// The power of one frequency in the samples (Goertzel).
double powerAt(const std::vector<float>& samples, double hz)
{
    const double w = 2.0 * M_PI * hz / kRate;
    const double c = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (float x : samples) {
        const double s0 = x + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return (s1 * s1 + s2 * s2 - c * s1 * s2) / double(samples.size());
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

// The longest stretch of whole blocks in which every frame of `a` (and of
// `b`, when given) sounds, as {first frame, frames}. A block the refresh
// thread was late for (a busy machine) is silent in part.
std::pair<size_t, size_t> longestSoundingRun(const std::vector<float>& a, const std::vector<float>* b = nullptr)
{
    size_t bestStart = 0, bestLength = 0, runStart = 0;
    for (size_t start = 0; start + kBlock <= a.size(); start += kBlock) {
        bool sounding = true;
        for (int i = 0; i < kBlock && sounding; ++i)
            sounding = a[start + i] != 0.0f && (!b || (*b)[start + i] != 0.0f);
        if (!sounding) {
            runStart = start + kBlock;
            continue;
        }
        if (start + kBlock - runStart > bestLength) bestStart = runStart, bestLength = start + kBlock - runStart;
    }
    return {bestStart, bestLength};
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
    // Half a second of it that sounds throughout: the gaps of blocks the
    // refresh thread was late for would spread a tone's power over the
    // others'.
    std::vector<float> output;
    ASSERT_TRUE(rig.blocksUntil(
        [&] {
            rig.appendOutput(0, output);
            return longestSoundingRun(output).second >= kRate / 2;
        },
        4000))
        << "deck A sounds through half a second in a row";
    const auto [heardStart, heardLength] = longestSoundingRun(output);
    const std::vector<float> heard(output.begin() + ptrdiff_t(heardStart),
                                   output.begin() + ptrdiff_t(heardStart + heardLength));
    // The first track's tone, not the others'.
    EXPECT_GT(powerAt(heard, 440.0), 20.0 * powerAt(heard, 660.0));
    EXPECT_GT(powerAt(heard, 440.0), 20.0 * powerAt(heard, 880.0));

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
    // Past the start's short fade, both decks render the same frames. A
    // block the refresh thread was late for (a busy machine) is silent in
    // part on one deck; the comparison takes the longest stretch of blocks
    // that sound throughout on both, played until there is one long enough.
    rig.blocks(4);
    std::vector<float> a, b;
    ASSERT_TRUE(rig.blocksUntil(
        [&] {
            rig.appendOutput(0, a);
            rig.appendOutput(1, b);
            return a.size() >= size_t(kRate) && longestSoundingRun(a, &b).second >= 8192u;
        },
        4000))
        << "both decks sound through 8192 frames in a row";
    const auto [bestStart, bestLength] = longestSoundingRun(a, &b);
    const std::vector<float> runA(a.begin() + ptrdiff_t(bestStart), a.begin() + ptrdiff_t(bestStart + bestLength));
    const std::vector<float> runB(b.begin() + ptrdiff_t(bestStart), b.begin() + ptrdiff_t(bestStart + bestLength));
    double power = 0.0;
    for (float v : runA) power += double(v) * v;
    power /= double(runA.size());
    ASSERT_GT(power, 1e-3) << "deck A plays";
    const auto [lag, residual] = bestLag(runA, runB, 512);
    EXPECT_EQ(lag, 0) << "B is " << lag << " frames off A";
    EXPECT_LT(residual, power * 1e-6) << "the same audio, not just the same place";
}

} // namespace
