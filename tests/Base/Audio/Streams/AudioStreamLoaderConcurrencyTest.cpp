#include "Base/Audio/Streams/AudioStreamLoader.h"

#include "libs/gp/FileName.h"
#include "libs/gp/String.h"
#include "libs/media/MP3DecoderStream.h"
#include "tests/support/EncodedAudio.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

Hcy::GP::FileName writeLoaderMp3(const TestSupport::TempDir& dir, uint32_t seconds)
{
    const TestSupport::Signal signal = TestSupport::tonesWithClicks(44100, 2, 44100 * seconds, 11025);
    return Hcy::GP::FileName(Hcy::GP::W(dir.write("track.mp3", TestSupport::encodeMp3(signal, {}).bytes).string()));
}

} // namespace

TEST(AudioStreamLoaderConcurrency, CloseRaisesTheMp3AbortFlagBeforeWaitingForALoad)
{
    TestSupport::TempDir dir;
    AudioStreamLoader loader;
    ASSERT_TRUE(loader.openFile(writeLoaderMp3(dir, 2)));
    Hcy::MEDIA::MP3DecoderStream* decoder = loader.mp3Decoder();
    ASSERT_NE(decoder, nullptr);
    EXPECT_FALSE(decoder->isAborted());

    // A load in progress holds the open lock for all of its scan; the
    // close must reach the decoder while it waits.
    ASSERT_TRUE(loader.tryEnterOpenLock());
    std::thread closer([&] { loader.close(); });
    while (!decoder->isAborted()) std::this_thread::yield();
    loader.leaveOpenLock();
    closer.join();
    EXPECT_FALSE(loader.hasStream());
    EXPECT_EQ(loader.mp3Decoder(), nullptr);
}

TEST(AudioStreamLoaderConcurrency, ClosesFromAnotherThreadWhileFilesOpen)
{
    // Loads on one thread, closes on another: every close either stops a
    // load's scan or drops what it installed, and never touches a decoder
    // that is gone.
    TestSupport::TempDir dir;
    const Hcy::GP::FileName name = writeLoaderMp3(dir, 20);
    AudioStreamLoader loader;
    std::atomic<bool> loading{true};
    int opened = 0;
    std::thread loads([&] {
        for (int i = 0; i < 30; ++i)
            if (loader.openFile(name)) ++opened;
        loading = false;
    });
    int closes = 0;
    while (loading) {
        loader.close();
        ++closes;
        std::this_thread::yield();
    }
    loads.join();
    loader.close();
    EXPECT_FALSE(loader.hasStream());
    EXPECT_GT(closes, 0);
    EXPECT_LE(opened, 30);
}
