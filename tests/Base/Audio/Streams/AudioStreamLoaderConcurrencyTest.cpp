#include "Base/Audio/Streams/AudioStreamLoader.h"
#include "Base/Audio/Streams/AudioWavePair.h"
#include "Base/Audio/Streams/MemoryAudioStream.h"

#include "libs/gp/FileName.h"
#include "libs/gp/String.h"
#include "libs/media/MP3DecoderStream.h"
#include "tests/support/EncodedAudio.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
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

// A stream whose length is asked for while a load installs it, under every
// lock of the loader: it holds there until the test lets it go.
class HeldStream : public MemoryAudioStream {
public:
    HeldStream() : MemoryAudioStream(44100) {}
    uint32_t getTotalFrames() const override
    {
        entered.store(true);
        while (held.load()) std::this_thread::yield();
        return MemoryAudioStream::getTotalFrames();
    }
    mutable std::atomic<bool> entered{false};
    std::atomic<bool> held{true};
};

TEST(AudioStreamLoaderConcurrency, ACopyDoesNotWaitForALoadInProgress)
{
    // A load holds the loader's locks for all of its open (a long scan, a
    // slow disk); a copy on the refresh thread must not stall that thread,
    // which feeds every deck, behind it. The stream the copy was asked for
    // is on its way out anyway, so the copy fails at once.
    TestSupport::TempDir dir;
    AudioStreamLoader loader;
    ASSERT_TRUE(loader.openFile(writeLoaderMp3(dir, 1)));
    auto next = std::make_shared<HeldStream>();
    std::thread load([&] { loader.setStream(next); });
    while (!next->entered.load()) std::this_thread::yield();
    auto copy = std::async(std::launch::async, [&] {
        AudioWavePair out;
        return loader.copyFrames(0.0, 0.5, out, nullptr);
    });
    // A copy that waited for the load would wait until the stream is let go
    // below: the bound only has to outlast a loaded machine's slow start.
    const std::future_status status = copy.wait_for(std::chrono::seconds(30));
    next->held.store(false);
    load.join();
    EXPECT_EQ(status, std::future_status::ready);
    EXPECT_FALSE(copy.get());
}
