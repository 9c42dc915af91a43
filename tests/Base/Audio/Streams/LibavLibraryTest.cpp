/*
 * Loads the libav call table through libavCalls() and checks that later calls return the same
 * pointer, then asks LibavDecoderProbe about decoders by name.
 */
#include "Base/Audio/Streams/LibavLibrary.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(LibavLibrary, TheLoadFindsEveryCallOnceAndKeepsIt)
{
    const LibavCalls* calls = libavCalls();
    ASSERT_NE(calls, nullptr);
    EXPECT_EQ(loadedLibavCalls(), calls);
    EXPECT_EQ(libavCalls(), calls) << "a second call loads nothing again";
    // Every member, not only the ones a test happens to reach.
    const auto* slots = reinterpret_cast<void* const*>(calls);
    // The struct is read as an array of pointers, which works only while LibavCalls holds nothing
    // but members of pointer size.
    for (size_t i = 0; i < sizeof(LibavCalls) / sizeof(void*); ++i) EXPECT_NE(slots[i], nullptr) << "call " << i;
    // The calls are libavcodec's own: they find its decoders.
    EXPECT_NE(calls->avcodec_find_decoder_by_name("aac"), nullptr);
    EXPECT_EQ(calls->avcodec_find_decoder_by_name("no-such-decoder"), nullptr);
}

TEST(LibavLibrary, TheProbeAnswersForTheDecodersItHasAndNoOthers)
{
    struct Case {
        const char* name;
        bool present;
    } const cases[] = {{"aac", true}, {"wmav1", true}, {"wmav2", true}, {"no-such-decoder", false}, {"", false}};
    // An unknown name and an empty one must both come back as absent.
    const LibavDecoderProbe probe;
    for (const Case& c : cases) EXPECT_EQ(probe.has(c.name), c.present) << "'" << c.name << "'";
}
