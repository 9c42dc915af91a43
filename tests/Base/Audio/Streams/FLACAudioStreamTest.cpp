/*
 * Drives the FLAC stream through real files: encoded from a known signal, written to a temporary
 * directory, sometimes patched or damaged, then opened and read block by block. The fixture writes
 * the files and compares each block with the signal computed again from the frame number, so a
 * shift by a single frame shows. The tests cover positions and seeking, scaling, the state after
 * close or a failed open, headers that disagree with the frames behind them, and damaged audio.
 * The last one goes through the loader and has to undo the file type registration it makes.
 */
#include "Base/Audio/Streams/FLACAudioStream.h"

#include "Base/Audio/Streams/AudioStreamLoader.h"
#include "libs/gp/FileType.h"
#include "libs/gp/String.h"
#include "tests/support/DamagedFiles.h"
#include "tests/support/EncodedAudio.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// A signal that differs at every frame and between the channels, so a
// block read from the wrong place cannot match.
int32_t flacRamp(uint64_t frame, uint32_t channel)
{
    // Runs from -10005 to 10005, which fits 16 bits: frame 0 gives -10005, frame 1 gives -2086.
    // 7919 and 20011 share no factor, so a value comes back only after 20011 frames.
    const int32_t v = int32_t((frame * 7919) % 20011) - 10005;
    return channel == 0 ? v : -v / 2;
}

// The vectors are as long as a whole block even when fewer frames were delivered; frames holds
// what readBlock() returned.
struct FlacBlock {
    std::vector<float> left, right;
    uint32_t frames = 0;
};

FlacBlock readFlacBlock(FLACAudioStream& stream)
{
    FlacBlock b;
    // Filled with a marker first: every frame the reader delivers or zeroes
    // must be written.
    b.left.assign(stream.getBlockFrames(), 9.0f);
    b.right.assign(stream.getBlockFrames(), 9.0f);
    // Samples lie within -1 to 1, so a 9.0 left in the buffer can only be an element the reader
    // never wrote.
    b.frames = stream.readBlock(b.left.data(), b.right.data());
    return b;
}

class FlacFiles : public testing::Test {
protected:
    std::string write(const std::string& leaf, const TestSupport::FlacFile& file,
                      const TestSupport::IntegerSignal& signal = &flacRamp)
    {
        const std::string path = (m_dir / leaf).string();
        // EXPECT, not ASSERT: an ASSERT returns without a value and would not compile in a
        // function that returns the path.
        EXPECT_TRUE(TestSupport::writeFlac(path, file, signal));
        return path;
    }
    // The sample rate is left at the helper's default, which the bitrate and length checks below
    // take to be 44100.
    static TestSupport::FlacFile flacOf(uint64_t frames, uint32_t blockSize = 4096, uint32_t channels = 2, uint32_t bits = 16)
    {
        TestSupport::FlacFile f;
        f.frames = frames;
        f.blockSize = blockSize;
        f.channels = channels;
        f.bits = bits;
        return f;
    }
    static bool openFlac(FLACAudioStream& stream, const std::string& path)
    {
        return stream.open(Hcy::GP::W(path).c_str());
    }
    // Block `block` holds the signal from block x block frames on, 1 / 2^15
    // per step, and zeros after the file's end.
    static void expectFlacSignal(const FlacBlock& b, uint64_t firstFrame, uint64_t totalFrames)
    {
        // Runs over the whole buffer and not just b.frames, so the tail of a short block must have
        // been zeroed too. The divisor 32768 makes this fit for 16-bit files only. A failed ASSERT
        // leaves this function, not the calling test.
        for (uint32_t i = 0; i < b.left.size(); ++i) {
            const uint64_t at = firstFrame + i;
            const float l = at < totalFrames ? float(flacRamp(at, 0)) / 32768.0f : 0.0f;
            const float r = at < totalFrames ? float(flacRamp(at, 1)) / 32768.0f : 0.0f;
            ASSERT_EQ(b.left[i], l) << "frame " << at;
            ASSERT_EQ(b.right[i], r) << "frame " << at;
        }
    }
    static void patch(const std::string& path, size_t at, const std::string& bytes)
    {
        std::string data = TestSupport::TempDir::read(path);
        // Replaces as many bytes as it inserts, so all later offsets stay valid. FLAC metadata
        // carries no checksum, so a changed STREAMINFO field reaches the reader as written.
        data.replace(at, bytes.size(), bytes);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
    }

    TestSupport::TempDir m_dir;
};

// STREAMINFO follows "fLaC" and its block header: minimum and maximum block
// size (16 bits each), minimum and maximum frame size (24 bits each), then
// rate (20 bits), channels (3), bits (5) and the total samples (36 bits,
// from the low half of the byte at 21 on).
constexpr size_t kMinBlockAt = 8;
// The block and frame sizes take 2 + 2 + 3 + 3 = 10 bytes, rate, channels and bits another 28
// bits, so the total begins in the middle of byte 13. The upper half of that byte belongs to the
// bits per sample and has to survive a patch.
constexpr size_t kTotalSamplesAt = 8 + 13;

} // namespace

TEST_F(FlacFiles, TenThousandFramesMakeThreeBlocksTheLastZeroAfterTheEnd)
{
    const std::string path = write("tenk.flac", flacOf(10000));
    FLACAudioStream stream;
    ASSERT_TRUE(openFlac(stream, path));
    EXPECT_EQ(stream.getBlockFrames(), 4096u);
    // Rounded up: two full blocks hold 8192 frames and the remaining 1808 need a third.
    EXPECT_EQ(stream.getBlockCount(), 3u);
    EXPECT_EQ(stream.getTotalFrames(), 10000u);
    EXPECT_EQ(stream.getCurrentBlock(), 0u);
    stream.seekToBlock(0);
    for (uint32_t block = 0; block < 3; ++block) {
        SCOPED_TRACE(block);
        const FlacBlock b = readFlacBlock(stream);
        // The lock readBlock holds is re-entered by the decoder's frame
        // callback on this thread: a frame dropped there would leave the
        // block empty.
        ASSERT_EQ(b.frames, 4096u);
        // The third block: 10000 - 2 x 4096 = 1808 frames of sound, then zeros.
        expectFlacSignal(b, block * 4096ull, 10000);
        EXPECT_EQ(stream.getCurrentBlock(), block + 1);
    }
    FlacBlock end = readFlacBlock(stream);
    EXPECT_EQ(end.frames, 0u) << "past the end nothing is delivered";
}

TEST_F(FlacFiles, AStraightReadStartsAtBlockZeroAndSeekingBackRereadsIt)
{
    const std::string path = write("straight.flac", flacOf(10000));
    FLACAudioStream stream;
    ASSERT_TRUE(openFlac(stream, path));
    // No seek comes before this read, unlike in the test above: open() alone has to leave the
    // stream at block 0.
    const FlacBlock first = readFlacBlock(stream);
    ASSERT_EQ(first.frames, 4096u);
    expectFlacSignal(first, 0, 10000);
    EXPECT_EQ(stream.getCurrentBlock(), 1u);
    stream.seekToBlock(0);
    EXPECT_EQ(stream.getCurrentBlock(), 0u);
    const FlacBlock again = readFlacBlock(stream);
    expectFlacSignal(again, 0, 10000);
}

TEST_F(FlacFiles, SeeksToAnyBlockOfEitherBlockSize)
{
    for (uint32_t blockSize : {4096u, 1152u}) {
        SCOPED_TRACE(blockSize);
        const uint64_t total = 50000;
        const std::string path = write("seek" + std::to_string(blockSize) + ".flac", flacOf(total, blockSize));
        FLACAudioStream stream;
        ASSERT_TRUE(openFlac(stream, path));
        const uint32_t count = stream.getBlockCount();
        // 50000 frames make 13 blocks of 4096 or 44 of 1152, the last one only partly filled with
        // sound.
        ASSERT_EQ(count, uint32_t((total + blockSize - 1) / blockSize));
        // The order mixes long jumps both ways with short ones. Block 8 comes right after 7 was
        // read, so that seek asks for the place where the stream already stands.
        for (uint32_t block : {count - 1, 3u, 0u, 7u, 8u, 1u, count / 2}) {
            SCOPED_TRACE(block);
            stream.seekToBlock(block);
            EXPECT_EQ(stream.getCurrentBlock(), block);
            const FlacBlock b = readFlacBlock(stream);
            ASSERT_EQ(b.frames, blockSize);
            expectFlacSignal(b, uint64_t(block) * blockSize, total);
        }
    }
}

TEST_F(FlacFiles, SamplesScaleByTheirBitsAndMonoFillsBothChannels)
{
    // Full scale is 2^(bits - 1): 16384 / 2^15 and 2^22 / 2^23 both give 0.5. These quotients are
    // exact in a float, so the checks below can compare for equality.
    const struct {
        uint32_t channels, bits;
        int32_t value;
        float expected;
    } cases[] = {
        {1, 16, 16384, 0.5f},
        {1, 16, -32768, -1.0f},
        {2, 16, 16384, 0.5f},
        {2, 24, 1 << 22, 0.5f},
        {2, 24, -(1 << 23), -1.0f},
        {1, 24, 1 << 21, 0.25f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.bits << " bits, " << c.value);
        // The right channel gets the negated half. Negating the most negative value in full would
        // give 2^23, one more than 24 bits can hold, while the half, 2^22, fits.
        const std::string path = write("scale.flac", flacOf(5000, 4096, c.channels, c.bits),
                                       [&](uint64_t, uint32_t channel) { return channel == 0 ? c.value : -c.value / 2; });
        FLACAudioStream stream;
        ASSERT_TRUE(openFlac(stream, path));
        EXPECT_EQ(stream.channels(), c.channels);
        EXPECT_EQ(stream.bitsPerSample(), c.bits);
        const FlacBlock b = readFlacBlock(stream);
        ASSERT_EQ(b.frames, 4096u);
        EXPECT_EQ(b.left[100], c.expected);
        // Mono must appear unchanged on the right. In stereo the right side has its own value: for
        // 16384 at 16 bits that is -8192 / 32768 = -0.25.
        EXPECT_EQ(b.right[100], c.channels == 1 ? c.expected : float(-c.value / 2) / float(1 << (c.bits - 1)));
    }
}

TEST_F(FlacFiles, ReportsItsFormatOnlyWhileOpen)
{
    const std::string path = write("Track Name.flac", flacOf(3000, 1152, 1, 24));
    FLACAudioStream stream;
    // A closed stream reports -1 as its bitrate but still answers 44100 for the rate, so the
    // bitrate is the one to tell closed from open.
    EXPECT_EQ(stream.getBitrate(), -1);
    EXPECT_EQ(stream.getSampleRate(), 44100u);
    EXPECT_EQ(stream.getBlockCount(), 0u);
    ASSERT_TRUE(openFlac(stream, path));
    EXPECT_EQ(Hcy::GP::String(stream.getFormatName()), Hcy::GP::W("Track Name"));
    // The bitrate is that of the unpacked samples, bits x rate x channels = 1058400, not that of
    // the compressed file.
    EXPECT_EQ(stream.getBitrate(), 24 * 44100 * 1);
    EXPECT_EQ(stream.getBlockFrames(), 1152u);
    EXPECT_EQ(stream.getBlockCount(), 3u);
    EXPECT_FALSE(stream.isEncrypted());
    stream.close();
    EXPECT_EQ(stream.getBitrate(), -1);
    EXPECT_EQ(Hcy::GP::String(stream.getFormatName()), Hcy::GP::String());
    EXPECT_EQ(stream.getTotalFrames(), 0u);
    std::vector<float> l(1152), r(1152);
    EXPECT_EQ(stream.readBlock(l.data(), r.data()), 0u);
}

TEST_F(FlacFiles, EveryOpenClosesFirstAndAFailedOneLeavesTheStreamClosed)
{
    const std::string good = write("good.flac", flacOf(9000));
    const std::string notFlac = (m_dir / "wave.flac").string();
    // The explicit length 16 keeps the zero bytes inside the literal; without it the string would
    // end at the first of them.
    std::ofstream(notFlac, std::ios::binary) << std::string("RIFF\x24\0\0\0WAVEfmt ", 16) << std::string(400, '\x11');
    // One file exists but is not FLAC, the other does not exist, so open() fails at two different
    // stages. Both times the stream is open on the good file before, and nothing of that file may
    // remain visible afterwards.
    for (const std::string& bad : {notFlac, (m_dir / "missing.flac").string()}) {
        SCOPED_TRACE(bad);
        FLACAudioStream stream;
        ASSERT_TRUE(openFlac(stream, good));
        ASSERT_TRUE(openFlac(stream, good)) << "a second open of an open stream";
        EXPECT_EQ(stream.getBlockCount(), 3u);
        EXPECT_FALSE(openFlac(stream, bad));
        EXPECT_EQ(stream.getBitrate(), -1);
        EXPECT_EQ(stream.getBlockCount(), 0u);
        EXPECT_EQ(stream.getTotalFrames(), 0u);
        std::vector<float> l(4096), r(4096);
        EXPECT_EQ(stream.readBlock(l.data(), r.data()), 0u);
    }
}

// Frames longer than STREAMINFO's minimum block size (a file of variable
// block sizes) once overflowed arrays sized to the minimum; a frame may even
// break the maximum's promise.
TEST_F(FlacFiles, FramesLongerThanTheMinimumCarryTheirRestIntoTheNextBlock)
{
    const uint64_t total = 20000;
    // 1152 as the minimum alone, then as the maximum too.
    for (const std::string& sizes : {std::string("\x04\x80", 2), std::string("\x04\x80\x04\x80", 4)}) {
        SCOPED_TRACE(sizes.size());
        const std::string path = write("variable.flac", flacOf(total, 4096));
        patch(path, kMinBlockAt, sizes);
        FLACAudioStream stream;
        ASSERT_TRUE(openFlac(stream, path));
        ASSERT_EQ(stream.getBlockFrames(), 1152u);
        const uint32_t count = stream.getBlockCount();
        // The stream's blocks follow the minimum, so 20000 frames make 18 blocks. One encoded
        // frame of 4096 fills three of them and leaves 640 frames over for the fourth.
        ASSERT_EQ(count, 18u);
        for (uint32_t block = 0; block < count; ++block) {
            SCOPED_TRACE(block);
            // Asking for the block the stream stands at must not throw away
            // the frames carried over.
            stream.seekToBlock(block);
            const FlacBlock b = readFlacBlock(stream);
            ASSERT_EQ(b.frames, 1152u);
            expectFlacSignal(b, uint64_t(block) * 1152, total);
        }
    }
}

TEST_F(FlacFiles, AMinimumBlockSizeOfZeroIsRefused)
{
    const std::string path = write("zero.flac", flacOf(9000));
    // Since blocks take their length from the minimum, zero would mean blocks without frames. The
    // refusal must leave the stream looking closed.
    patch(path, kMinBlockAt, std::string("\0\0", 2));
    FLACAudioStream stream;
    EXPECT_FALSE(openFlac(stream, path));
    EXPECT_EQ(stream.getBlockCount(), 0u);
    EXPECT_EQ(stream.getBitrate(), -1);
}

TEST_F(FlacFiles, AnUnknownTotalOpensWithoutBlocksAndReadsWithoutHarm)
{
    const std::string path = write("nototal.flac", flacOf(9000));
    // Keep the top four bits (bits per sample), clear the 36-bit total.
    std::string data = TestSupport::TempDir::read(path);
    // FLAC defines a total of 0 as unknown, so the file is still valid and has to open.
    data[kTotalSamplesAt] = char(uint8_t(data[kTotalSamplesAt]) & 0xF0);
    for (size_t i = 1; i < 5; ++i) data[kTotalSamplesAt + i] = '\0';
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
    FLACAudioStream stream;
    ASSERT_TRUE(openFlac(stream, path));
    EXPECT_EQ(stream.getTotalFrames(), 0u);
    EXPECT_EQ(stream.getBlockCount(), 0u);
    const FlacBlock b = readFlacBlock(stream);
    // The block length does not depend on the total, so a full block is delivered although the
    // block count is 0.
    EXPECT_EQ(b.frames, 4096u);
    for (uint32_t i = 0; i < 4096; ++i) ASSERT_EQ(b.left[i], 0.0f) << "the block counted as the last one is silent";
}

// A STREAMINFO total a thousand times the frames there are (a damaged or
// hand-edited header): the block holding the last frame's end delivers just
// the frames up to it, the blocks after it nothing, so the loader and the
// analysis see where the sound ends instead of thousands of seconds of
// silence. Seeks back into the sound still work.
TEST_F(FlacFiles, FramesEndingBeforeTheTotalEndWithAShortBlock)
{
    const uint64_t frames = 10000;
    const std::string path = write("long.flac", flacOf(frames));
    std::string data = TestSupport::TempDir::read(path);
    uint64_t field = 0;
    // Five bytes, most significant first, give 40 bits: the low four of the sample depth, then the
    // 36-bit total. The mask below keeps those four and puts 10000000 in place of the total.
    for (size_t i = 0; i < 5; ++i) field = field << 8 | uint8_t(data[kTotalSamplesAt + i]);
    field = (field & ~((uint64_t(1) << 36) - 1)) | frames * 1000;
    // Writes the lowest byte first, from the last position back to the first, shifting the field
    // down by 8 bits each time.
    for (size_t i = 5; i-- > 0; field >>= 8) data[kTotalSamplesAt + i] = char(field & 0xFF);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;

    FLACAudioStream stream;
    ASSERT_TRUE(openFlac(stream, path));
    EXPECT_EQ(stream.getTotalFrames(), 10000000u);
    for (uint32_t block = 0; block < 2; ++block) {
        const FlacBlock b = readFlacBlock(stream);
        ASSERT_EQ(b.frames, 4096u);
        expectFlacSignal(b, block * 4096, frames);
    }
    FlacBlock last = readFlacBlock(stream);
    // 10000 - 8192 = 1808. With a truthful header the last block counts as full and is padded with
    // zeros; here the header promises more, so the short count is what tells the caller where the
    // sound ends.
    EXPECT_EQ(last.frames, 1808u);
    expectFlacSignal(last, 2 * 4096, frames);
    EXPECT_EQ(readFlacBlock(stream).frames, 0u);
    EXPECT_EQ(readFlacBlock(stream).frames, 0u);

    // Having run into the end must not stick: after the seek, block 1 is full again and the short
    // block comes out as before.
    stream.seekToBlock(1);
    EXPECT_EQ(readFlacBlock(stream).frames, 4096u);
    last = readFlacBlock(stream);
    EXPECT_EQ(last.frames, 1808u);
    expectFlacSignal(last, 2 * 4096, frames);
}

TEST_F(FlacFiles, DamagedFilesGiveFalseShortBlocksOrSilenceNeverMore)
{
    const std::string path = write("whole.flac", flacOf(30000, 1152));
    const std::string whole = TestSupport::TempDir::read(path);
    // The fixed seed makes the same damaged files on each run, so the index in the trace is enough
    // to find a failing one again.
    std::mt19937 random(29);
    std::vector<std::string> damaged;
    TestSupport::appendCuts(damaged, whole);
    // Random bytes after the signature, and after the whole header.
    std::string noise(whole.size(), '\0');
    for (char& c : noise) c = char(random());
    damaged.push_back("fLaC" + noise.substr(4));
    // Looks for the sync bytes of the first audio frame. Offset 42 is the end of STREAMINFO (4 + 4
    // + 34 bytes), so a chance match inside it is not taken for a frame.
    const size_t frames = whole.find(std::string("\xFF\xF8", 2), 42);
    ASSERT_NE(frames, std::string::npos);
    damaged.push_back(whole.substr(0, frames) + noise.substr(frames));
    // A frame in the middle with its bytes flipped.
    std::string flipped = whole;
    for (size_t i = whole.size() / 2; i < whole.size() / 2 + 64; ++i) flipped[i] = char(~flipped[i]);
    damaged.push_back(flipped);

    for (size_t i = 0; i < damaged.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string file = (m_dir / "damaged.flac").string();
        std::ofstream(file, std::ios::binary | std::ios::trunc) << damaged[i];
        FLACAudioStream stream;
        // Being refused is a valid outcome for a damaged file; only those that open are read.
        if (!openFlac(stream, file)) continue;
        const uint32_t block = stream.getBlockFrames();
        ASSERT_GT(block, 0u);
        // One more element on each side to see a write past the block.
        std::vector<float> l(block + 1, 7.0f), r(block + 1, 7.0f);
        // Four reads beyond the promised count show that reading past the end stays within bounds
        // too.
        for (uint32_t n = 0; n < stream.getBlockCount() + 4; ++n) {
            const uint32_t got = stream.readBlock(l.data(), r.data());
            ASSERT_LE(got, block);
            ASSERT_EQ(l[block], 7.0f);
            ASSERT_EQ(r[block], 7.0f);
            // Written as two comparisons that must both hold, so a NaN fails as well.
            for (uint32_t k = 0; k < got; ++k) ASSERT_TRUE(l[k] >= -1.0f && l[k] <= 1.0f);
        }
    }
}

TEST_F(FlacFiles, ADamagedFrameIsSilenceAndTheBlocksAfterItKeepTheirPlace)
{
    // Exactly ten blocks of 4096, so the file has no padded last block whose zeros could be
    // mistaken for damage.
    const uint64_t total = 40960;
    std::string bytes = TestSupport::TempDir::read(write("whole.flac", flacOf(total)));
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i) bytes[i] = char(~bytes[i]);
    const std::string path = m_dir.write("damaged.flac", bytes).string();
    FLACAudioStream stream;
    ASSERT_TRUE(openFlac(stream, path));
    uint32_t silent = 0;
    for (uint32_t block = 0; block < stream.getBlockCount(); ++block) {
        SCOPED_TRACE(block);
        const FlacBlock b = readFlacBlock(stream);
        ASSERT_EQ(b.frames, 4096u);
        // The signal is zero only once in 20011 frames, so an intact block cannot be zero at two
        // places 1900 frames apart.
        if (b.left[100] == 0.0f && b.left[2000] == 0.0f) {
            ++silent;
            continue;
        }
        // Compared at the block's own position: if the lost frame had been dropped instead of
        // replaced by silence, all later blocks would be shifted and fail here.
        expectFlacSignal(b, uint64_t(block) * 4096, total);
    }
    EXPECT_GE(silent, 1u);
    // The 64 flipped bytes may cost more than one frame, so a few silent blocks are accepted, but
    // not the rest of the file.
    EXPECT_LE(silent, 4u);
}

TEST_F(FlacFiles, TheLoaderOpensFlacFilesThroughTheFactory)
{
    Hcy::GP::registerStandardFileTypes();
    Hcy::GP::FileTypeRegistration batch = Hcy::GP::beginFileTypeRegistration();
    ApplicationStreamTypes types;
    types.flac = Hcy::GP::registerFileType(Hcy::GP::W("FLAC"), Hcy::GP::W("FLAC"), Hcy::GP::W("flac"));
    Hcy::GP::endFileTypeRegistration(batch);
    // The loader can pick the FLAC stream only once the type is registered and handed over here,
    // so both steps come before openFile().
    setApplicationStreamTypes(types);

    const std::string path = write("loaded.flac", flacOf(44100));
    AudioStreamLoader loader;
    EXPECT_TRUE(loader.openFile(Hcy::GP::FileName(Hcy::GP::W(path))));
    EXPECT_NE(dynamic_cast<FLACAudioStream*>(loader.stream().get()), nullptr);
    EXPECT_EQ(loader.totalFrames(), 44100u);
    EXPECT_EQ(loader.bitrate(), 16 * 44100 * 2);
    EXPECT_FLOAT_EQ(loader.lengthMs(), 1000.0f);

    // The types set above outlive this test, so they are reset before the batch they come from is
    // unregistered. The checks in between are EXPECTs so that a failure still reaches this
    // cleanup.
    setApplicationStreamTypes({});
    Hcy::GP::unregisterFileTypes(batch);
}
