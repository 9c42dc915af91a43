#include "Base/Audio/Streams/AudioStreamLoader.h"

#include "Base/Audio/Streams/AudioWavePair.h"
#include "Base/Audio/Streams/MemoryAudioStream.h"
#include "Base/Audio/Streams/WAVAudioStream.h"
#include "Base/Audio/Streams/WrapperAudioStream.h"
#include "libs/gp/FileType.h"
#include "libs/media/WaveDecoderStream.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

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
    // Kinds without a reader, a WAV file that is no WAV, files that are not there.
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
