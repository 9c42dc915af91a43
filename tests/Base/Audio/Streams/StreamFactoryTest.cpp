/*
 * Checks the path from a file name to decoded sound: which reader the factory chooses for a name,
 * what object it creates for a kind, and whether that object delivers the right frames. The first
 * fixture registers the file types the choice depends on, and the second builds on it to open
 * small encoded files through the loader. The third skips names and types and asks for readers by
 * kind, since its subject is seeking. There a straight read of a file serves as the reference, and
 * a second reader must give the same samples after each jump.
 */
#include "Base/Audio/Streams/StreamFactory.h"

#include "Base/Audio/Streams/AIFFAudioStream.h"
#include "Base/Audio/Streams/AudioStreamLoader.h"
#include "Base/Audio/Streams/CDDAAudioStreamLinux.h"
#include "Base/Audio/Streams/FLACAudioStream.h"
#include "Base/Audio/Streams/MP4AudioStream.h"
#include "Base/Audio/Streams/WAVAudioStream.h"
#include "Base/Audio/Streams/WMAAudioStreamLinux.h"
#include "Base/Audio/Streams/WrapperAudioStream.h"
#include "libs/gp/FileName.h"
#include "libs/gp/FileType.h"
#include "libs/media/MP3DecoderStream.h"
#include "libs/media/OggVorbisDecoderStream.h"
#include "Base/Audio/Streams/MediaDecoders.h"
#include "libs/media/WaveDecoderStream.h"
#include "tests/support/CommandLineEncoders.h"
#include "tests/support/DrumPatterns.h"
#include "tests/support/EncodedAudio.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace {

using FactoryWaveReader = WrapperAudioStream<Hcy::MEDIA::WaveDecoderStream, 1024>;
using FactoryMp3Reader = WrapperAudioStream<Hcy::MEDIA::MP3DecoderStream, 1024>;
using FactoryOggReader = WrapperAudioStream<Hcy::MEDIA::OggVorbisDecoderStream, 1024>;

// The application's audio types as the program registers them at start.
class StreamFactoryTypes : public testing::Test {
protected:
    // The order matters: the standard types come first, then the application's own in one batch,
    // and the factory gets its pointers once the batch is closed. WAV and AIFF are not registered
    // here, so the tests that expect them rely on the standard set.
    void SetUp() override
    {
        Hcy::GP::registerStandardFileTypes();
        m_batch = Hcy::GP::beginFileTypeRegistration();
        // A fatal failure in SetUp keeps the test body from running, so no test chooses readers on
        // a half-registered set of types.
        ASSERT_TRUE(m_batch.valid());
        auto type = [](const char* name, const char16_t* ext) {
            return Hcy::GP::registerFileType(Hcy::GP::W(name), Hcy::GP::W(name), Hcy::GP::String(ext));
        };
        type("MP3", u"mp3");
        Hcy::GP::FileType* mp4 = type("MP4", u"mp4");
        // The extension is added in capitals, while the table of names below expects both a.m4a
        // and a.M4A to give the MP4 reader, so matching has to ignore case.
        Hcy::GP::addFileTypeExtension(mp4, u"M4A");
        // Four types are handed to the factory by pointer. MP3 and CDA are registered but not
        // handed over: MP3 is what the tests expect for anything unmatched, and .cda must be
        // recognised even when this structure is empty.
        ApplicationStreamTypes types;
        types.mp4 = mp4;
        types.wma = type("WMA", u"wma");
        types.flac = type("FLAC", u"flac");
        types.oggVorbis = type("Ogg", u"ogg");
        type("CDA", u"cda");
        Hcy::GP::endFileTypeRegistration(m_batch);
        setApplicationStreamTypes(types);
    }
    void TearDown() override
    {
        // The factory's pointers are cleared before the batch is unregistered, so it never holds a
        // pointer to a type that is already gone.
        setApplicationStreamTypes({});
        Hcy::GP::unregisterFileTypes(m_batch);
    }
    // Asks for the choice alone. The paths name files that the tests never create, so the answer
    // has to come from the name.
    static StreamReaderKind choose(const char* path)
    {
        Hcy::GP::FileName name(Hcy::GP::W(path));
        return chooseStreamReader(name);
    }

    // Filled by SetUp and kept for TearDown, which needs it to take back exactly this batch, so
    // that the next test can register the same types again.
    Hcy::GP::FileTypeRegistration m_batch;
};

} // namespace

TEST_F(StreamFactoryTypes, ChoosesTheReaderByTypeFirstMatchWinning)
{
    // The last extension decides: x.cda.mp3 is an MP3 and x.wav.cda a CD track. A name with no
    // extension or an unlisted one falls to the MP3 reader. The look-alike's string literal is
    // split in two because D and A are hex digits, which the escape before them would otherwise
    // swallow.
    const struct {
        const char* path;
        StreamReaderKind kind;
    } cases[] = {
        {"/cd/Track01.cda", StreamReaderKind::CdAudio},
        {"/cd/Track01.CDA", StreamReaderKind::CdAudio},
        {"/cd/Track01.cDa", StreamReaderKind::CdAudio},
        {"/m/a.wav", StreamReaderKind::WaveDecoder},
        {"/m/a.WAV", StreamReaderKind::WaveDecoder},
        {"/m/a.aif", StreamReaderKind::Aiff},
        {"/m/a.aiff", StreamReaderKind::Aiff},
        {"/m/a.mp4", StreamReaderKind::Mp4},
        {"/m/a.m4a", StreamReaderKind::Mp4},
        {"/m/a.M4A", StreamReaderKind::Mp4},
        {"/m/a.flac", StreamReaderKind::Flac},
        {"/m/a.ogg", StreamReaderKind::OggVorbis},
        {"/m/a.wma", StreamReaderKind::Wma},
        {"/m/a.mp3", StreamReaderKind::Mp3},
        {"/m/no extension", StreamReaderKind::Mp3},
        {"/m/a.mp2", StreamReaderKind::Mp3},
        {"/m/x.cda.mp3", StreamReaderKind::Mp3},
        {"/m/x.wav.cda", StreamReaderKind::CdAudio},
        // Only ASCII letters fold: a look-alike is no CD track.
        {"/m/a.\xC3\x87" "DA", StreamReaderKind::Mp3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(choose(c.path), c.kind);
    }
}

TEST_F(StreamFactoryTypes, WithoutTheApplicationsTypesTheirFilesGoToTheMp3Reader)
{
    // SetUp has already handed the types over, so this takes them away again while they stay
    // registered. The test thereby shows that FLAC and MP4 depend on the pointers, whereas WAV and
    // CD audio are found without them.
    setApplicationStreamTypes({});
    EXPECT_EQ(choose("/m/a.flac"), StreamReaderKind::Mp3);
    EXPECT_EQ(choose("/m/a.m4a"), StreamReaderKind::Mp3);
    EXPECT_EQ(choose("/m/a.wav"), StreamReaderKind::WaveDecoder);
    EXPECT_EQ(choose("/m/a.cda"), StreamReaderKind::CdAudio);
}

// Uses no fixture: the readers are only constructed and never opened, so neither registered types
// nor started decoders are needed.
TEST(StreamFactory, CreatesTheReadersThisProgramHas)
{
    const std::shared_ptr<AudioStream> wave = createStreamReader(StreamReaderKind::WaveDecoder);
    // The decks read WAV through the media library's decoder, not the writer's reader.
    EXPECT_NE(dynamic_cast<FactoryWaveReader*>(wave.get()), nullptr);
    EXPECT_EQ(dynamic_cast<WAVAudioStream*>(wave.get()), nullptr);
    // The shared pointer here is a temporary that lives until the end of the full expression, so
    // the raw pointer is valid during the cast. Afterwards the result is only compared with null,
    // never followed.
    EXPECT_NE(dynamic_cast<AIFFAudioStream*>(createStreamReader(StreamReaderKind::Aiff).get()), nullptr);
    EXPECT_NE(dynamic_cast<FactoryMp3Reader*>(createStreamReader(StreamReaderKind::Mp3).get()), nullptr);
    EXPECT_NE(dynamic_cast<FactoryOggReader*>(createStreamReader(StreamReaderKind::OggVorbis).get()), nullptr);
    EXPECT_NE(dynamic_cast<MP4AudioStream*>(createStreamReader(StreamReaderKind::Mp4).get()), nullptr);
    EXPECT_NE(dynamic_cast<FLACAudioStream*>(createStreamReader(StreamReaderKind::Flac).get()), nullptr);
    EXPECT_NE(dynamic_cast<WMAAudioStreamLinux*>(createStreamReader(StreamReaderKind::Wma).get()), nullptr);
    EXPECT_NE(dynamic_cast<CDDAAudioStreamLinux*>(createStreamReader(StreamReaderKind::CdAudio).get()), nullptr);
}

namespace {

// MP3 and Ogg Vorbis files made from a generated signal, opened by name.
class StreamFactoryFiles : public StreamFactoryTypes {
protected:
    // Two seconds, 88200 frames per channel, which makes at least 87 blocks of 1024. That is long
    // enough for the seek test's fixed targets up to block 70.
    static TestSupport::Signal signal(uint32_t channels)
    {
        return TestSupport::tonesWithClicks(44100, channels, 44100 * 2, 11025);
    }
    Hcy::GP::FileName file(const std::string& leaf, const std::string& bytes) const
    {
        return Hcy::GP::FileName(Hcy::GP::W(m_dir.write(leaf, bytes).string()));
    }
    // Every block of a stream from where it is; left and right.
    static std::pair<std::vector<float>, std::vector<float>> readAll(AudioStream& stream)
    {
        // The buffers hold 1024 frames, the block size the test below expects from these readers;
        // a larger block would write past their end.
        std::vector<float> left(1024), right(1024), allLeft, allRight;
        // A return of 0 ends the loop. Only the n frames delivered are appended, because a short
        // last block leaves samples of the block before it in the rest of the buffers.
        while (uint32_t n = stream.readBlock(left.data(), right.data())) {
            allLeft.insert(allLeft.end(), left.begin(), left.begin() + n);
            allRight.insert(allRight.end(), right.begin(), right.begin() + n);
        }
        return {allLeft, allRight};
    }

    // As a member of the fixture the directory outlives the loaders, which are locals of the test
    // bodies and may still have a file open.
    TestSupport::TempDir m_dir;
};

} // namespace

TEST_F(StreamFactoryFiles, Mp3AndUnknownOrMissingExtensionsOpenAsMp3AndOggAsOgg)
{
    const std::string mp3 = TestSupport::encodeMp3(signal(2), {}).bytes;
    const std::string ogg = TestSupport::encodeVorbis(signal(2), {});
    const struct {
        const char* leaf;
        const std::string* bytes;
        bool isMp3;
    } cases[] = {
        {"a.mp3", &mp3, true}, {"no extension", &mp3, true}, {"a.mp2", &mp3, true}, {"a.xyz", &mp3, true}, {"a.ogg", &ogg, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.leaf);
        AudioStreamLoader loader;
        ASSERT_TRUE(loader.openFile(file(c.leaf, *c.bytes)));
        AudioStream& stream = *loader.stream();
        // Both casts are checked, so a stream of some third kind fails as well as a swap of the
        // two.
        EXPECT_EQ(dynamic_cast<FactoryMp3Reader*>(&stream) != nullptr, c.isMp3);
        EXPECT_EQ(dynamic_cast<FactoryOggReader*>(&stream) != nullptr, !c.isMp3);
        // The loader keeps the MP3 decoder, so that close can stop its scan.
        if (c.isMp3) { EXPECT_EQ(loader.mp3Decoder(), &dynamic_cast<FactoryMp3Reader&>(stream).decoder()); }
        else EXPECT_EQ(loader.mp3Decoder(), nullptr);
        EXPECT_EQ(stream.getBlockFrames(), 1024u);
        EXPECT_EQ(loader.sampleRate(), 44100u);
        // The block count rounds up so that a partial last block counts: 88200 frames fill 86
        // blocks and leave 136 frames over, and (88200 + 1023) / 1024 gives 87.
        EXPECT_EQ(stream.getBlockCount(), (stream.getTotalFrames() + 1023) / 1024);
        const auto [left, right] = readAll(stream);
        EXPECT_EQ(left.size(), stream.getTotalFrames());
        // A lower bound rather than an exact length, because an MP3 encoder pads its output to
        // whole frames and adds its own delay.
        EXPECT_GE(left.size(), 44100u * 2);
        // The stream reference points at an object the loader hands out, so it is not used after
        // this call.
        loader.close();
        EXPECT_EQ(loader.mp3Decoder(), nullptr);
    }
    // An Ogg Vorbis file named .mp3 is no MP3.
    AudioStreamLoader loader;
    // The name picks the MP3 reader and the content then has to fail it; there is no second try
    // with another reader. After the failed open the loader must not keep a decoder pointer
    // either.
    EXPECT_FALSE(loader.openFile(file("vorbis.mp3", ogg)));
    EXPECT_EQ(loader.mp3Decoder(), nullptr);
}

TEST_F(StreamFactoryFiles, MonoStreamsDeliverIdenticalChannels)
{
    for (const char* leaf : {"mono.mp3", "mono.ogg"}) {
        SCOPED_TRACE(leaf);
        const std::string bytes = std::string(leaf) == "mono.mp3" ? TestSupport::encodeMp3(signal(1), {}).bytes
                                                                   : TestSupport::encodeVorbis(signal(1), {0.9f, 0, 0, 0, 1, {}});
        AudioStreamLoader loader;
        ASSERT_TRUE(loader.openFile(file(leaf, bytes)));
        const auto [left, right] = readAll(*loader.stream());
        // Guards the comparison below, since two empty vectors would be equal too.
        ASSERT_GE(left.size(), 44100u * 2);
        // Exact equality of floats is meant: both sides must be copies of one decoded channel, not
        // two results that come close.
        EXPECT_EQ(left, right);
    }
}

TEST_F(StreamFactoryFiles, AnMp3StreamSwitchingBetweenStereoAndMonoIsReadWhole)
{
    // A broadcast recording changes its channel mode: the reader took only
    // the frames of the first kind, half of the file here.
    const TestSupport::Mp3File stereo = TestSupport::encodeMp3(signal(2), {});
    const TestSupport::Mp3File mono = TestSupport::encodeMp3(signal(1), {});
    // An MPEG-1 Layer III frame holds 1152 samples per channel, so the total is known from the two
    // frame counts. The bytes are simply joined, which works because an MP3 file is a run of
    // frames.
    const uint32_t frames = (stereo.frames + mono.frames) * 1152;
    for (const bool stereoFirst : {true, false}) {
        SCOPED_TRACE(stereoFirst ? "stereo, then mono" : "mono, then stereo");
        AudioStreamLoader loader;
        ASSERT_TRUE(loader.openFile(file("switch.mp3", stereoFirst ? stereo.bytes + mono.bytes : mono.bytes + stereo.bytes)));
        AudioStream& stream = *loader.stream();
        EXPECT_EQ(stream.getTotalFrames(), frames);
        const auto [left, right] = readAll(stream);
        ASSERT_EQ(left.size(), frames);
        // Stereo frames stay stereo in a stereo stream; a mono stream is
        // mono throughout (its stereo frames mixed down); mono frames play
        // on both sides.
        const long monoFrom = stereoFirst ? long(stereo.frames) * 1152 + 1152 : 0;
        // With stereo first, the comparison starts one frame (1152 samples) after the join,
        // because MP3 decoding overlaps neighbouring frames and the last stereo frame still sounds
        // in the first mono one. With mono first the whole stream must match, so it starts at 0.
        EXPECT_EQ(std::vector<float>(left.begin() + monoFrom, left.end()),
                  std::vector<float>(right.begin() + monoFrom, right.end()));
        // Frame 44100 is one second in, well inside the stereo half of at least 88200 frames.
        // Without this check a reader that mixed everything down to mono would pass.
        if (stereoFirst) { EXPECT_NE(left[44100], right[44100]); }
    }
}

TEST_F(StreamFactoryFiles, SeekingToABlockDeliversWhatReadingThroughDelivers)
{
    const std::string mp3 = TestSupport::encodeMp3(signal(2), {}).bytes;
    const std::string ogg = TestSupport::encodeVorbis(signal(2), {});
    for (const char* leaf : {"seek.mp3", "seek.ogg"}) {
        SCOPED_TRACE(leaf);
        AudioStreamLoader loader;
        ASSERT_TRUE(loader.openFile(file(leaf, std::string(leaf) == "seek.mp3" ? mp3 : ogg)));
        AudioStream& stream = *loader.stream();
        const auto [left, right] = readAll(stream);
        std::vector<float> l(1024), r(1024);
        // One reader is reused throughout. It stands at the end after the straight read, so the
        // jumps go backwards, to the very start, forwards again and to the last block.
        for (uint32_t block : {70u, 3u, 0u, 50u, stream.getBlockCount() - 1}) {
            SCOPED_TRACE(block);
            stream.seekToBlock(block);
            EXPECT_EQ(stream.getCurrentBlock(), block);
            const uint32_t n = stream.readBlock(l.data(), r.data());
            // The last block may be short. In a stream of 88200 frames, block 86 starts at frame
            // 88064 and must return 136.
            ASSERT_EQ(n, std::min<size_t>(1024, left.size() - block * 1024));
            for (uint32_t i = 0; i < n; ++i) {
                ASSERT_EQ(l[i], left[block * 1024 + i]) << i;
                ASSERT_EQ(r[i], right[block * 1024 + i]) << i;
            }
        }
    }
}

namespace {

// Files of every format the factory reads, made by more than one encoder:
// the libraries the tests link (libmp3lame, libvorbisenc, libFLAC,
// libavcodec's AAC and WMA encoders, libvo-aacenc) and the ffmpeg command
// line with its own encoders (libshine for MP3, ffmpeg's Vorbis, FLAC and
// AAC encoders, WMA version 1). Each encoder frames, pads and primes its
// files its own way; after any seek a reader must deliver exactly the
// block a straight read delivers there.
class StreamFactoryEncoders : public testing::Test {
protected:
    // The decoders run before any reader is opened and stop after the test body, by which time the
    // readers, locals of the checking function, are gone.
    void SetUp() override { ASSERT_TRUE(startMediaDecoders()); }
    void TearDown() override { stopMediaDecoders(); }

    // Six seconds of two tones with a click every 4410 frames under a
    // little noise, so encoders spend real bits and short windows.
    static TestSupport::Signal signal(uint32_t channels = 2)
    {
        TestSupport::Signal s = TestSupport::tonesWithClicks(44100, channels, 6 * 44100, 4410);
        TestSupport::addNoise(s, 7);
        return s;
    }
    // The returned function keeps a reference, so the signal must outlive it; a temporary must not
    // be passed if the result is stored. Past the end it gives silence, so an encoder may ask for
    // more frames than there are.
    static TestSupport::FloatSignal floats(const TestSupport::Signal& s)
    {
        return [&s](uint64_t i, uint32_t c) { return i < s.frames() ? s.channels[c][size_t(i)] : 0.0f; };
    }
    // The signal as a 16-bit stereo WAV file, the command line's source.
    std::string sourceWav()
    {
        const TestSupport::Signal s = signal();
        TestSupport::StereoSamples interleaved;
        for (uint32_t i = 0; i < s.frames(); ++i) {
            interleaved.push_back(s.channels[0][i]);
            interleaved.push_back(s.channels[1][i]);
        }
        const std::string path = (m_dir / "source.wav").string();
        // Not a fatal assertion, because those return without a value and cannot be used in a
        // function that returns a string.
        EXPECT_TRUE(TestSupport::writeWav16(path, interleaved, 44100));
        return path;
    }

    // Reads the file straight through, then seeks to blocks spread over it
    // in a scrambled order (the first and the last among them): each block
    // after a seek, and the one after it, equal the straight read's.
    static void expectExactSeeks(const std::string& path, StreamReaderKind kind)
    {
        // The reference comes from a reader that never seeks. The seeking reader is a separate
        // object, so no state left by the straight read can help it or hide an error.
        const std::shared_ptr<AudioStream> straight = createStreamReader(kind);
        ASSERT_TRUE(straight->open(Hcy::GP::W(path).c_str()));
        const uint32_t count = straight->getBlockCount();
        const uint32_t frames = straight->getBlockFrames();
        ASSERT_GT(count, 20u);
        std::vector<std::vector<float>> left, right;
        std::vector<uint32_t> got;
        // Reads one block more than the stream has, so that there is an entry at index count. The
        // check after a seek to the last block needs it, as it goes on to read the block after
        // that.
        for (uint32_t n = 0; n <= count; ++n) {
            left.emplace_back(frames, 9.0f);
            right.emplace_back(frames, 9.0f);
            got.push_back(straight->readBlock(left.back().data(), right.back().data()));
        }
        ASSERT_EQ(got[0], frames);

        const std::shared_ptr<AudioStream> seeking = createStreamReader(kind);
        ASSERT_TRUE(seeking->open(Hcy::GP::W(path).c_str()));
        std::vector<uint32_t> targets = {count - 1, 0, 1};
        // Scatters 60 targets over the file, the same ones in each run. With 259 blocks the first
        // three are 13, 162 and 52, so the jumps go both ways and over varying distances.
        for (uint32_t j = 0; j < 60; ++j) targets.push_back(uint32_t((uint64_t(j) * 7919u + 13u) % count));
        std::vector<float> l(frames), r(frames);
        // Reads wherever the seeking reader stands and does not seek itself. The returned count is
        // compared first, so a short last block and the read past the end are checked as well.
        auto expectBlock = [&](uint32_t block) {
            const uint32_t n = seeking->readBlock(l.data(), r.data());
            ASSERT_EQ(n, got[block]) << "block " << block;
            for (uint32_t i = 0; i < n; ++i) {
                ASSERT_EQ(l[i], left[block][i]) << "block " << block << " frame " << i;
                ASSERT_EQ(r[i], right[block][i]) << "block " << block << " frame " << i;
            }
        };
        for (uint32_t block : targets) {
            seeking->seekToBlock(block);
            ASSERT_EQ(seeking->getCurrentBlock(), block);
            // A fatal assertion inside the lambda leaves only the lambda. This wrapper turns it
            // into a return from here, and the callers wrap this function the same way.
            ASSERT_NO_FATAL_FAILURE(expectBlock(block));
            // No seek comes before this one: it shows that the decoder's state is right for
            // carrying on, not just for the block that was asked for.
            ASSERT_NO_FATAL_FAILURE(expectBlock(block + 1));
        }
    }

    TestSupport::TempDir m_dir;
};

} // namespace

TEST_F(StreamFactoryEncoders, SeeksAreExactOnFilesOfTheLinkedEncoders)
{
    // Both signals must live as long as the table of cases, because the writers made below refer
    // to them instead of copying.
    const TestSupport::Signal stereo = signal();
    const TestSupport::Signal mono = signal(1);
    struct Case {
        const char* what;
        std::function<std::string(const std::string&)> write; // the file's path from a leaf
        const char* leaf;
        StreamReaderKind kind;
    };
    // The content is captured by value since callers pass a temporary. These files are encoded
    // while the table is being built, and only the writing waits for the loop.
    auto bytes = [this](const std::string& content) {
        return [this, content](const std::string& leaf) { return m_dir.write(leaf, content).string(); };
    };
    // Here the encoding itself is put off until the loop calls the writer. The format and codec
    // are string literals, so keeping their pointers is fine.
    auto encoded = [this](const char* format, const char* codec, const TestSupport::Signal& s) {
        return [this, format, codec, &s](const std::string& leaf) {
            TestSupport::EncodedFile file;
            file.format = format;
            file.codec = codec;
            file.channels = uint32_t(s.channels.size());
            file.frames = s.frames();
            const std::string path = (m_dir / leaf).string();
            EXPECT_TRUE(TestSupport::writeEncoded(path, file, floats(s)));
            return path;
        };
    };
    TestSupport::Mp3Settings lowVbr;
    lowVbr.variable = true;
    lowVbr.vbrQuality = 7.0f;
    const Case cases[] = {
        {"libmp3lame, 128 kbit/s", bytes(TestSupport::encodeMp3(stereo, {}).bytes), "lame.mp3", StreamReaderKind::Mp3},
        {"libmp3lame, low-rate VBR, mono", bytes(TestSupport::encodeMp3(mono, lowVbr).bytes), "vbr.mp3",
         StreamReaderKind::Mp3},
        {"libvorbisenc", bytes(TestSupport::encodeVorbis(stereo, {})), "vorbis.ogg", StreamReaderKind::OggVorbis},
        {"libvorbisenc, mono", bytes(TestSupport::encodeVorbis(mono, {})), "mono.ogg", StreamReaderKind::OggVorbis},
        {"libFLAC",
         [&](const std::string& leaf) {
             TestSupport::FlacFile flac;
             flac.frames = stereo.frames();
             const std::string path = (m_dir / leaf).string();
             EXPECT_TRUE(TestSupport::writeFlac(path, flac, [&](uint64_t i, uint32_t c) {
                 // FLAC is lossless but takes integers, so the float signal is first brought to
                 // 16-bit samples.
                 return int32_t(TestSupport::pcm16(floats(stereo)(i, c)));
             }));
             return path;
         },
         "lib.flac", StreamReaderKind::Flac},
        {"libavcodec AAC", encoded("ipod", "aac", stereo), "lavc.m4a", StreamReaderKind::Mp4},
        {"libavcodec AAC, mono", encoded("ipod", "aac", mono), "lavcmono.m4a", StreamReaderKind::Mp4},
        {"libavcodec WMA 2", encoded("asf", "wmav2", stereo), "lavc.wma", StreamReaderKind::Wma},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = c.write(c.leaf);
        // Stops the test at the first encoder whose file fails; the trace above names it.
        ASSERT_NO_FATAL_FAILURE(expectExactSeeks(path, c.kind));
    }
}

// The VisualOn encoder primes, frames and pads AAC its own way (1600
// frames of delay, its own block switching); muxed with the edit list that
// hides the delay.
TEST_F(StreamFactoryEncoders, SeeksAreExactOnAacOfTheVisualOnEncoder)
{
    if (!TestSupport::voAacEncoderAvailable()) GTEST_SKIP() << "the tests were built without libvo-aacenc (scripts/setup)";
    for (uint32_t channels : {2u, 1u}) {
        SCOPED_TRACE(channels);
        const TestSupport::Signal s = signal(channels);
        TestSupport::EncodedFile file;
        file.codec = "vo-aacenc";
        file.channels = channels;
        file.frames = s.frames();
        // Both passes write to the same path. The readers of the stereo pass are already destroyed
        // when the mono file replaces it.
        const std::string path = (m_dir / "vo.m4a").string();
        ASSERT_TRUE(TestSupport::writeEncoded(path, file, floats(s)));
        ASSERT_NO_FATAL_FAILURE(expectExactSeeks(path, StreamReaderKind::Mp4));
    }
}

// ffmpeg's own encoders from the command line. Its AAC encoder runs with
// noise substitution off: that fills bands with the decoder's random noise,
// which no seek can repeat (Mp4Files' noise-substitution test shows that
// only those bands differ).
TEST_F(StreamFactoryEncoders, SeeksAreExactOnFilesOfTheFfmpegCommandLine)
{
    if (!TestSupport::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    // One 44.1 kHz stereo source serves all the cases; those with another rate or channel count
    // have ffmpeg convert it through -ar and -ac.
    const std::string source = sourceWav();
    // The Vorbis case needs "-strict -2" because ffmpeg counts its own Vorbis encoder as
    // experimental. The fragmented MP4 starts with an empty index and describes its samples piece
    // by piece, so the reader has to find its blocks without one table for the whole file.
    const struct {
        const char* what;
        const char* leaf;
        std::vector<std::string> args;
        StreamReaderKind kind;
    } cases[] = {
        {"libshine MP3", "shine.mp3", {"-c:a", "libshine", "-b:a", "128k"}, StreamReaderKind::Mp3},
        {"libshine MP3, 48 kHz mono", "shine48.mp3", {"-ar", "48000", "-ac", "1", "-c:a", "libshine", "-b:a", "64k"},
         StreamReaderKind::Mp3},
        {"ffmpeg Vorbis", "ff.ogg", {"-c:a", "vorbis", "-strict", "-2"}, StreamReaderKind::OggVorbis},
        {"ffmpeg FLAC", "ff.flac", {"-c:a", "flac"}, StreamReaderKind::Flac},
        {"ffmpeg FLAC, 48 kHz, level 12", "ff48.flac", {"-ar", "48000", "-c:a", "flac", "-compression_level", "12"},
         StreamReaderKind::Flac},
        {"ffmpeg AAC", "ff.m4a", {"-c:a", "aac", "-aac_pns", "0", "-b:a", "128k"}, StreamReaderKind::Mp4},
        {"ffmpeg AAC, 48 kHz mono", "ff48.m4a", {"-ar", "48000", "-ac", "1", "-c:a", "aac", "-aac_pns", "0"},
         StreamReaderKind::Mp4},
        {"ffmpeg AAC, fragmented MP4", "frag.mp4",
         {"-c:a", "aac", "-aac_pns", "0", "-movflags", "frag_keyframe+empty_moov"}, StreamReaderKind::Mp4},
        {"ffmpeg WMA 1", "ff.wma", {"-c:a", "wmav1"}, StreamReaderKind::Wma},
        {"ffmpeg WMA 2, 22.05 kHz mono", "ff22.wma", {"-ar", "22050", "-ac", "1", "-c:a", "wmav2"},
         StreamReaderKind::Wma},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = (m_dir / c.leaf).string();
        // Fatal, because without the file the seek check would report a reader's failure to open
        // instead of the real cause.
        ASSERT_TRUE(TestSupport::ffmpegEncode(source, path, c.args)) << "ffmpeg could not make the file";
        ASSERT_NO_FATAL_FAILURE(expectExactSeeks(path, c.kind));
    }
}
