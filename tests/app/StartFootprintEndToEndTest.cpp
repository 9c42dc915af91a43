// What an idle program holds after a first start: the MP4 and WMA readers'
// libraries (libavformat, libavcodec and all they bring along) are asked at
// the start whether the decoders are there and let go again, so the started
// program maps none of them and logs no missing decoder. An M4A file the
// program is started on loads them, and deck A decodes it.

#include "tests/app/ProgramRun.h"
#include "tests/app/ProgramScreen.h"
#include "tests/app/ProgramSession.h"
#include "tests/support/EncodedAudio.h"
#include "tests/support/XvfbTestServer.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <optional>
#include <regex>
#include <string>

using namespace ProgramRun;

namespace {
// The warning a start logs when libavcodec has no AAC decoder.
constexpr const char* kMp4DecoderMissing = "The AAC decoder was not found: MP4 and M4A files cannot be played.";
} // namespace

TEST(SorvaneStartFootprint, TheStartedProgramMapsNoMediaLibraryAndFindsTheDecoders)
{
    REQUIRE_XVFB(server);
    ProgramScreen::Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    writeNullDeviceSettings(user);
    Running run;
    run.pid = user.start("run", server.display());
    const std::optional<ProgramScreen::Shown> main = startedMainWindow(screen, user, run.pid, 0);
    ASSERT_TRUE(main) << readAll(user.out("run.err"));

    const std::string maps = readAll("/proc/" + std::to_string(run.pid) + "/maps");
    ASSERT_NE(maps.find("libc.so"), std::string::npos) << "the maps were read";
    for (const char* library : {"libavformat.so", "libavcodec.so", "libavutil.so", "libswresample.so"})
        EXPECT_EQ(maps.find(library), std::string::npos) << library << " is mapped after the start";
    EXPECT_EQ(logText(rootOf(user) / "Sorvane.log").find(kMp4DecoderMissing), std::string::npos);

    ::kill(run.pid, SIGTERM);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("run.err"));
}

TEST(SorvaneStartFootprint, AnM4aFileTheProgramStartsOnLoadsTheMediaLibrariesAndIsDecodedOnDeckA)
{
    REQUIRE_XVFB(server);
    ProgramScreen::Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    writeNullDeviceSettings(user);
    const fs::path track = user.out("tone.m4a");
    TestSupport::EncodedFile m4a;
    m4a.frames = 3 * 44100;
    ASSERT_TRUE(TestSupport::writeEncoded(track.string(), m4a, TestSupport::tone(440.0, 0.5)));
    Running run;
    run.pid = user.start("m4a", server.display(), {track.string()});
    ASSERT_TRUE(startedMainWindow(screen, user, run.pid, 0)) << readAll(user.out("m4a.err"));
    const std::string maps = "/proc/" + std::to_string(run.pid) + "/maps";
    EXPECT_TRUE(eventually([&] { return readAll(maps).find("libavcodec.so") != std::string::npos; }))
        << "the deck's load loads the libraries";
    // The analysis of the decoded audio writes the track's stripe file once
    // it has committed the fingerprint; a quit before it would store none.
    const fs::path stripes = rootOf(user) / "Stripes";
    EXPECT_TRUE(eventually(
        [&] {
            std::error_code error;
            for (fs::recursive_directory_iterator it(stripes, error), end; !error && it != end; it.increment(error))
                if (it->is_regular_file(error)) return true;
            return false;
        }))
        << "no stripe file under " << stripes;

    // The collection the quit stores holds the track with the fingerprint
    // made from its decoded audio.
    ::kill(run.pid, SIGTERM);
    ASSERT_EQ(waitForExit(run.pid), 0) << readAll(user.out("m4a.err"));
    const std::string collection = readAll(rootOf(user) / "collection.kxl");
    std::smatch entry;
    ASSERT_TRUE(std::regex_search(collection, entry, std::regex("<ENTRY [^>]*AUDIO_ID=\"([^\"]*)\"[^>]*>"
                                                                "<LOCATION [^>]*FILE=\"tone.m4a\"")))
        << collection;
    EXPECT_GT(entry[1].length(), 100) << "a fingerprint of the decoded audio";
    EXPECT_EQ(logText(rootOf(user) / "Sorvane.log").find(kMp4DecoderMissing), std::string::npos);
}
