// A named pipe dropped or listed under an audio file's name (x.mp3, x.wav,
// ...) is no file: each tag reader and writer refuses it at once, instead
// of waiting in its open for a writer that never comes.

#include "Base/Database/AudioFileTags/TagReadStream.h"
#include "Base/Database/AudioFileTags/TagWriteStream.h"

#include <gtest/gtest.h>

#include "TagFiles.h"
#include "tests/support/NamedPipeTrap.h"

namespace {

using namespace TagFiles;

// Puts a fifo in the fixture's folder and runs tag calls against it as lambdas handed to
// runAgainstPipe. Each run yields two results that are checked apart: prompt, for a call that did
// not hang on the pipe, and answer, the lambda's own boolean. One test goes through the whole read
// and write of a track for each extension, the other opens the two streams alone.
class NamedPipeTagTest : public TagFileFixture {};

TEST_F(NamedPipeTagTest, EveryTagReaderAndWriterRefusesANamedPipeAtOnce)
{
    for (const char* extension : {"mp3", "aiff", "flac", "ogg", "wma", "wav", "mp4", "m4a"}) {
        SCOPED_TRACE(extension);
        const fs::path pipe = dir.path() / (std::string("x.") + extension);
        ASSERT_TRUE(TestSupport::makeNamedPipe(pipe));
        TrackPtr track = trackAt(pipe);
        // Status 0 becomes an answer of true, so a refusal with another status comes back as
        // false.
        const TestSupport::TrapResult read =
            TestSupport::runAgainstPipe(pipe, [&] { return readTrackTags(*track, false, true) == 0; });
        EXPECT_TRUE(read.prompt) << "the tag read waited on the pipe";
        EXPECT_FALSE(read.answer) << "a pipe's tags were read";
        const TestSupport::TrapResult written =
            TestSupport::runAgainstPipe(pipe, [&] { return writeTrackTags(*track, true, false, false) == 0; });
        EXPECT_TRUE(written.prompt) << "the tag write waited on the pipe";
        EXPECT_FALSE(written.answer) << "tags were written into a pipe";
        // Both checks above would pass for a write that reports failure after putting a regular
        // file in the pipe's place; this one would not.
        EXPECT_TRUE(fs::is_fifo(pipe)) << "the pipe was replaced";
    }
}

TEST_F(NamedPipeTagTest, TheTagStreamsDoNotOpenANamedPipe)
{
    const fs::path pipe = dir.path() / "x.mp3";
    ASSERT_TRUE(TestSupport::makeNamedPipe(pipe));
    const TestSupport::TrapResult read = TestSupport::runAgainstPipe(pipe, [&] {
        TagReadStream stream(pipe.string());
        return stream.isOpen();
    });
    EXPECT_TRUE(read.prompt) << "the read stream waited on the pipe";
    EXPECT_FALSE(read.answer);
    const TestSupport::TrapResult written = TestSupport::runAgainstPipe(pipe, [&] {
        TagWriteStream stream(pipe.string());
        return stream.isOpen();
    });
    EXPECT_TRUE(written.prompt) << "the write stream waited on the pipe";
    EXPECT_FALSE(written.answer);
}

} // namespace
