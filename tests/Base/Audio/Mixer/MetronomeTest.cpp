#include "Base/Audio/Mixer/Metronome.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// Frames of the block that are not silent, with their left values.
std::vector<std::pair<uint32_t, float>> clicksIn(Metronome& m)
{
    std::vector<std::pair<uint32_t, float>> found;
    const AudioWavePair& b = m.getOutputBuffer();
    for (uint32_t i = 0; i < b.frames(); ++i) {
        EXPECT_EQ(b.left()[i], b.right()[i]) << "both channels alike";
        if (b.left()[i] != 0.0f) found.emplace_back(i, b.left()[i]);
    }
    return found;
}

using Clicks = std::vector<std::pair<uint32_t, float>>;

} // namespace

TEST(Metronome, ClickLandsAtTheBeatPosition)
{
    EXPECT_EQ(Metronome::kClick[0], 1.0f);
    EXPECT_EQ(Metronome::kClick[1], -1.0f);
    // 120 BPM at 44100 Hz: 22050 frames per beat; half a beat is 11025,
    // less the click's two samples.
    Metronome m(u"Master Click", u"Master Section");
    m.setFormat(16384, 44100);
    m.render(120.0f, 0.5f);
    EXPECT_EQ(clicksIn(m), (Clicks{{11023, 1.0f}, {11024, -1.0f}}));
    // A negative phase counts from the next beat: -0.5 is 0.5.
    Metronome n;
    n.setFormat(16384, 44100);
    n.render(120.0f, -0.5f);
    EXPECT_EQ(clicksIn(n), (Clicks{{11023, 1.0f}, {11024, -1.0f}}));
}

TEST(Metronome, ClickCutByTheBlockEndFinishesInTheNextBlockAlone)
{
    Metronome m;
    m.setFormat(128, 44100);
    // pos = 127: 60 / 120 x 44100 x p = 129.5 truncates to 129, less 2.
    const float phase = 129.5f / 22050.0f;
    m.render(120.0f, phase);
    EXPECT_EQ(clicksIn(m), (Clicks{{127, 1.0f}}));
    EXPECT_EQ(m.pendingTail(), 1);
    // The position would still lie in this block: only the tail is written.
    m.render(120.0f, phase);
    EXPECT_EQ(clicksIn(m), (Clicks{{0, -1.0f}}));
    EXPECT_EQ(m.pendingTail(), -1);
    m.render(120.0f, phase);
    EXPECT_TRUE(clicksIn(m).empty()) << "not re-armed while the position stays in the block";
}

TEST(Metronome, ClicksOncePerPassageThroughTheBlock)
{
    Metronome m;
    m.setFormat(128, 44100);
    m.render(120.0f, 50.5f / 22050.0f); // pos 48
    EXPECT_EQ(clicksIn(m), (Clicks{{48, 1.0f}, {49, -1.0f}}));
    m.render(120.0f, 60.5f / 22050.0f); // pos 58, still in the block
    EXPECT_TRUE(clicksIn(m).empty());
    m.render(120.0f, 0.5f); // leaves the block: re-armed
    EXPECT_TRUE(clicksIn(m).empty());
    EXPECT_TRUE(m.isArmed());
    m.render(120.0f, 60.5f / 22050.0f);
    EXPECT_EQ(clicksIn(m), (Clicks{{58, 1.0f}, {59, -1.0f}}));
}

TEST(Metronome, NoBeatBelow40BpmOrAtATempoThatIsNotFinite)
{
    for (float tempo : {0.0f, 39.9f, -120.0f, std::numeric_limits<float>::infinity(),
                        std::numeric_limits<float>::quiet_NaN()}) {
        Metronome m;
        m.setFormat(128, 44100);
        m.render(tempo, 0.0f);
        EXPECT_TRUE(clicksIn(m).empty()) << tempo;
        EXPECT_TRUE(m.isArmed()) << tempo;
    }
    Metronome m;
    m.setFormat(128, 44100);
    m.render(120.0f, std::numeric_limits<float>::quiet_NaN());
    EXPECT_TRUE(clicksIn(m).empty());
    // At 40 BPM a beat is 66150 frames; phase 0 gives -2: outside the block.
    m.render(40.0f, 3.5f / 66150.0f);
    EXPECT_EQ(clicksIn(m), (Clicks{{1, 1.0f}, {2, -1.0f}}));
}

TEST(Metronome, AddClickReportsWhereTheBlockEnded)
{
    Metronome m;
    m.setFormat(4, 44100);
    m.getWorkBuffer().clear(4);
    EXPECT_EQ(m.addClick(1, 0), 0u);
    EXPECT_EQ(m.addClick(3, 0), 1u);
    EXPECT_EQ(m.addClick(9, 0), 0u) << "an offset beyond the block";
    EXPECT_EQ(m.addClick(9, 1), 1u);
    EXPECT_EQ(clicksIn(m), (Clicks{{1, 1.0f}, {2, -1.0f}, {3, 1.0f}}));
}
