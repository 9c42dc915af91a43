// The analysis deck on real WAV files written here and decoded by the WAV
// reader: the coarse overview of the analysis key, levels, onset tables,
// progress and abort, and files that do not decode.

#include "Base/Audio/Mixer/AudioDeck.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Base/Analysis/BpmDetection.h"
#include "Base/Analysis/TransientList.h"
#include "Base/Audio/Streams/MediaDecoders.h"
#include "Base/Audio/Streams/StreamFactory.h"
#include "Base/Utils/ByteKey256.h"
#include "Base/Utils/Stripe/StripeData.h"
#include "Base/Utils/Stripe/StripeFiles.h"
#include "libs/gp/FileName.h"
#include "libs/gp/FileType.h"
#include "libs/gp/String.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/DrumPatterns.h"
#include "tests/support/EncodedAudio.h"
#include "tests/support/TempDir.h"

namespace AudioDeckTest {

using TestSupport::StereoSamples;

Hcy::GP::FileName fileName(const std::string& path) { return Hcy::GP::FileName(Hcy::GP::W(path)); }

// A square wave of 100 Hz at `level` (both channels), `frames` long, whose
// level drops to `laterLevel` from frame `change` on.
StereoSamples square(uint32_t frames, float level, uint32_t change = ~0u, float laterLevel = 0.0f, uint32_t rate = 44100)
{
    StereoSamples out(size_t(frames) * 2);
    const uint32_t half = rate / 200;
    for (uint32_t i = 0; i < frames; ++i) {
        const float a = i < change ? level : laterLevel;
        const float v = (i / half) % 2 == 0 ? a : -a;
        out[2 * i] = out[2 * i + 1] = v;
    }
    return out;
}

StereoSamples sine(uint32_t frames, float level, double hz = 1000.0, uint32_t rate = 44100)
{
    StereoSamples out(size_t(frames) * 2);
    for (uint32_t i = 0; i < frames; ++i) out[2 * i] = out[2 * i + 1] = float(level * std::sin(2.0 * M_PI * hz * i / rate));
    return out;
}

// The nibble of overview column c (0..507) in the key.
int column(const ByteKey256& key, uint32_t c)
{
    const uint8_t byte = key.byteAt(AudioDeck::kOverviewFirstByte + c / 2);
    return (c % 2 == 0) ? byte >> 4 : byte & 0x0F;
}

uint32_t storedLength(const ByteKey256& key) { return uint32_t(key.byteAt(0)) << 8 | key.byteAt(1); }

struct Results {
    bool ok = false;
    StripeData overview;
    TransientList transients[TransientList::kBands];
    ByteKey256 key;
    int32_t length = -1;
    float gain = 0.0f;
    float headroom = -1.0f;
    int32_t bitrate = 0;
};

class RecordingProgress : public ProgressFileProcessor {
public:
    bool acceptsFile() override { return true; }
    bool onAnalysisProgress(float percent) override
    {
        seen.push_back(percent);
        if (onProgress) onProgress(percent);
        return stopAt >= 0.0f && percent >= stopAt;
    }
    std::vector<float> seen;
    float stopAt = -1.0f;
    std::function<void(float)> onProgress;
};

class AudioDeckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // WAV files are read by their registered type.
        Hcy::GP::registerStandardFileTypes();
        ASSERT_TRUE(StripeStore::initStripeFolder(fileName(dir.str() + "/")));
    }

    std::string write(const std::string& name, const StereoSamples& samples, uint32_t rate = 44100)
    {
        const std::string path = dir.str() + "/" + name;
        EXPECT_TRUE(TestSupport::writeWav16(path, samples, rate));
        return path;
    }

    Results analyse(const std::string& path, ProgressFileProcessor* progress = nullptr,
                    const std::atomic<uint8_t>* abort = nullptr)
    {
        Results r;
        r.ok = deck.analyseTrack(fileName(path), progress, r.overview, r.transients, r.key, r.length, r.gain,
                                 r.headroom, r.bitrate, abort);
        return r;
    }

    TestSupport::TempDir dir;
    AudioDeck deck{nullptr, -1, 2, 4, Hcy::GP::String(u"Analyze Deck"), Hcy::GP::String()};

    void useAnalysisFormat() { deck.setFormat(44100.0f, 128); }
};

TEST_F(AudioDeckTest, ConstructionAndFormat)
{
    EXPECT_EQ(deck.deckIndex(), -1);
    EXPECT_EQ(deck.deckType(), 2);
    EXPECT_EQ(deck.keyLockMode(), 4);
    EXPECT_EQ(deck.name(), Hcy::GP::String(u"Analyze Deck"));
    EXPECT_EQ(deck.playState(), AudioDeck::Stopped);
    EXPECT_FALSE(deck.isFormatSet());
    // Without a format nothing loads.
    const std::string path = write("short.wav", square(4410, 0.1f));
    EXPECT_EQ(deck.loadFile(fileName(path)), 1);
    EXPECT_FALSE(analyse(path).ok);

    deck.setFormat(48000.0f, 256);
    EXPECT_TRUE(deck.isFormatSet());
    EXPECT_EQ(deck.deckSampleRate(), 48000.0f);
    EXPECT_EQ(deck.blockSize(), 256u);
    EXPECT_EQ(deck.sampleRate(), 48000u);
    EXPECT_EQ(deck.getOutputBuffer().frames(), 256u);
    EXPECT_FLOAT_EQ(deck.filters().a500, 3141.5f / 48000.0f);
    EXPECT_FLOAT_EQ(deck.filters().b10, 1.0f - 62.83f / 48000.0f);
    EXPECT_FLOAT_EQ(deck.filters().a50, 314.15f / 48000.0f);
    EXPECT_FLOAT_EQ(deck.filters().b2120, 1.0f - 13319.96f / 48000.0f);
    // The mixer's form does the same.
    static_cast<MixerStream&>(deck).setFormat(128, 44100);
    EXPECT_EQ(deck.deckSampleRate(), 44100.0f);
    EXPECT_FLOAT_EQ(deck.filters().a500, 3141.5f / 44100.0f);
}

// A 3-minute track: F = 7938000 frames, P = 15625 per column. The level
// halves at column 254: the column that straddles it carries half of its
// neighbour's weight.
TEST_F(AudioDeckTest, ThreeMinutesFillTheKeysColumns)
{
    useAnalysisFormat();
    const uint32_t frames = 180 * 44100;
    const std::string path = write("three.wav", square(frames, 0.1f, 254 * 15625, 0.05f));
    const Results r = analyse(path);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(storedLength(r.key), 180u);
    EXPECT_EQ(r.key.byteAt(0), 0);
    EXPECT_EQ(r.key.byteAt(1), 180);
    // The first column has no neighbour before it to take half of its weight from.
    EXPECT_EQ(column(r.key, 0), 3);
    for (uint32_t c = 1; c < 254; ++c) ASSERT_EQ(column(r.key, c), 6) << "column " << c;
    EXPECT_EQ(column(r.key, 254), 5);
    for (uint32_t c = 255; c < 508; ++c) ASSERT_EQ(column(r.key, c), 3) << "column " << c;
    EXPECT_EQ(r.length, 180);
    EXPECT_EQ(r.bitrate, 1411200);
    // Peak 3277 / 32768: 20 dB of headroom.
    EXPECT_NEAR(r.headroom, 20.0f, 0.01f);
    EXPECT_EQ(r.overview.rowCount(), 1024);
    EXPECT_EQ(r.overview.binCount(), 64);
    EXPECT_EQ(r.overview.framesPerRow(), int32_t(std::ceil(44100.0 * 180.0 / 1024.0)));
    // The deck is left unloaded.
    EXPECT_FALSE(deck.isLoaded());
    EXPECT_FALSE(deck.getLoader().hasStream());
    EXPECT_EQ(deck.playState(), AudioDeck::Stopped);
}

TEST_F(AudioDeckTest, ShortTracksStoreTheirFrames)
{
    useAnalysisFormat();
    struct Case {
        uint32_t frames;
        uint32_t stored;
    };
    // Below 2032 frames the frames, else the seconds rounded.
    for (const Case c : {Case{2000, 2000}, Case{2031, 2031}, Case{2032, 0}, Case{66150, 2}}) {
        const Results r = analyse(write("short.wav", square(c.frames, 0.2f)));
        ASSERT_TRUE(r.ok) << c.frames;
        EXPECT_EQ(storedLength(r.key), c.stored) << c.frames;
    }
}

TEST_F(AudioDeckTest, SilenceAndFullScale)
{
    useAnalysisFormat();
    const Results silent = analyse(write("silent.wav", StereoSamples(2 * 10 * 44100, 0.0f)));
    ASSERT_TRUE(silent.ok);
    EXPECT_EQ(silent.headroom, 0.0f);
    EXPECT_EQ(storedLength(silent.key), 10u);
    for (uint32_t c = 0; c < 508; ++c) ASSERT_EQ(column(silent.key, c), 0);

    const Results full = analyse(write("full.wav", square(10 * 44100, 1.0f)));
    ASSERT_TRUE(full.ok);
    EXPECT_NEAR(full.headroom, 0.0f, 0.001f);
    for (uint32_t c = 1; c < 508; ++c) ASSERT_EQ(column(full.key, c), 15) << c;
}

// The stored loudness follows the loudness analysis: 6 dB quieter reads
// 6 dB higher (more gain needed); a 48 kHz file is resampled to the deck's
// rate and keeps its length.
TEST_F(AudioDeckTest, LoudnessAndOtherRates)
{
    useAnalysisFormat();
    const Results loud = analyse(write("loud.wav", sine(20 * 44100, 0.5f)));
    const Results quiet = analyse(write("quiet.wav", sine(20 * 44100, 0.25f)));
    ASSERT_TRUE(loud.ok && quiet.ok);
    EXPECT_NEAR(quiet.gain - loud.gain, 6.02f, 0.2f);
    EXPECT_TRUE(std::isfinite(loud.gain));
    EXPECT_NEAR(loud.headroom, 6.02f, 0.05f);

    const Results other = analyse(write("other.wav", sine(10 * 48000, 0.5f, 1000.0, 48000), 48000));
    ASSERT_TRUE(other.ok);
    EXPECT_EQ(other.length, 10);
    EXPECT_EQ(storedLength(other.key), 10u);
    EXPECT_EQ(other.bitrate, 1536000);
    EXPECT_NEAR(other.gain, loud.gain, 0.3f);
}

// The onset tables come back in milliseconds: the kicks of a 120 BPM
// pattern every 500 ms.
TEST_F(AudioDeckTest, OnsetTablesInMilliseconds)
{
    useAnalysisFormat();
    TestSupport::BeatPattern pattern;
    pattern.bpm = 120.0;
    pattern.seconds = 20.0;
    pattern.offset = 0.25;
    const Results r = analyse(write("beats.wav", TestSupport::renderPattern(pattern)));
    ASSERT_TRUE(r.ok);
    const TransientList& low = r.transients[TransientList::kLow];
    ASSERT_GE(low.count(), 30);
    int32_t nearBeat = 0;
    for (int32_t i = 0; i < low.count(); ++i) {
        const double sinceBeat = std::fmod(low[i] - 250.0 + 5000.0, 500.0);
        if (sinceBeat < 30.0 || sinceBeat > 470.0) ++nearBeat;
        if (i > 0) {
            EXPECT_GT(low[i], low[i - 1]);
        }
    }
    EXPECT_GE(nearBeat, low.count() * 9 / 10);
    EXPECT_GT(r.transients[TransientList::kHigh].count(), 0);
}

TEST_F(AudioDeckTest, ProgressRunsToAHundredAndAStopUnloads)
{
    useAnalysisFormat();
    const std::string path = write("ten.wav", square(10 * 44100, 0.3f));
    RecordingProgress progress;
    ASSERT_TRUE(analyse(path, &progress).ok);
    ASSERT_GT(progress.seen.size(), 100u);
    EXPECT_LT(progress.seen.front(), 1.0f);
    EXPECT_EQ(progress.seen.back(), 100.0f);
    for (size_t i = 1; i < progress.seen.size(); ++i) EXPECT_GE(progress.seen[i], progress.seen[i - 1]);

    RecordingProgress stopping;
    stopping.stopAt = 30.0f;
    EXPECT_FALSE(analyse(path, &stopping).ok);
    EXPECT_LT(stopping.seen.back(), 31.0f); // stopped at once
    EXPECT_FALSE(deck.isLoaded());
    EXPECT_FALSE(deck.getLoader().hasStream());

    std::atomic<uint8_t> abort{0};
    RecordingProgress aborting;
    aborting.onProgress = [&](float percent) {
        if (percent > 50.0f) abort.store(1);
    };
    EXPECT_FALSE(analyse(path, &aborting, &abort).ok);
    EXPECT_LT(aborting.seen.back(), 55.0f);
    EXPECT_FALSE(deck.isLoaded());
    // The deck analyses again afterwards.
    EXPECT_TRUE(analyse(path).ok);
}

TEST_F(AudioDeckTest, FilesThatDoNotDecode)
{
    useAnalysisFormat();
    const std::string garbage = dir.str() + "/garbage.wav";
    std::ofstream(garbage) << std::string(5000, 'x');
    const std::string empty = write("empty.wav", StereoSamples());
    const std::string wav = write("cut.wav", square(44100, 0.2f));
    const std::string cut = dir.str() + "/header.wav";
    {
        std::ifstream in(wav, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(cut, std::ios::binary) << bytes.substr(0, 30);
    }
    const std::string nothing = dir.str() + "/nothing.wav";
    std::ofstream(dir.str() + "/zero.wav");
    for (const std::string& path : {garbage, empty, cut, nothing, dir.str() + "/zero.wav"}) {
        const Results r = analyse(path);
        EXPECT_FALSE(r.ok) << path;
        EXPECT_TRUE(r.key.isNull()) << path;
        EXPECT_EQ(r.length, -1) << path;
        EXPECT_FALSE(deck.isLoaded()) << path;
    }
    EXPECT_TRUE(analyse(wav).ok);
}

// Files whose data ends before the length their headers announce: an M4A
// and a WMA cut short (a download that stopped), a FLAC cut short and one
// whose STREAMINFO claims a thousand times its frames. The analysis stops
// where the sound stops and describes what is there: each file analyses
// exactly as a file holding just the sound its reader decodes (written
// here as float WAV), so the length, the overview, the tempo of the beats
// and the loudness (silence after the cut must not pull it) are those of
// the music. Whole files keep the lengths their headers give.
TEST_F(AudioDeckTest, FilesThatEndBeforeTheirHeaderSaysAreAnalysedOnWhatTheyHold)
{
    useAnalysisFormat();
    ASSERT_TRUE(startMediaDecoders());
    Hcy::GP::FileTypeRegistration batch = Hcy::GP::beginFileTypeRegistration();
    ApplicationStreamTypes types;
    types.mp4 = Hcy::GP::registerFileType(Hcy::GP::W("M4A"), Hcy::GP::W("M4A"), Hcy::GP::W("m4a"));
    types.wma = Hcy::GP::registerFileType(Hcy::GP::W("WMA"), Hcy::GP::W("WMA"), Hcy::GP::W("wma"));
    types.flac = Hcy::GP::registerFileType(Hcy::GP::W("FLAC"), Hcy::GP::W("FLAC"), Hcy::GP::W("flac"));
    Hcy::GP::endFileTypeRegistration(batch);
    setApplicationStreamTypes(types);

    TestSupport::BeatPattern pattern;
    pattern.bpm = 120.0;
    pattern.seconds = 16.0;
    // At half scale: the lossy codecs' overshoot stays clear of full scale.
    StereoSamples drums = TestSupport::renderPattern(pattern);
    for (float& v : drums) v *= 0.5f;
    const uint64_t frames = drums.size() / 2;
    const TestSupport::FloatSignal signal = [&](uint64_t i, uint32_t c) {
        return i < frames ? drums[2 * i + c] : 0.0f;
    };

    auto encoded = [&](const std::string& leaf, const char* format, const char* codec) {
        TestSupport::EncodedFile file;
        file.format = format;
        file.codec = codec;
        file.frames = frames;
        // The index first, so the file cut short still opens.
        file.indexFirst = true;
        const std::string path = dir.str() + "/" + leaf;
        EXPECT_TRUE(TestSupport::writeEncoded(path, file, signal));
        return path;
    };
    auto cut = [&](const std::string& path, const std::string& leaf, double fraction) {
        const std::string bytes = TestSupport::TempDir::read(path);
        return dir.write(leaf, bytes.substr(0, size_t(double(bytes.size()) * fraction))).string();
    };
    TestSupport::FlacFile flac;
    flac.frames = frames;
    const std::string flacPath = dir.str() + "/drums.flac";
    ASSERT_TRUE(TestSupport::writeFlac(flacPath, flac, [&](uint64_t i, uint32_t c) {
        return int32_t(TestSupport::pcm16(signal(i, c)));
    }));
    // STREAMINFO's 36-bit total of samples ends at byte 26 of the file.
    std::string overLong = TestSupport::TempDir::read(flacPath);
    uint64_t field = 0;
    for (size_t i = 18; i < 26; ++i) field = field << 8 | uint8_t(overLong[i]);
    const uint64_t claimed = frames * 1000;
    ASSERT_LT(claimed, uint64_t(1) << 32);
    field = (field & ~((uint64_t(1) << 36) - 1)) | claimed;
    for (size_t i = 25; i >= 18; --i, field >>= 8) overLong[i] = char(field & 0xFF);

    // What the file's reader delivers of the frames it announces, up to the
    // first block that comes short.
    auto soundOf = [&](const std::string& path, StreamReaderKind kind) {
        StereoSamples out;
        const std::shared_ptr<AudioStream> stream = createStreamReader(kind);
        EXPECT_TRUE(stream->open(Hcy::GP::W(path).c_str()));
        std::vector<float> l(stream->getBlockFrames()), r(stream->getBlockFrames());
        for (uint32_t n = 0; n < stream->getBlockCount(); ++n) {
            const uint32_t got = stream->readBlock(l.data(), r.data());
            for (uint32_t i = 0; i < got && out.size() / 2 < stream->getTotalFrames(); ++i) {
                out.push_back(l[i]);
                out.push_back(r[i]);
            }
            if (got < stream->getBlockFrames()) break;
        }
        return out;
    };

    const std::string m4a = encoded("drums.m4a", "ipod", "aac");
    const std::string wma = encoded("drums.wma", "asf", "wmav2");
    struct Case {
        std::string what, path;
        StreamReaderKind kind;
        double seconds; // of sound in the file
    } cases[] = {
        {"whole m4a", m4a, StreamReaderKind::Mp4, 16.0},
        {"whole wma", wma, StreamReaderKind::Wma, 16.0},
        {"whole flac", flacPath, StreamReaderKind::Flac, 16.0},
        {"m4a cut at 55 %", cut(m4a, "cut.m4a", 0.55), StreamReaderKind::Mp4, 0.55 * 16.0},
        {"wma cut at 55 %", cut(wma, "cut.wma", 0.55), StreamReaderKind::Wma, 0.55 * 16.0},
        {"flac cut at 55 %", cut(flacPath, "cut.flac", 0.55), StreamReaderKind::Flac, 0.55 * 16.0},
        {"flac claiming 1000 times its frames", dir.write("long.flac", overLong).string(), StreamReaderKind::Flac,
         16.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const StereoSamples sound = soundOf(c.path, c.kind);
        // Within a second of the cut's place in the bytes, and of the
        // whole track (the codecs' own padding and rounding).
        EXPECT_NEAR(double(sound.size() / 2) / 44100.0, c.seconds, 1.0);
        const std::string same = dir.str() + "/sound.wav";
        ASSERT_TRUE(TestSupport::writeWavFloat(same, sound, 44100));
        const Results expected = analyse(same);
        ASSERT_TRUE(expected.ok);

        RecordingProgress progress;
        const Results r = analyse(c.path, &progress);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.length, expected.length);
        EXPECT_TRUE(r.key.equals(expected.key));
        EXPECT_EQ(r.gain, expected.gain);
        EXPECT_EQ(r.headroom, expected.headroom);
        double bpm = 0.0, expectedBpm = 0.0, offset = 0.0;
        ASSERT_TRUE(detectBpm(false, r.transients[TransientList::kLow], bpm, offset));
        ASSERT_TRUE(detectBpm(false, expected.transients[TransientList::kLow], expectedBpm, offset));
        EXPECT_NEAR(bpm, 120.0, 0.1);
        EXPECT_NEAR(bpm, expectedBpm, 0.01);
        // Progress still runs once from 0 to 100.
        ASSERT_FALSE(progress.seen.empty());
        EXPECT_EQ(progress.seen.back(), 100.0f);
        for (size_t i = 1; i < progress.seen.size(); ++i) ASSERT_GE(progress.seen[i], progress.seen[i - 1]);
    }

    setApplicationStreamTypes({});
    Hcy::GP::unregisterFileTypes(batch);
    stopMediaDecoders();
}

TEST_F(AudioDeckTest, TransportAndPosition)
{
    useAnalysisFormat();
    AudioWavePair block;
    block.setRateAndResize(512, 44100);
    // Unloaded: silence, never the end.
    EXPECT_TRUE(deck.render(&block));
    EXPECT_EQ(deck.positionSeconds(), 0.0);

    const std::string path = write("two.wav", square(2 * 44100, 0.5f));
    ASSERT_EQ(deck.loadFile(fileName(path)), 0);
    EXPECT_TRUE(deck.isLoaded());
    EXPECT_DOUBLE_EQ(deck.lengthSeconds(), 2.0);
    EXPECT_EQ(deck.totalFrames(), 88200u);
    EXPECT_EQ(deck.msToFrames(1000.0), 44100u);
    EXPECT_EQ(deck.msToFrames(0.01), 0u);
    EXPECT_DOUBLE_EQ(deck.framesToMs(441.0), 10.0);
    EXPECT_FALSE(deck.takeEncryptedFlag());

    // Stopped: the deck plays silence and stays where it is.
    deck.refresh(100.0f);
    EXPECT_TRUE(deck.render(&block));
    EXPECT_EQ(deck.positionMs(), 0.0);
    deck.play();
    EXPECT_EQ(deck.playState(), AudioDeck::Playing);
    uint32_t blocks = 0;
    while (deck.render(&block)) {
        if (++blocks % 4 == 0) deck.refresh(100.0f);
        ASSERT_LT(blocks, 1000u);
    }
    EXPECT_TRUE(deck.isPastEnd());
    EXPECT_EQ(deck.remainingSeconds(), 0.0);
    EXPECT_NEAR(deck.positionSeconds(), 2.0, 512.0 / 44100.0);
    deck.stop();
    EXPECT_EQ(deck.playState(), AudioDeck::Stopped);

    deck.deactivate();
    EXPECT_FALSE(deck.isLoaded());
    EXPECT_FALSE(deck.isProcessEnabled());
}

// A deck attached to the engine renders on the audio thread while another
// thread refreshes: no allocation, no blocking lock in render.
TEST_F(AudioDeckTest, RenderIsRealTimeSafeUnderARefreshingThread)
{
    useAnalysisFormat();
    TestSupport::BeatPattern pattern;
    pattern.seconds = 10.0;
    ASSERT_EQ(deck.loadFile(fileName(write("beats.wav", TestSupport::renderPattern(pattern)))), 0);
    deck.setBpm(120.0);
    deck.setBeatStart(true);
    deck.play();
    EXPECT_EQ(deck.playState(), AudioDeck::Starting);
    deck.refresh(500.0f);
    std::atomic<bool> done{false};
    std::thread refresher([&] {
        while (!done.load()) {
            deck.refresh(20.0f);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    AudioWavePair block;
    block.setRateAndResize(128, 44100);
    bool safe = true;
    uint32_t blocks = 0;
    {
        TestSupport::AllocationCounter audio;
        for (; blocks < 2000 && deck.render(&block); ++blocks) {
            if (blocks % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        safe = audio.realTimeSafe();
    }
    done.store(true);
    refresher.join();
    EXPECT_TRUE(safe);
    EXPECT_EQ(deck.playState(), AudioDeck::Playing);
    EXPECT_GT(deck.positionSeconds(), 1.0);
}

// A deck whose track's stripe file is written again reads it anew.
TEST_F(AudioDeckTest, TheStripeFollowsItsFile)
{
    useAnalysisFormat();
    ByteKey256 key;
    key.setByte(7, 42);
    StripeData stripe;
    ASSERT_TRUE(stripe.setDimensions(16, 8, 100));
    ASSERT_TRUE(StripeData::writeFile(key, stripe));
    deck.setEntryKey(key);
    const std::string path = write("one.wav", square(44100, 0.5f));
    ASSERT_EQ(deck.loadFile(fileName(path)), 0);
    EXPECT_EQ(deck.stripeData().rowCount(), 16);

    ASSERT_TRUE(stripe.setDimensions(32, 8, 100));
    ASSERT_TRUE(StripeData::writeFile(key, stripe));
    EXPECT_EQ(deck.stripeData().rowCount(), 32);
    // Another track's stripe leaves it alone.
    ByteKey256 other;
    other.setByte(3, 1);
    ASSERT_TRUE(StripeData::writeFile(other, StripeData()));
    EXPECT_EQ(deck.stripeData().rowCount(), 32);
    deck.unload();
    EXPECT_TRUE(deck.stripeData().isEmpty());
}

TEST_F(AudioDeckTest, TheFactoryMakesAnAudioDeck)
{
    std::unique_ptr<AnalysisDeck> made = makeAudioDeck(nullptr, -1, 2, 4, Hcy::GP::String(u"Analyze Deck"), Hcy::GP::String());
    auto* audioDeck = dynamic_cast<AudioDeck*>(made.get());
    ASSERT_NE(audioDeck, nullptr);
    EXPECT_EQ(audioDeck->deckIndex(), -1);
    setAnalysisDeckFactory(nullptr);
    EXPECT_EQ(createAnalysisDeck(nullptr, -1, 2, 4, Hcy::GP::String(), Hcy::GP::String()), nullptr);
    registerAnalysisDeckFactory();
    EXPECT_NE(dynamic_cast<AudioDeck*>(createAnalysisDeck(nullptr, -1, 2, 4, Hcy::GP::String(), Hcy::GP::String()).get()),
              nullptr);
    setAnalysisDeckFactory(nullptr);
}

} // namespace AudioDeckTest
