#include "Base/Audio/Streams/AudioStreamLoader.h"

#include "Base/Audio/Streams/AudioWavePair.h"
#include "Base/Audio/Streams/MemoryAudioStream.h"
#include "Base/Audio/Streams/StreamBuffer.h"
#include "Base/Audio/Streams/WAVAudioStream.h"
#include "Base/Audio/Streams/WrapperAudioStream.h"
#include "libs/gp/FileType.h"
#include "libs/media/WaveDecoderStream.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/PatternAudioStream.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

using LoaderWaveReader = WrapperAudioStream<Hcy::MEDIA::WaveDecoderStream, 1024>;

Hcy::GP::FileName loaderFile(const std::filesystem::path& p)
{
    return Hcy::GP::FileName(Hcy::GP::W(p.string()));
}

// A stereo 16-bit WAV of `frames` frames at `rate`, written with our writer.
void writeLoaderWav(const std::filesystem::path& path, uint32_t rate, uint32_t frames)
{
    WAVAudioStream out;
    ASSERT_TRUE(out.beginWrite(loaderFile(path), rate, 16));
    AudioWavePair pair;
    ASSERT_TRUE(pair.resize(frames));
    for (uint32_t i = 0; i < frames; ++i) pair.left()[i] = pair.right()[i] = 0.25f;
    out.writeBlock(pair);
    out.close();
}

// A reader whose open fails because its audio is encrypted.
class EncryptedStream : public AudioStream {
public:
    uint32_t getSampleRate() const override { return 44100; }
    bool isEncrypted() const override { return true; }
    bool open(const char16_t*) override { return false; }
    void close() override {}
    uint32_t getBlockFrames() const override { return 2048; }
    uint32_t getBlockCount() const override { return 0; }
    void seekToBlock(uint32_t) override {}
    uint32_t getCurrentBlock() const override { return 0; }
    uint32_t readBlock(float*, float*) override { return 0; }
};

// A loader whose MP4 reader is the encrypted one.
class EncryptedMp4Loader : public AudioStreamLoader {
protected:
    std::shared_ptr<AudioStream> makeReader(StreamReaderKind kind) override
    {
        if (kind == StreamReaderKind::Mp4) return std::make_shared<EncryptedStream>();
        return AudioStreamLoader::makeReader(kind);
    }
};

class AudioStreamLoaderFiles : public testing::Test {
protected:
    void SetUp() override
    {
        Hcy::GP::registerStandardFileTypes();
        m_batch = Hcy::GP::beginFileTypeRegistration();
        m_mp4 = Hcy::GP::registerFileType(Hcy::GP::W("MP4"), Hcy::GP::W("MP4"), Hcy::GP::W("mp4"));
        Hcy::GP::addFileTypeExtension(m_mp4, u"M4A");
        Hcy::GP::endFileTypeRegistration(m_batch);
        ApplicationStreamTypes types;
        types.mp4 = m_mp4;
        setApplicationStreamTypes(types);
    }
    void TearDown() override
    {
        setApplicationStreamTypes({});
        Hcy::GP::unregisterFileTypes(m_batch);
    }

    TestSupport::TempDir m_dir;
    Hcy::GP::FileTypeRegistration m_batch;
    Hcy::GP::FileType* m_mp4 = nullptr;
};

} // namespace

TEST_F(AudioStreamLoaderFiles, OpensAWaveFileThroughTheWaveDecoder)
{
    const auto path = m_dir / "track.wav";
    writeLoaderWav(path, 48000, 4800);
    AudioStreamLoader loader;
    EXPECT_FALSE(loader.hasStream());
    EXPECT_EQ(loader.getStreamValue(), -1.0f);
    ASSERT_TRUE(loader.openFile(loaderFile(path)));
    ASSERT_TRUE(loader.hasStream());
    EXPECT_NE(dynamic_cast<LoaderWaveReader*>(loader.stream().get()), nullptr);
    EXPECT_EQ(loader.fileName().fileType(), Hcy::GP::FileType::byIndex(Hcy::GP::FileType::Wav));
    EXPECT_EQ(loader.sampleRate(), 48000u);
    EXPECT_EQ(loader.totalFrames(), 4800u);
    EXPECT_EQ(loader.bitrate(), 48000 * 4 * 8);
    EXPECT_FLOAT_EQ(loader.lengthMs(), 100.0f);
    EXPECT_EQ(loader.position(), 0);
    EXPECT_FALSE(loader.isPastEnd());
    EXPECT_EQ(loader.scratchBlock().frames(), 1024u);
    EXPECT_EQ(loader.getStreamValue(), -1.0f);

    loader.close();
    EXPECT_FALSE(loader.hasStream());
    EXPECT_EQ(loader.getStreamValue(), -1.0f);
}

TEST_F(AudioStreamLoaderFiles, AFileBelow11025HzOpensButIsNotInstalled)
{
    const auto low = m_dir / "low.wav";
    writeLoaderWav(low, 8000, 800);
    {
        // The reader itself takes it.
        LoaderWaveReader reader;
        EXPECT_TRUE(reader.open(Hcy::GP::W(low.string()).c_str()));
    }
    const auto ok = m_dir / "ok.wav";
    writeLoaderWav(ok, 11025, 800);
    AudioStreamLoader loader;
    ASSERT_TRUE(loader.openFile(loaderFile(ok)));
    EXPECT_FALSE(loader.openFile(loaderFile(low)));
    EXPECT_FALSE(loader.hasStream());
    EXPECT_EQ(loader.sampleRate(), 8000u);
}

TEST_F(AudioStreamLoaderFiles, FilesWithoutAReaderOrThatCannotBeReadInstallNothing)
{
    const auto wav = m_dir / "track.wav";
    writeLoaderWav(wav, 44100, 100);
    // Not MP3 inside, a CD track name on no drive, a WAV file that is no WAV,
    // files that are not there.
    m_dir.write("track.mp3", "not audio");
    m_dir.write("track.cda", "not audio");
    m_dir.write("noext", "not audio");
    m_dir.write("fake.wav", "not audio");
    for (const char* name : {"track.mp3", "track.cda", "noext", "fake.wav", "missing.wav", "missing.aiff"}) {
        SCOPED_TRACE(name);
        AudioStreamLoader loader;
        ASSERT_TRUE(loader.openFile(loaderFile(wav)));
        EXPECT_FALSE(loader.openFile(loaderFile(m_dir / name)));
        EXPECT_FALSE(loader.hasStream());
        EXPECT_EQ(loader.totalFrames(), 0u);
        EXPECT_EQ(loader.lengthMs(), 0.0f);
        EXPECT_FALSE(loader.takeEncrypted());
    }
}

TEST_F(AudioStreamLoaderFiles, AFailedOpenKeepsTheEncryptedAnswerUntilTheOwnerTakesIt)
{
    EncryptedMp4Loader loader;
    const auto wav = m_dir / "track.wav";
    writeLoaderWav(wav, 44100, 100);
    ASSERT_TRUE(loader.openFile(loaderFile(wav)));
    EXPECT_FALSE(loader.openFile(loaderFile(m_dir.write("locked.m4a", "drm"))));
    EXPECT_FALSE(loader.hasStream());
    // Reading the answer clears it.
    EXPECT_TRUE(loader.takeEncrypted());
    EXPECT_FALSE(loader.takeEncrypted());
}

TEST(AudioStreamLoader, SetStreamInstallsAnOpenStreamThroughThePrepareStep)
{
    AudioStreamLoader loader;
    EXPECT_FALSE(loader.setStream(nullptr));
    EXPECT_FALSE(loader.hasStream());

    auto memory = std::make_shared<MemoryAudioStream>(44100);
    ASSERT_TRUE(memory->resize(44100));
    ASSERT_TRUE(loader.setStream(memory));
    EXPECT_EQ(loader.stream(), memory);
    EXPECT_EQ(loader.totalFrames(), 44100u);
    EXPECT_EQ(loader.bitrate(), -1);
    EXPECT_FLOAT_EQ(loader.lengthMs(), 1000.0f);
    // A null stream changes nothing.
    EXPECT_FALSE(loader.setStream(nullptr));
    EXPECT_EQ(loader.stream(), memory);

    auto slow = std::make_shared<MemoryAudioStream>(8000);
    EXPECT_FALSE(loader.setStream(slow));
    EXPECT_FALSE(loader.hasStream());
    // The loader has let go; the caller still holds its stream.
    EXPECT_EQ(memory.use_count(), 1);
}

TEST(AudioStreamLoader, APlayerOnAnotherThreadNeverWaitsForTheOpenLock)
{
    AudioStreamLoader loader;
    ASSERT_TRUE(loader.tryEnterOpenLock());
    bool taken = true;
    std::thread([&] { taken = loader.tryEnterOpenLock(); }).join();
    EXPECT_FALSE(taken);
    loader.leaveOpenLock();
    std::thread([&] {
        taken = loader.tryEnterOpenLock();
        if (taken) loader.leaveOpenLock();
    }).join();
    EXPECT_TRUE(taken);
}

namespace {

using TestSupport::PatternAudioStream;
using TestSupport::patternLeft;
using TestSupport::patternRight;

constexpr uint32_t kLoaderBlock = 1024;

// A loader playing a pattern stream of `blocks` 1024-frame blocks.
std::shared_ptr<PatternAudioStream> installPattern(AudioStreamLoader& loader, uint32_t blocks)
{
    auto stream = std::make_shared<PatternAudioStream>(blocks);
    EXPECT_TRUE(loader.setStream(stream));
    return stream;
}

// Refresh turns of 20 ms until nothing more is decoded (at most `turns`).
void refreshUntilSteady(AudioStreamLoader& loader, const PatternAudioStream& stream, int turns = 200)
{
    for (int i = 0; i < turns; ++i) {
        const uint32_t before = stream.decodedBlocks();
        loader.refresh(20.0f);
        if (stream.decodedBlocks() == before) return;
    }
}

struct LoaderOut {
    explicit LoaderOut(uint32_t frames) { pair.resize(frames); }
    AudioWavePair pair;
};

} // namespace

// The table's size and each ring's size are fixed at construction; the
// rings themselves are made by the first stream (on the load thread), so a
// player that never loads holds no decoded audio, and a second stream
// keeps the rings of the first.
TEST(AudioStreamLoader, TheBufferTableIsFixedAtConstructionAndTheRingsAreMadeByTheFirstStream)
{
    struct Case {
        uint32_t slots;
        bool large;
        uint32_t count;
        uint32_t main;
    } cases[] = {
        {13, true, 13, 1048576}, // a track player
        {13, false, 13, 262144}, // a sample player
        {5, false, 5, 262144},   // the analysis deck
        {5, true, 5, 262144},    // large only with 13 slots
    };
    for (const Case& c : cases) {
        AudioStreamLoader loader(c.slots, c.large);
        ASSERT_EQ(loader.bufferCount(), c.count);
        EXPECT_EQ(loader.plannedCapacity(0), c.main);
        for (uint32_t slot = 0; slot < c.count; ++slot) {
            EXPECT_FALSE(loader.buffer(slot).hasStorage()) << slot;
            EXPECT_EQ(loader.buffer(slot).capacity(), 0u) << slot;
        }
        installPattern(loader, 100);
        const int8_t* ring = loader.buffer(0).envelopeA();
        EXPECT_EQ(loader.buffer(0).capacity(), c.main);
        for (uint32_t slot = 1; slot < c.count; ++slot) {
            EXPECT_EQ(loader.plannedCapacity(slot), 32768u);
            EXPECT_EQ(loader.buffer(slot).capacity(), 32768u);
        }
        loader.close();
        installPattern(loader, 200);
        EXPECT_EQ(loader.buffer(0).envelopeA(), ring) << "the second stream keeps the rings";
        EXPECT_EQ(loader.buffer(0).blockCount(), 200u);
    }
}

TEST(AudioStreamLoader, ARefreshTurnDecodesTenBlocksPerBufferAndFeedsTheDetectorFromTheMainOne)
{
    AudioStreamLoader loader(5, false);
    auto stream = installPattern(loader, 3000);
    for (uint32_t slot = 0; slot < 5; ++slot) EXPECT_EQ(loader.buffer(slot).blockCount(), 3000u);
    loader.setBufferPosition(900 * kLoaderBlock, AudioStreamLoader::LoopStartSlot);
    loader.refresh(20.0f); // 240 / 23.22 ms: 10 blocks
    EXPECT_EQ(loader.buffer(0).windowEndBlock(), 10u);
    EXPECT_EQ(loader.buffer(1).windowEndBlock(), 10u);
    EXPECT_EQ(loader.buffer(3).windowFirstBlock(), 898u); // restarted 10/4 before
    EXPECT_EQ(loader.buffer(3).windowEndBlock(), 908u);
    EXPECT_EQ(stream->decodedBlocks(), 50u);
    loader.refresh(10.0f); // 5 blocks
    EXPECT_EQ(loader.buffer(0).windowEndBlock(), 15u);
    loader.refresh(1.0f); // no block allowed: the minimum of 2
    EXPECT_EQ(loader.buffer(0).windowEndBlock(), 17u);
}

TEST(AudioStreamLoader, WakeRefreshGivesTheSeekTargetAndLaterSlots17Blocks)
{
    AudioStreamLoader loader;
    installPattern(loader, 3000);
    for (uint32_t slot = 2; slot < 13; ++slot) loader.setBufferPosition(1000 * kLoaderBlock, slot);
    loader.wakeRefresh();
    loader.refresh(20.0f);
    // The restart lies max/4 before the position: 17/4 = 4 with the larger
    // allowance, 10/4 = 2 before it; the 32-block rings stop at 16 ahead.
    EXPECT_EQ(loader.buffer(0).windowEndBlock(), 10u);
    for (uint32_t slot = 2; slot < 13; ++slot) {
        EXPECT_EQ(loader.buffer(slot).windowFirstBlock(), 996u) << slot;
        EXPECT_EQ(loader.buffer(slot).windowEndBlock(), 1012u) << slot;
    }
    loader.setBufferPosition(2000 * kLoaderBlock, 2);
    loader.refresh(20.0f); // the kick was used up
    EXPECT_EQ(loader.buffer(2).windowFirstBlock(), 1998u);
}

TEST(AudioStreamLoader, ReadsAcrossTheWindowAndJumpsWithARaisedCosineCrossfade)
{
    AudioStreamLoader loader;
    installPattern(loader, 3000);
    loader.setBufferPosition(1500 * kLoaderBlock, AudioStreamLoader::LoopStartSlot);
    for (int i = 0; i < 3; ++i) loader.refresh(20.0f);

    LoaderOut out(256);
    uint32_t count = 0;
    EXPECT_FALSE(loader.read(128, out.pair, 0, count));
    EXPECT_EQ(count, 128u);
    EXPECT_EQ(out.pair.left()[0], patternLeft(0));
    EXPECT_EQ(out.pair.right()[127], patternRight(127));
    EXPECT_EQ(loader.position(), 128);

    // A jump into the loop-start slot is served in the same read.
    const uint32_t jump = 1500 * kLoaderBlock + 17;
    loader.setBufferPosition(jump, AudioStreamLoader::MainSlot);
    EXPECT_TRUE(loader.isJumpPending());
    EXPECT_FALSE(loader.read(128, out.pair, 0, count));
    EXPECT_FALSE(loader.isJumpPending());
    EXPECT_EQ(loader.lastSlot(), uint32_t(AudioStreamLoader::LoopStartSlot));
    const SampleArray& r = loader.crossfadeRamp();
    EXPECT_FLOAT_EQ(r[16], 0.5f);
    for (uint32_t k = 0; k < 32; ++k) {
        const float rising = float(0.5 - 0.5 * std::cos(M_PI * k / 32));
        EXPECT_FLOAT_EQ(r[k], rising);
        const float want = patternLeft(jump + k) * r[k] + patternLeft(128 + k) * r[31 - k];
        EXPECT_FLOAT_EQ(out.pair.left()[k], want) << k;
    }
    for (uint32_t k = 32; k < 128; ++k) ASSERT_EQ(out.pair.left()[k], patternLeft(jump + k)) << k;
    EXPECT_EQ(loader.position(), int32_t(jump + 128));
    // The follower stands at the play position, the main buffer too.
    EXPECT_EQ(loader.buffer(AudioStreamLoader::FollowerSlot).position(), jump + 128);
    EXPECT_EQ(loader.buffer(AudioStreamLoader::MainSlot).position(), jump + 128);

    // The refresh restarts the main buffer there; reading goes on seamlessly.
    for (int i = 0; i < 3; ++i) loader.refresh(20.0f);
    EXPECT_FALSE(loader.read(256, out.pair, 0, count));
    EXPECT_EQ(count, 256u);
    for (uint32_t k = 0; k < 256; ++k) ASSERT_EQ(out.pair.left()[k], patternLeft(jump + 128 + k)) << k;
    EXPECT_EQ(loader.lastSlot(), 0u);
}

TEST(AudioStreamLoader, AJumpNoBufferHoldsPlaysOnAndStaysPendingUntilFilled)
{
    AudioStreamLoader loader;
    installPattern(loader, 3000);
    loader.refresh(20.0f);
    LoaderOut out(128);
    uint32_t count = 0;
    const uint32_t jump = 2000 * kLoaderBlock;
    loader.setBufferPosition(jump, AudioStreamLoader::MainSlot);
    loader.read(128, out.pair, 0, count);
    EXPECT_TRUE(loader.isJumpPending());
    EXPECT_EQ(count, 128u);
    for (uint32_t k = 0; k < 128; ++k) ASSERT_EQ(out.pair.left()[k], patternLeft(k)); // old slot
    // The follower is sent to the target, where the refresh fills it.
    EXPECT_EQ(loader.buffer(AudioStreamLoader::FollowerSlot).position(), jump + 128);
    loader.refresh(20.0f);
    loader.read(128, out.pair, 0, count);
    EXPECT_FALSE(loader.isJumpPending());
    EXPECT_EQ(loader.lastSlot(), uint32_t(AudioStreamLoader::FollowerSlot));
    for (uint32_t k = 32; k < 128; ++k) ASSERT_EQ(out.pair.left()[k], patternLeft(jump + 128 + k)) << k;
}

TEST(AudioStreamLoader, SetPositionNowMovesWithoutAFadeAndCrossfadesSpanReads)
{
    AudioStreamLoader loader;
    installPattern(loader, 3000);
    loader.refresh(20.0f);
    LoaderOut out(128);
    uint32_t count = 0;
    loader.setPositionNow(4000);
    loader.read(64, out.pair, 0, count);
    EXPECT_FALSE(loader.isJumpPending());
    for (uint32_t k = 0; k < 64; ++k) ASSERT_EQ(out.pair.left()[k], patternLeft(4000 + k));

    // A fade longer than the read carries on into the next one.
    loader.setBufferPosition(100, AudioStreamLoader::MainSlot);
    loader.read(20, out.pair, 0, count);
    EXPECT_EQ(loader.crossfadeRemainder(), 12u);
    loader.read(20, out.pair, 20, count);
    EXPECT_EQ(loader.crossfadeRemainder(), 0u);
    const SampleArray& r = loader.crossfadeRamp();
    for (uint32_t k = 0; k < 32; ++k)
        EXPECT_FLOAT_EQ(out.pair.left()[k], patternLeft(100 + k) * r[k] + patternLeft(4064 + k) * r[31 - k]) << k;
    for (uint32_t k = 32; k < 40; ++k) EXPECT_EQ(out.pair.left()[k], patternLeft(100 + k)) << k;
    EXPECT_EQ(loader.position(), 140);
}

TEST(AudioStreamLoader, FindBufferForChoosesTheFirstWindowHoldingTheRange)
{
    AudioStreamLoader loader(5, false);
    installPattern(loader, 3000);
    loader.setBufferPosition(900 * kLoaderBlock, 3);
    loader.refresh(20.0f); // 0: [0, 10), 3: [898, 908)
    struct Case {
        int64_t lo, hi;
        int32_t slot;
    } cases[] = {
        {-100, -5, 0},                                       // at the start
        {100, 200, 0},                                       //
        {200, 100, 0},                                       // either order
        {898 * 1024, 898 * 1024 + 128, 3},                   //
        {907 * 1024, 908 * 1024, 3},                         // up to the end frame
        {907 * 1024, 908 * 1024 + 1, -1},                    //
        {5000 * 1024, 5000 * 1024 + 128, 0},                 // past the stream's end
        {20 * 1024, 20 * 1024 + 128, -1},                    //
    };
    for (const Case& c : cases) EXPECT_EQ(loader.findBufferFor(c.lo, c.hi), c.slot) << c.lo << " " << c.hi;
}

TEST(AudioStreamLoader, ReverseReadsComeDownFromThePosition)
{
    AudioStreamLoader loader;
    installPattern(loader, 3000);
    loader.setPositionNow(200 * kLoaderBlock);
    loader.setReverse(true);
    for (int i = 0; i < 4; ++i) loader.refresh(20.0f);
    EXPECT_LE(loader.buffer(0).windowFirstBlock(), 190u);
    LoaderOut out(128);
    uint32_t count = 0;
    EXPECT_FALSE(loader.read(128, out.pair, 0, count));
    EXPECT_EQ(count, 128u);
    for (uint32_t k = 0; k < 128; ++k) ASSERT_EQ(out.pair.left()[k], patternLeft(200 * kLoaderBlock - k));
    EXPECT_EQ(loader.position(), int32_t(200 * kLoaderBlock - 128));
    // The detector hears forward fills of the main buffer only.
    EXPECT_EQ(loader.beatDetector().onsetCount(0), 0u);
}

TEST(AudioStreamLoader, FaultyStreamsEndFillsEarlyAndTheWindowCoversWhatWasRead)
{
    struct Case {
        const char* what;
        void (*fault)(PatternAudioStream&);
        uint32_t windowEnd;
        uint32_t soundEnd;
    } cases[] = {
        {"fails mid-file", [](PatternAudioStream& s) { s.failFrom(33); }, 33, 33 * kLoaderBlock},
        {"fewer blocks than announced", [](PatternAudioStream& s) { s.haveOnly(25); }, 25, 25 * kLoaderBlock},
        {"the last of them short",
         [](PatternAudioStream& s) {
             s.haveOnly(25);
             s.shortBlock(24, 300);
         },
         25, 24 * kLoaderBlock + 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AudioStreamLoader loader(5, false);
        auto stream = installPattern(loader, 3000);
        EXPECT_FALSE(loader.hasDecodeShortfall());
        EXPECT_EQ(loader.soundEndFrame(), loader.totalFrames());
        c.fault(*stream);
        refreshUntilSteady(loader, *stream);
        for (int i = 0; i < 5; ++i) loader.refresh(20.0f);
        EXPECT_EQ(loader.buffer(0).windowEndBlock(), c.windowEnd);
        // The decoder gave up before the end it announced, and the sound
        // ends where it did.
        EXPECT_TRUE(loader.hasDecodeShortfall());
        EXPECT_EQ(loader.soundEndFrame(), c.soundEnd);
        loader.setPositionNow((c.windowEnd - 1) * kLoaderBlock);
        LoaderOut out(2048);
        uint32_t count = 0;
        loader.read(2048, out.pair, 0, count);
        EXPECT_EQ(count, 1024u);
        EXPECT_EQ(out.pair.left()[1024], 0.0f);
    }

    // A short block is zero-filled, whatever the decoder left behind.
    AudioStreamLoader loader(5, false);
    auto stream = installPattern(loader, 3000);
    stream->shortBlock(3, 100);
    loader.refresh(20.0f);
    loader.setPositionNow(3 * kLoaderBlock);
    LoaderOut out(1024);
    uint32_t count = 0;
    loader.read(1024, out.pair, 0, count);
    // A short block is no shortfall: the stream's last block is short too.
    EXPECT_FALSE(loader.hasDecodeShortfall());
    EXPECT_EQ(out.pair.left()[99], patternLeft(3 * kLoaderBlock + 99));
    for (uint32_t k = 100; k < 1024; ++k) ASSERT_EQ(out.pair.left()[k], 0.0f) << k;
}

// A program holds some twenty players, most never loaded: a loader that has
// had no stream holds its table and little else (the buffers' request queues
// are made with their rings), and once a stream is installed every buffer
// takes its re-read requests.
TEST(AudioStreamLoader, ALoaderNeverGivenAStreamHoldsNoRingsNorRequestQueues)
{
    std::unique_ptr<AudioStreamLoader> loader;
    uint64_t bytes = 0;
    {
        TestSupport::AllocationCounter made;
        loader = std::make_unique<AudioStreamLoader>(13, false);
        bytes = made.bytes();
    }
    std::printf("a 13-slot loader's construction: %llu bytes\n", static_cast<unsigned long long>(bytes));
    // The buffer objects themselves and a few small arrays: no request
    // nodes (256 a buffer), filled lists or onset tables (16 KB) yet.
    EXPECT_LT(bytes, 13u * sizeof(StreamBuffer) + 16384u);
    installPattern(*loader, 3000);
    loader->refresh(20.0f);
    loader->requestRange(2 * kLoaderBlock, 4 * kLoaderBlock + 5);
    for (uint32_t slot = 0; slot < loader->bufferCount(); ++slot)
        EXPECT_EQ(loader->buffer(slot).droppedRequests(), 0u) << slot;
}

TEST(AudioStreamLoader, RequestedBlocksInsideTheWindowAreDecodedAgain)
{
    AudioStreamLoader loader(5, false);
    auto stream = installPattern(loader, 3000);
    loader.refresh(20.0f);
    const uint32_t before = stream->decodedBlocks();
    loader.requestRange(2 * kLoaderBlock, 4 * kLoaderBlock + 5); // blocks 2..4
    loader.refresh(0.0f);
    // Every buffer holds blocks 0..9, decodes 2..4 again, then fills the
    // minimum of 2 blocks.
    EXPECT_EQ(stream->decodedBlocks() - before, 5u * 3 + 5u * 2);
    loader.requestRange(500 * kLoaderBlock, 501 * kLoaderBlock); // outside: nothing
    loader.refresh(0.0f);
    EXPECT_EQ(stream->decodedBlocks() - before, 5u * 3 + 5u * 2 * 2);
    // The window's end block is the first it does not hold: not decoded
    // for the request (the fill decodes it as its first block anyway).
    const uint32_t end = loader.buffer(0).windowEndBlock();
    for (uint32_t slot = 1; slot < 5; ++slot) ASSERT_EQ(loader.buffer(slot).windowEndBlock(), end);
    loader.requestRange(end * kLoaderBlock, end * kLoaderBlock + 5);
    loader.refresh(0.0f);
    EXPECT_EQ(stream->decodedBlocks() - before, 5u * 3 + 5u * 2 * 3);
}

TEST(AudioStreamLoader, CloseResetsEveryBuffer)
{
    AudioStreamLoader loader(5, false);
    installPattern(loader, 3000);
    loader.refresh(20.0f);
    loader.setBufferPosition(5000, 0);
    loader.close();
    for (uint32_t slot = 0; slot < 5; ++slot) EXPECT_EQ(loader.buffer(slot).windowEndBlock(), 0u);
    EXPECT_FALSE(loader.isJumpPending());
    loader.refresh(20.0f); // without a stream: nothing
    EXPECT_EQ(loader.buffer(0).windowEndBlock(), 0u);
}

TEST(AudioStreamLoader, ClicksDecodedAheadAreTheTransientsSnappingFinds)
{
    // A click every half second (120 BPM), decoded through the main buffer.
    constexpr uint32_t rate = 44100;
    auto memory = std::make_shared<MemoryAudioStream>(rate);
    AudioWavePair pair;
    ASSERT_TRUE(pair.resize(rate * 6));
    for (uint32_t i = 0; i < pair.frames(); ++i) {
        const uint32_t k = (i + rate / 4) % (rate / 2);
        const double t = double(k) / rate;
        pair.left()[i] = pair.right()[i] = k < rate / 10 ? float(0.9 * std::exp(-t * 30) * std::sin(2 * M_PI * 60 * t)) : 0.0f;
    }
    ASSERT_TRUE(memory->append(pair));
    AudioStreamLoader loader;
    ASSERT_TRUE(loader.setStream(memory));
    for (int i = 0; i < 40; ++i) loader.refresh(20.0f);
    EXPECT_GE(loader.beatDetector().onsetCount(0), 11u);
    uint32_t next = rate; // the click at 1.25 s is the next one
    ASSERT_GE(loader.beatDetector().findOnset(0, next), 0);
    EXPECT_GE(next, rate + rate / 4);
    EXPECT_LT(next, rate + rate / 4 + 1500);
    uint32_t previous = rate;
    ASSERT_GE(loader.beatDetector().findPreviousOnset(0, previous), 0);
    EXPECT_GE(previous, rate * 3 / 4);
    EXPECT_LT(previous, rate * 3 / 4 + 1500);
}

TEST(AudioStreamLoader, AStreamWithBlocksOver8192FramesIsDropped)
{
    AudioStreamLoader loader(5, false);
    EXPECT_FALSE(loader.setStream(std::make_shared<PatternAudioStream>(100, 16384)));
    EXPECT_FALSE(loader.hasStream());
    EXPECT_TRUE(loader.setStream(std::make_shared<PatternAudioStream>(100, 8192)));
    EXPECT_EQ(loader.buffer(0).blockFrames(), 8192u);
    // The detector's tables take every onset the track can hold.
    EXPECT_GE(loader.beatDetector().onsetCapacity(1), 100u * 8192 / 414);
}

TEST(AudioStreamLoader, PastEveryWindowTheReadIsSilenceAtThePlayPositionNotAnotherSlotsAudio)
{
    // Played on from the loop-start slot while the refresh is behind: past
    // that slot's window nothing holds the play position. Reading the slot
    // last read from at its own position gave the loop's start again,
    // unfaded, as if it were the audio there.
    AudioStreamLoader loader;
    installPattern(loader, 3000);
    const uint32_t loop = 1500 * kLoaderBlock;
    loader.setBufferPosition(loop, AudioStreamLoader::LoopStartSlot);
    loader.refresh(20.0f); // main and follower [0, 10), loop start [1498, 1508)
    loader.setBufferPosition(loop, AudioStreamLoader::MainSlot);
    LoaderOut out(kLoaderBlock);
    for (uint32_t b = 0; b < 12; ++b) {
        const uint32_t at = uint32_t(loader.position());
        uint32_t count = 0;
        loader.read(kLoaderBlock, out.pair, 0, count);
        EXPECT_EQ(count, b < 8 ? kLoaderBlock : 0u) << b;
        for (uint32_t k = b == 0 ? 32 : 0; k < kLoaderBlock; ++k) {
            const float want = k < count ? patternLeft(at + k) : 0.0f;
            ASSERT_EQ(out.pair.left()[k], want) << b << " " << k;
        }
    }
    EXPECT_EQ(loader.position(), int32_t(loop + 12 * kLoaderBlock));
    // The refresh catches up where the play position is.
    for (int i = 0; i < 3; ++i) loader.refresh(20.0f);
    uint32_t count = 0;
    loader.read(kLoaderBlock, out.pair, 0, count);
    EXPECT_EQ(count, kLoaderBlock);
    EXPECT_EQ(out.pair.left()[0], patternLeft(loop + 12 * kLoaderBlock));
}
