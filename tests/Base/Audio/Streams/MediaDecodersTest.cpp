/*
 * Drives the start and stop of the media decoders and checks what each family reports in between.
 * startMediaDecoders() can take a predicate over decoder names, which lets the tests simulate
 * missing decoders. Availability outlives a test unless stopped, so each test ends with
 * stopMediaDecoders().
 */
#include "Base/Audio/Streams/MediaDecoders.h"

#include <gtest/gtest.h>

#include <string>

namespace {

bool onlyAac(const char* name)
{
    return std::string(name) == "aac";
}

bool noDecoder(const char*)
{
    return false;
}

} // namespace

TEST(MediaDecoders, TheStartDecidesEachFamilyOnceAndTheExitUndoesIt)
{
    EXPECT_FALSE(isMediaDecoderAvailable(MediaDecoderFamily::Mp4));
    EXPECT_FALSE(MediaDecoderOpen(MediaDecoderFamily::Wma));
    ASSERT_TRUE(startMediaDecoders());
    EXPECT_TRUE(isMediaDecoderAvailable(MediaDecoderFamily::Mp4));
    EXPECT_TRUE(isMediaDecoderAvailable(MediaDecoderFamily::Wma));
    // The predicate would reject every decoder, so Wma staying available shows that it was not
    // applied.
    EXPECT_FALSE(startMediaDecoders(&noDecoder)) << "a second start changes nothing";
    EXPECT_TRUE(isMediaDecoderAvailable(MediaDecoderFamily::Wma));
    {
        const MediaDecoderOpen mp4(MediaDecoderFamily::Mp4);
        EXPECT_TRUE(mp4);
        // The lock is the loader thread's own: an open inside an open of
        // the same thread does not wait.
        EXPECT_TRUE(MediaDecoderOpen(MediaDecoderFamily::Mp4));
    }
    stopMediaDecoders();
    EXPECT_FALSE(isMediaDecoderAvailable(MediaDecoderFamily::Mp4));
    EXPECT_FALSE(MediaDecoderOpen(MediaDecoderFamily::Mp4));
    // Stopping again without a start in between must be harmless.
    stopMediaDecoders();
}

TEST(MediaDecoders, AFamilyWhoseDecodersAreMissingStaysUnavailable)
{
    ASSERT_TRUE(startMediaDecoders(&onlyAac));
    EXPECT_TRUE(isMediaDecoderAvailable(MediaDecoderFamily::Mp4));
    EXPECT_FALSE(isMediaDecoderAvailable(MediaDecoderFamily::Wma));
    EXPECT_FALSE(MediaDecoderOpen(MediaDecoderFamily::Wma));
    stopMediaDecoders();
    // Here false means that no family found its decoders, not that a start was already in effect.
    EXPECT_FALSE(startMediaDecoders(&noDecoder));
    EXPECT_FALSE(isMediaDecoderAvailable(MediaDecoderFamily::Mp4));
    stopMediaDecoders();
}
