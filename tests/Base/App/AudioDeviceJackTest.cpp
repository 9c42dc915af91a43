// The stored form of the Jack connections: what is written is read back the
// same, a port the user left without peers included, and stray texts of a
// hand-edited file are passed over.
#include "Base/App/AudioDeviceJack.h"

#include <gtest/gtest.h>

namespace {

using Records = AudioDeviceJack::Records;

TEST(AudioDeviceJack, ConnectionsRoundTripThroughTheirStoredTexts)
{
    const std::vector<Records> cases = {
        {},
        {{"Out 1", {"system:playback_1"}}},
        {{"Out 1", {"system:playback_1", "system:playback_2"}}, {"Out 2", {}}, {"In 1", {"system:capture_1"}}},
        // Peer names hold what other programs choose: spaces, colons.
        {{"Out 2", {"My Looper:in L", "a:b:c"}}},
    };
    for (const Records& records : cases) {
        EXPECT_EQ(AudioDeviceJack::decode(AudioDeviceJack::encode(records)), records);
    }
    // A port without peers is stored as its name alone.
    EXPECT_EQ(AudioDeviceJack::encode({{"In 3", {}}}), std::vector<Hcy::GP::String>{u"In 3"});
}

TEST(AudioDeviceJack, StrayTextsAreIgnored)
{
    const Records read = AudioDeviceJack::decode({u"", u"\tsystem:playback_1", u"Out 1\t", u"Out 2\tx:y"});
    EXPECT_EQ(read, (Records{{"Out 1", {}}, {"Out 2", {"x:y"}}}));
}

} // namespace
