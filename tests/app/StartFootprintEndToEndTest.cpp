// What an idle program holds after a first start: the MP4 and WMA readers'
// libraries (libavformat, libavcodec and all they bring along) are asked at
// the start whether the decoders are there and let go again, so the started
// program maps none of them and logs no missing decoder.

#include "tests/app/ProgramRun.h"
#include "tests/app/ProgramScreen.h"
#include "tests/app/ProgramSession.h"
#include "tests/support/XvfbTestServer.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <optional>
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
