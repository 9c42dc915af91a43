#include "Base/Audio/Streams/StreamFactory.h"

#include "Base/Audio/Streams/AIFFAudioStream.h"
#include "Base/Audio/Streams/AudioStreamLoader.h"
#include "Base/Audio/Streams/FLACAudioStream.h"
#include "Base/Audio/Streams/MP4AudioStream.h"
#include "Base/Audio/Streams/WAVAudioStream.h"
#include "Base/Audio/Streams/WMAAudioStreamLinux.h"
#include "Base/Audio/Streams/WrapperAudioStream.h"
#include "libs/gp/FileName.h"
#include "libs/gp/FileType.h"
#include "libs/media/MP3DecoderStream.h"
#include "libs/media/OggVorbisDecoderStream.h"
#include "libs/media/WaveDecoderStream.h"
#include "tests/support/EncodedAudio.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using FactoryWaveReader = WrapperAudioStream<Hcy::MEDIA::WaveDecoderStream, 1024>;
using FactoryMp3Reader = WrapperAudioStream<Hcy::MEDIA::MP3DecoderStream, 1024>;
using FactoryOggReader = WrapperAudioStream<Hcy::MEDIA::OggVorbisDecoderStream, 1024>;

// The application's audio types as the program registers them at start.
class StreamFactoryTypes : public testing::Test {
protected:
    void SetUp() override
    {
        Hcy::GP::registerStandardFileTypes();
        m_batch = Hcy::GP::beginFileTypeRegistration();
        ASSERT_TRUE(m_batch.valid());
        auto type = [](const char* name, const char16_t* ext) {
            return Hcy::GP::registerFileType(Hcy::GP::W(name), Hcy::GP::W(name), Hcy::GP::String(ext));
        };
        type("MP3", u"mp3");
        Hcy::GP::FileType* mp4 = type("MP4", u"mp4");
        Hcy::GP::addFileTypeExtension(mp4, u"M4A");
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
        setApplicationStreamTypes({});
        Hcy::GP::unregisterFileTypes(m_batch);
    }
    static StreamReaderKind choose(const char* path)
    {
        Hcy::GP::FileName name(Hcy::GP::W(path));
        return chooseStreamReader(name);
    }

    Hcy::GP::FileTypeRegistration m_batch;
};

} // namespace

TEST_F(StreamFactoryTypes, ChoosesTheReaderByTypeFirstMatchWinning)
{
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
    setApplicationStreamTypes({});
    EXPECT_EQ(choose("/m/a.flac"), StreamReaderKind::Mp3);
    EXPECT_EQ(choose("/m/a.m4a"), StreamReaderKind::Mp3);
    EXPECT_EQ(choose("/m/a.wav"), StreamReaderKind::WaveDecoder);
    EXPECT_EQ(choose("/m/a.cda"), StreamReaderKind::CdAudio);
}

TEST(StreamFactory, CreatesTheReadersThisProgramHas)
{
    const std::shared_ptr<AudioStream> wave = createStreamReader(StreamReaderKind::WaveDecoder);
    // The decks read WAV through the media library's decoder, not the writer's reader.
    EXPECT_NE(dynamic_cast<FactoryWaveReader*>(wave.get()), nullptr);
    EXPECT_EQ(dynamic_cast<WAVAudioStream*>(wave.get()), nullptr);
    EXPECT_NE(dynamic_cast<AIFFAudioStream*>(createStreamReader(StreamReaderKind::Aiff).get()), nullptr);
    EXPECT_NE(dynamic_cast<FactoryMp3Reader*>(createStreamReader(StreamReaderKind::Mp3).get()), nullptr);
    EXPECT_NE(dynamic_cast<FactoryOggReader*>(createStreamReader(StreamReaderKind::OggVorbis).get()), nullptr);
    EXPECT_NE(dynamic_cast<MP4AudioStream*>(createStreamReader(StreamReaderKind::Mp4).get()), nullptr);
    EXPECT_NE(dynamic_cast<FLACAudioStream*>(createStreamReader(StreamReaderKind::Flac).get()), nullptr);
    EXPECT_NE(dynamic_cast<WMAAudioStreamLinux*>(createStreamReader(StreamReaderKind::Wma).get()), nullptr);
    for (StreamReaderKind kind : {StreamReaderKind::CdAudio})
        EXPECT_EQ(createStreamReader(kind), nullptr);
}

namespace {

// MP3 and Ogg Vorbis files made from a generated signal, opened by name.
class StreamFactoryFiles : public StreamFactoryTypes {
protected:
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
        std::vector<float> left(1024), right(1024), allLeft, allRight;
        while (uint32_t n = stream.readBlock(left.data(), right.data())) {
            allLeft.insert(allLeft.end(), left.begin(), left.begin() + n);
            allRight.insert(allRight.end(), right.begin(), right.begin() + n);
        }
        return {allLeft, allRight};
    }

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
        EXPECT_EQ(dynamic_cast<FactoryMp3Reader*>(&stream) != nullptr, c.isMp3);
        EXPECT_EQ(dynamic_cast<FactoryOggReader*>(&stream) != nullptr, !c.isMp3);
        // The loader keeps the MP3 decoder, so that close can stop its scan.
        if (c.isMp3) EXPECT_EQ(loader.mp3Decoder(), &dynamic_cast<FactoryMp3Reader&>(stream).decoder());
        else EXPECT_EQ(loader.mp3Decoder(), nullptr);
        EXPECT_EQ(stream.getBlockFrames(), 1024u);
        EXPECT_EQ(loader.sampleRate(), 44100u);
        EXPECT_EQ(stream.getBlockCount(), (stream.getTotalFrames() + 1023) / 1024);
        const auto [left, right] = readAll(stream);
        EXPECT_EQ(left.size(), stream.getTotalFrames());
        EXPECT_GE(left.size(), 44100u * 2);
        loader.close();
        EXPECT_EQ(loader.mp3Decoder(), nullptr);
    }
    // An Ogg Vorbis file named .mp3 is no MP3.
    AudioStreamLoader loader;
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
        ASSERT_GE(left.size(), 44100u * 2);
        EXPECT_EQ(left, right);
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
        for (uint32_t block : {70u, 3u, 0u, 50u, stream.getBlockCount() - 1}) {
            SCOPED_TRACE(block);
            stream.seekToBlock(block);
            EXPECT_EQ(stream.getCurrentBlock(), block);
            const uint32_t n = stream.readBlock(l.data(), r.data());
            ASSERT_EQ(n, std::min<size_t>(1024, left.size() - block * 1024));
            for (uint32_t i = 0; i < n; ++i) {
                ASSERT_EQ(l[i], left[block * 1024 + i]) << i;
                ASSERT_EQ(r[i], right[block * 1024 + i]) << i;
            }
        }
    }
}
