#include "Base/Audio/Streams/StreamFactory.h"

#include "Base/Audio/Streams/AIFFAudioStream.h"
#include "Base/Audio/Streams/WAVAudioStream.h"
#include "Base/Audio/Streams/WrapperAudioStream.h"
#include "libs/gp/FileName.h"
#include "libs/gp/FileType.h"
#include "libs/media/WaveDecoderStream.h"

#include <gtest/gtest.h>

namespace {

using FactoryWaveReader = WrapperAudioStream<Hcy::MEDIA::WaveDecoderStream, 1024>;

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
    for (StreamReaderKind kind : {StreamReaderKind::CdAudio, StreamReaderKind::Mp4, StreamReaderKind::Flac,
                                  StreamReaderKind::OggVorbis, StreamReaderKind::Wma, StreamReaderKind::Mp3})
        EXPECT_EQ(createStreamReader(kind), nullptr);
}
