#include "Base/Audio/Streams/AudioStream.h"

#include <gtest/gtest.h>

namespace {

// Only what a reader must supply; everything else is the base's.
class BareStream : public AudioStream {
public:
    BareStream(uint32_t rate, uint32_t blockFrames, uint32_t blocks) : m_rate(rate), m_frames(blockFrames), m_blocks(blocks) {}
    uint32_t getSampleRate() const override { return m_rate; }
    bool open(const char16_t*) override { return true; }
    void close() override {}
    uint32_t getBlockFrames() const override { return m_frames; }
    uint32_t getBlockCount() const override { return m_blocks; }
    void seekToBlock(uint32_t) override {}
    uint32_t getCurrentBlock() const override { return 0; }
    uint32_t readBlock(float*, float*) override { return 0; }

private:
    uint32_t m_rate, m_frames, m_blocks;
};

} // namespace

TEST(AudioStream, BaseBehaviours)
{
    const BareStream stream(48000, 1024, 7);
    EXPECT_EQ(stream.getFormatName(), nullptr);
    EXPECT_EQ(stream.getBitrate(), -1);
    EXPECT_EQ(stream.getTotalFrames(), 7u * 1024);
    EXPECT_TRUE(stream.isUsable());
    EXPECT_EQ(stream.getAuxiliaryValue(), -1.0f);
    EXPECT_FALSE(stream.isEncrypted());
    EXPECT_FLOAT_EQ(stream.getBlockDurationMs(), 1024.0f * 1000.0f / 48000.0f);
    // CD sectors: 588 frames at 44.1 kHz are 13.33 ms.
    EXPECT_FLOAT_EQ(BareStream(44100, 588, 1).getBlockDurationMs(), 588.0f * 1000.0f / 44100.0f);
    // No rate, no time base; a total that does not fit 32 bits is cut.
    EXPECT_EQ(BareStream(0, 1024, 1).getBlockDurationMs(), 0.0f);
    EXPECT_EQ(BareStream(44100, 8192, 0x100000).getTotalFrames(), 0xFFFFFFFFu);
}
