// A named pipe under an audio file's name is no track: every reader the
// factory makes, and the recorder's WAV stream, refuse to open it at once
// instead of waiting in the open for a writer that never comes.

#include "Base/Audio/Streams/AudioStream.h"
#include "Base/Audio/Streams/StreamFactory.h"
#include "Base/Audio/Streams/WAVAudioStream.h"
#include "libs/gp/String.h"
#include "tests/support/NamedPipeTrap.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

TEST(NamedPipeStream, EveryAudioReaderRefusesANamedPipeAtOnce)
{
    TestSupport::TempDir dir;
    const struct {
        StreamReaderKind kind;
        const char* name;
    } readers[] = {
        {StreamReaderKind::WaveDecoder, "x.wav"}, {StreamReaderKind::Aiff, "x.aiff"},
        {StreamReaderKind::Mp4, "x.m4a"},         {StreamReaderKind::Flac, "x.flac"},
        {StreamReaderKind::OggVorbis, "x.ogg"},   {StreamReaderKind::Wma, "x.wma"},
        {StreamReaderKind::Mp3, "x.mp3"},
    };
    for (const auto& reader : readers) {
        SCOPED_TRACE(reader.name);
        const std::filesystem::path pipe = dir / reader.name;
        ASSERT_TRUE(TestSupport::makeNamedPipe(pipe));
        const std::shared_ptr<AudioStream> stream = createStreamReader(reader.kind);
        ASSERT_TRUE(stream);
        const Hcy::GP::String path = Hcy::GP::pathFromNative(pipe.string());
        const TestSupport::TrapResult opened =
            TestSupport::runAgainstPipe(pipe, [&] { return stream->open(path.c_str()); });
        EXPECT_TRUE(opened.prompt) << "the reader waited on the pipe";
        EXPECT_FALSE(opened.answer) << "a pipe opened as a track";
        stream->close();
    }
    const std::filesystem::path pipe = dir / "y.wav";
    ASSERT_TRUE(TestSupport::makeNamedPipe(pipe));
    WAVAudioStream wav;
    const Hcy::GP::String path = Hcy::GP::pathFromNative(pipe.string());
    const TestSupport::TrapResult opened = TestSupport::runAgainstPipe(pipe, [&] { return wav.open(path.c_str()); });
    EXPECT_TRUE(opened.prompt) << "the WAV stream waited on the pipe";
    EXPECT_FALSE(opened.answer);
}

} // namespace
