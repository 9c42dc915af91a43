/*
 * Checks how a range given in milliseconds (start, then length) is cut out of a block-based
 * stream, and how a pump moves the resulting pieces from a source to a consumer. A synthetic
 * stream encodes each frame's number in its samples, so the helpers can recover where a piece came
 * from and prove that pieces join without gaps. The expected block numbers, offsets and frame
 * counts follow from the sample rate and block size of each test.
 */
#include "Base/Audio/Streams/LoopFetcher.h"

#include "Base/Audio/Streams/AudioStream.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace {

// A stream whose left sample is its frame number / 2^24 and whose right
// sample is the negative of that, so every delivered frame tells where it
// came from.
class CountingStream : public AudioStream {
public:
    // A lastBlockFrames of 0 means that the last block is as long as the others.
    CountingStream(uint32_t rate, uint32_t blockFrames, uint32_t blocks, uint32_t lastBlockFrames = 0)
        : m_rate(rate), m_blockFrames(blockFrames), m_blocks(blocks),
          m_lastBlockFrames(lastBlockFrames ? lastBlockFrames : blockFrames)
    {
    }
    // A float holds whole numbers up to 2^24 exactly, and dividing by a power of two loses
    // nothing, so the tests may compare samples for equality. The longest stream here has 400 x
    // 1024 = 409600 frames, well inside that range.
    static float sampleOf(uint64_t frame) { return float(frame) / 16777216.0f; }

    uint32_t getSampleRate() const override { return m_rate; }
    bool open(const char16_t*) override { return true; }
    void close() override {}
    uint32_t getBlockFrames() const override { return m_blockFrames; }
    uint32_t getBlockCount() const override { return m_blocks; }
    void seekToBlock(uint32_t block) override
    {
        m_current = block;
        ++seeks;
    }
    uint32_t getCurrentBlock() const override { return m_current; }
    uint32_t readBlock(float* left, float* right) override
    {
        // At the end neither the buffers nor the position change, so repeated reads keep returning
        // 0.
        if (m_current >= m_blocks) return 0;
        const uint32_t n = m_current + 1 == m_blocks ? m_lastBlockFrames : m_blockFrames;
        for (uint32_t i = 0; i < n; ++i) {
            const uint64_t frame = uint64_t(m_current) * m_blockFrames + i;
            left[i] = sampleOf(frame);
            right[i] = -sampleOf(frame);
        }
        ++m_current;
        return n;
    }
    int seeks = 0;

private:
    uint32_t m_rate, m_blockFrames, m_blocks, m_lastBlockFrames;
    uint32_t m_current = 0;
};

struct Piece {
    uint64_t firstFrame;
    uint32_t frames;
};

// Runs the fetcher to its end, checking that each piece is a contiguous run
// of the stream on both channels.
std::vector<Piece> fetchAll(LoopFetcher& fetcher)
{
    std::vector<Piece> pieces;
    // The bound keeps a fetcher that never reports its end from hanging the test.
    for (int guard = 0; guard < 100000; ++guard) {
        const AudioWavePair* piece = nullptr;
        EXPECT_TRUE(fetcher.fetch(piece));
        // Both a null piece and one without frames count as the end.
        if (!piece || piece->frames() == 0) break;
        // Undoes sampleOf() on the first left sample; the loop below then requires every later
        // frame to follow on from it.
        const uint64_t first = uint64_t(double(piece->left()[0]) * 16777216.0);
        for (uint32_t i = 0; i < piece->frames(); ++i) {
            EXPECT_EQ(piece->left()[i], CountingStream::sampleOf(first + i));
            EXPECT_EQ(piece->right()[i], -CountingStream::sampleOf(first + i));
        }
        pieces.push_back({first, piece->frames()});
    }
    return pieces;
}

uint64_t totalFrames(const std::vector<Piece>& pieces)
{
    uint64_t total = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i) {
            // Each piece must start where the previous one stopped, so the sum cannot hide a gap
            // or an overlap.
            EXPECT_EQ(pieces[i].firstFrame, pieces[i - 1].firstFrame + pieces[i - 1].frames) << "gap before " << i;
        }
        total += pieces[i].frames;
    }
    return total;
}

} // namespace

TEST(LoopFetcher, CutsTheRangeAtTheFramesOfStartAndEnd)
{
    // 1000 ms is 43.06640625 blocks of 1024 frames at 44.1 kHz; 3000 ms is
    // 129.19921875 blocks.
    auto stream = std::make_shared<CountingStream>(44100, 1024, 400);
    LoopFetcher fetcher(stream, 1000.0f, 2000.0f);
    EXPECT_EQ(fetcher.firstBlock(), 43u);
    // 1000 ms is frame 44100 and block 43 starts at 43 x 1024 = 44032, which leaves 68 frames to
    // skip.
    EXPECT_EQ(fetcher.frameOffset(), 68u);
    EXPECT_EQ(stream->getCurrentBlock(), 43u);
    EXPECT_EQ(fetcher.buffer()->sampleRate(), 44100);

    const std::vector<Piece> pieces = fetchAll(fetcher);
    ASSERT_EQ(pieces.size(), 87u); // blocks 43 .. 129
    EXPECT_EQ(pieces.front().firstFrame, 44100u);
    EXPECT_EQ(pieces.front().frames, 1024u - 68u);
    EXPECT_EQ(pieces.back().firstFrame, 129u * 1024u);
    // The range ends at frame 132300 and block 129 starts at 132096, so 204 frames remain.
    // Together with 956 from the first block and 85 whole blocks that makes 88200.
    EXPECT_EQ(pieces.back().frames, 204u);
    EXPECT_EQ(totalFrames(pieces), 88200u) << "exactly 2 s";
    EXPECT_EQ(pieces.back().firstFrame + pieces.back().frames, 132300u) << "ends at 3000 ms";

    // Starts as a non-null dummy that is never dereferenced, so the null seen below must have been
    // written by fetch().
    const AudioWavePair* after = reinterpret_cast<const AudioWavePair*>(1);
    EXPECT_TRUE(fetcher.fetch(after));
    EXPECT_EQ(after, nullptr);
}

TEST(LoopFetcher, LastBlockStaysWholeWhenTheEndFallsOnItsBoundary)
{
    // 1000-frame blocks at 32 kHz last 31.25 ms: 125 ms is exactly 4 blocks.
    auto stream = std::make_shared<CountingStream>(32000, 1000, 50);
    LoopFetcher onBoundary(stream, 0.0f, 125.0f);
    std::vector<Piece> pieces = fetchAll(onBoundary);
    // The end lies at offset 0 of block 4. That must neither add an empty fifth piece nor shorten
    // the fourth.
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_EQ(totalFrames(pieces), 4000u);

    // A range past the end of the stream copies to its end, the last block
    // (shorter here) included.
    auto shortLast = std::make_shared<CountingStream>(32000, 1000, 10, 300);
    LoopFetcher toTheEnd(shortLast, 0.0f, 100000.0f);
    pieces = fetchAll(toTheEnd);
    ASSERT_EQ(pieces.size(), 10u);
    // Nine blocks of 1000 frames and the last one of 300.
    EXPECT_EQ(totalFrames(pieces), 9300u);
}

TEST(LoopFetcher, RangeInsideOneBlockCountsItsEndFromTheBlockStart)
{
    // 1000 .. 1005 ms: frames 44100 .. 44320.5 of block 43.
    auto stream = std::make_shared<CountingStream>(44100, 1024, 400);
    LoopFetcher fetcher(stream, 1000.0f, 5.0f);
    const std::vector<Piece> pieces = fetchAll(fetcher);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].firstFrame, 44100u);
    // The end is 44320.5 - 44032 = 288.5 frames into the block, cut to 288; less the 68 skipped at
    // the start, 220 remain.
    EXPECT_EQ(pieces[0].frames, 220u);
}

TEST(LoopFetcher, EmptyOrBrokenStreams)
{
    try {
        LoopFetcher fetcher(nullptr, 0.0f, 1000.0f);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Empty stream.");
    }

    // No rate, no block frames, no blocks: nothing is delivered and nothing
    // divides by zero.
    const std::shared_ptr<AudioStream> broken[] = {
        std::make_shared<CountingStream>(0, 1024, 10),
        std::make_shared<CountingStream>(44100, 0, 10),
        std::make_shared<CountingStream>(44100, 1024, 0),
    };
    for (const auto& stream : broken) {
        LoopFetcher fetcher(stream, 100.0f, 1000.0f);
        const AudioWavePair* piece = nullptr;
        // Having nothing to deliver is a normal end: fetch() still returns true and signals it
        // through the null piece.
        EXPECT_TRUE(fetcher.fetch(piece));
        EXPECT_EQ(piece, nullptr);
    }

    // A start beyond the stream, an empty or negative range, a negative start.
    auto stream = std::make_shared<CountingStream>(44100, 1024, 10);
    // 5000 ms is frame 220500, while this stream has only 10240 frames.
    for (auto [start, length] : {std::pair{5000.0f, 100.0f}, std::pair{100.0f, 0.0f}, std::pair{100.0f, -50.0f}}) {
        LoopFetcher fetcher(stream, start, length);
        EXPECT_TRUE(fetchAll(fetcher).empty()) << start << " " << length;
    }
    // The length counts from the negative start, so the part before frame 0 is lost rather than
    // shifted: -100 + 110 leaves 10 ms.
    LoopFetcher fromBefore(stream, -100.0f, 110.0f); // to 10 ms: frame 441
    const std::vector<Piece> pieces = fetchAll(fromBefore);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].firstFrame, 0u);
    EXPECT_EQ(pieces[0].frames, 441u);
}

// run() takes a source that sets a piece and a consumer that receives it. Its result tells a
// failed step (false) from a normal end or a stop (true).
TEST(WavePairPump, RunsUntilTheSourceEndsAStepFailsOrItIsStopped)
{
    auto stream = std::make_shared<CountingStream>(44100, 1024, 400);
    {
        LoopFetcher fetcher(stream, 0.0f, 1000.0f);
        WavePairPump pump;
        uint64_t frames = 0;
        EXPECT_TRUE(pump.run([&](const AudioWavePair*& p) { return fetcher.fetch(p); },
                             [&](const AudioWavePair& p) {
                                 frames += p.frames();
                                 return true;
                             }));
        EXPECT_EQ(frames, 44100u);
    }
    {
        // Stopped from inside the consumer: the copy ends after this piece.
        LoopFetcher fetcher(stream, 0.0f, 1000.0f);
        WavePairPump pump;
        int consumed = 0;
        EXPECT_TRUE(pump.isRunning());
        EXPECT_TRUE(pump.run([&](const AudioWavePair*& p) { return fetcher.fetch(p); },
                             [&](const AudioWavePair&) {
                                 ++consumed;
                                 // The consumer still returns true, so only the stop can end the
                                 // run after one piece, and run() does not report it as a failure.
                                 pump.stop();
                                 return true;
                             }));
        EXPECT_EQ(consumed, 1);
        EXPECT_FALSE(pump.isRunning());
    }
    WavePairPump failing;
    AudioWavePair piece;
    // The piece needs frames, since one without any would end the run as a normal end.
    ASSERT_TRUE(piece.resize(4));
    int fetches = 0;
    EXPECT_FALSE(failing.run(
        [&](const AudioWavePair*& p) {
            p = &piece;
            // The third fetch returns false although it has set a valid piece: the return value
            // alone decides that the step failed.
            return ++fetches < 3;
        },
        [](const AudioWavePair&) { return true; }));
    EXPECT_EQ(fetches, 3);
    // The same pump runs again after a failure; this time the source would go on forever and the
    // consumer's false ends it.
    EXPECT_FALSE(failing.run(
        [&](const AudioWavePair*& p) {
            p = &piece;
            return true;
        },
        [](const AudioWavePair&) { return false; }));
    AudioWavePair empty;
    // This consumer would fail the run if it were called, so the true result shows that an empty
    // piece ends the copy before reaching it.
    EXPECT_TRUE(failing.run(
        [&](const AudioWavePair*& p) {
            p = &empty;
            return true;
        },
        [](const AudioWavePair&) { return false; }));
}
