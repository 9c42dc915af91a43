/*
 * Checks the table of device type names and the mediator that translates between device ids and OS
 * names. The mediator keeps its pairs between calls, and a translation can add one just as
 * addMapping does, so the order of calls within a test decides the results. Collecting devices
 * sends the host's OS names through those same pairs.
 */
#include "Base/Audio/Devices/AudioDeviceNames.h"

#include "tests/Base/Audio/Devices/DevicesFixture.h"

#include <gtest/gtest.h>


using namespace DevicesTest;

TEST(AudioDeviceNames, TypeTable)
{
    const AudioDeviceNames& names = getAudioDeviceTypeNames();
    EXPECT_EQ(&names, &getAudioDeviceTypeNames());
    const struct {
        int32_t type;
        const char* name;
    } rows[] = {{0, "Tiber DJ"},        {3, "Sorvane Drava"},        {5, "Meuse DJ"},
                {7, "Sorvane Plexton Butte"}, {10, "Corvid Egret-60"}, {12, "Generic"},
                {13, ""},                {-1, ""}};
    // Types 13 and -1 have no name and give an empty string.
    for (const auto& row : rows) EXPECT_EQ(narrow(names.getName(row.type)), row.name) << row.type;
    EXPECT_TRUE(names.contains(W("Generic")));
    // The match is exact: case and a trailing space both count.
    EXPECT_FALSE(names.contains(W("generic")));
    EXPECT_FALSE(names.contains(W("Generic ")));
    EXPECT_FALSE(names.contains(String()));
}

class AudioDeviceIDMediatorTest : public DevicesFixture {};

TEST_F(AudioDeviceIDMediatorTest, FirstPairWinsOnBothSides)
{
    AudioDeviceIDMediator& mediator = getAudioDeviceIDMediator();
    mediator.addMapping(W("Meuse DJ"), W("Meuse DJ Audio (hw:2)"));
    EXPECT_EQ(narrow(mediator.toOsName(W("Meuse DJ"))), "Meuse DJ Audio (hw:2)");
    EXPECT_EQ(narrow(mediator.toDeviceId(W("Meuse DJ Audio (hw:2)"))), "Meuse DJ");
    mediator.addMapping(W("Meuse DJ"), W("Other")); // the id is taken
    // The pair is dropped whole, which leaves Rhone DJ without an OS name of its own.
    mediator.addMapping(W("Rhone DJ"), W("Meuse DJ Audio (hw:2)")); // the OS name is taken
    EXPECT_EQ(narrow(mediator.toOsName(W("Meuse DJ"))), "Meuse DJ Audio (hw:2)");
    EXPECT_EQ(narrow(mediator.toOsName(W("Rhone DJ"))), "Rhone DJ"); // identity now

    // A name translated first leaves its identity pair behind, which a
    // later mapping with that text as its id cannot replace.
    EXPECT_EQ(narrow(mediator.toDeviceId(W("Sorvane Elbe"))), "Sorvane Elbe");
    mediator.addMapping(W("Sorvane Elbe"), W("Elbe (hw:3)"));
    EXPECT_EQ(narrow(mediator.toOsName(W("Sorvane Elbe"))), "Sorvane Elbe");
    // An id that is another pair's OS name gets no identity pair.
    EXPECT_EQ(narrow(mediator.toOsName(W("Meuse DJ Audio (hw:2)"))), "Meuse DJ Audio (hw:2)");
    // The lookup above left the reverse direction alone, so the OS name still leads to its first
    // id.
    EXPECT_EQ(narrow(mediator.toDeviceId(W("Meuse DJ Audio (hw:2)"))), "Meuse DJ");
}

TEST_F(AudioDeviceIDMediatorTest, CollectsTheBridgesDevicesInOrder)
{
    AudioDeviceIDMediator& mediator = getAudioDeviceIDMediator();
    mediator.addMapping(W("Sorvane Drava"), W("Drava USB (hw:1)"));
    host.audioDevices = {W("system"), String(), W("Drava USB (hw:1)"), W("Null Device")};
    // The old entry must vanish, since the list is replaced and not appended to.
    std::vector<String> ids{W("stale")};
    EXPECT_TRUE(mediator.collectDeviceIds(ids));
    // Four host names give three ids: the empty one is skipped, the mapped one becomes its id, and
    // the other two pass unchanged.
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(narrow(ids[0]), "system");
    EXPECT_EQ(narrow(ids[1]), "Sorvane Drava");
    EXPECT_EQ(narrow(ids[2]), "Null Device");

    setDeviceControlHostSource(nullptr); // no application: no devices
    // True does not mean that devices were found: the three earlier ids are cleared and the call
    // still succeeds.
    EXPECT_TRUE(mediator.collectDeviceIds(ids));
    EXPECT_TRUE(ids.empty());
}
