// The controller-mapping tree: devices written with their type and data
// and read back as new devices (through Base64 text as the settings hold
// it), clones, selections, and damaged trees refused or read partly
// without reading outside their data.
#include "Base/DeviceIO/DeviceIOManager.h"

#include "Base/DeviceIO/DeviceIOBase.h"
#include "Base/DeviceIO/DeviceIOControl.h"
#include "Base/DeviceIO/DeviceIOControlBridge.h"
#include "Base/DeviceIO/DeviceIO_GenericKeyboard.h"
#include "Base/DeviceIO/DeviceIO_GenericMIDI.h"
#include "libs/gp/BinaryStream.h"
#include "tests/Base/Controls/AccessorFixture.h"
#include "tests/Base/Controls/ChunkBytes.h"

#include <gtest/gtest.h>

#include <string>

using namespace AccessorTest;

namespace {

struct MappingTreeRig : ::testing::Test {
    Table t;
    DeviceIOManager manager{&t.manager};
    MappingTreeRig()
    {
        for (int32_t id : {kFader, kWide, kTrigger}) t.manager.addToCategory(u"Test", id);
        manager.registerFactories(
            {{DeviceIOManager::kGenericMidi, [](ControlManager* c) { return std::make_unique<DeviceIO_GenericMIDI>(c); }},
             {DeviceIOManager::kGenericKeyboard,
              [](ControlManager* c) { return std::make_unique<DeviceIO_GenericKeyboard>(c); }}});
        manager.rescanPorts();
    }
    // A generic MIDI device on "All Ports" with a learned pair bound to the
    // fader and a note bound to the wide control, deck B, a comment.
    DeviceIOBase* makeMapped()
    {
        DeviceIOBase* d = manager.findOrCreateDevice(DeviceIOManager::kGenericMidi);
        EXPECT_NE(d, nullptr);
        EXPECT_TRUE(d->addUnknownControl(DeviceIOControl::Input, u"Ch01.CC.018+Ch01.CC.050", 0));
        ControlAccessor* fader = d->bridge().addAccessor(DeviceIOControl::Input, kFader);
        EXPECT_TRUE(d->bridge().bindAccessor(fader, d->findElement(DeviceIOControl::Input, u"Ch01.CC.018+Ch01.CC.050")));
        ControlAccessor* wide = d->bridge().addAccessor(DeviceIOControl::Input, kWide);
        EXPECT_TRUE(d->bridge().bindAccessor(wide, d->findElement(DeviceIOControl::Input, u"Ch04.Note.C4")));
        d->setDeckAssignment(DeviceIOBase::DeckB);
        d->setComment(u"left hand");
        return d;
    }
};

TEST_F(MappingTreeRig, DevicesComeBackFromTheirBase64Text)
{
    makeMapped();
    manager.findOrCreateDevice(DeviceIOManager::kGenericKeyboard);
    Hcy::GP::String controllers, keyboards;
    ASSERT_TRUE(manager.writeMappingBlob(controllers, 1));
    ASSERT_TRUE(manager.writeMappingBlob(keyboards, 0));
    EXPECT_EQ(controllers.find(u'\n'), Hcy::GP::String::npos) << "one line";
    EXPECT_EQ(controllers.substr(0, 4), u"RElP") << "\"DIOM\" first";

    manager.removeAllDevices();
    ASSERT_TRUE(manager.devices().empty());
    EXPECT_EQ(manager.readMappingBlob(controllers, false), 0);
    ASSERT_EQ(manager.devices().size(), 1u);
    DeviceIOBase* back = manager.devices()[0];
    EXPECT_EQ(back->typeName(), u"Generic MIDI");
    EXPECT_EQ(back->deckAssignment(), DeviceIOBase::DeckB);
    EXPECT_EQ(back->comment(), u"left hand");
    EXPECT_EQ(back->inPortName(), u"All Ports");
    EXPECT_TRUE(back->hasInputPort()) << "\"All Ports\" of this run, found by name";
    EXPECT_EQ(back->bridge().bindingCount(), 2u);
    DeviceIOControl* pair = back->findElement(DeviceIOControl::Input, u"Ch01.CC.018+Ch01.CC.050");
    ASSERT_NE(pair, nullptr) << "the pair named by the data is made";
    EXPECT_EQ(pair->accessorCount, 1);
    EXPECT_FALSE(back->isMappingModified());

    // Written again: as long (the bindings' order is the bridge's own).
    Hcy::GP::String again;
    ASSERT_TRUE(manager.writeMappingBlob(again, 1));
    EXPECT_EQ(again.size(), controllers.size());
    EXPECT_EQ(manager.readMappingBlob(keyboards, false), 0);
    EXPECT_EQ(manager.countDevices(0), 1);
    EXPECT_EQ(manager.readMappingBlob(u"", true), 0) << "nothing to read";
    EXPECT_TRUE(manager.devices().empty()) << "cleared first";
}

TEST_F(MappingTreeRig, CloneAndSelections)
{
    DeviceIOBase* original = makeMapped();
    DeviceIOBase* keyboard = manager.findOrCreateDevice(DeviceIOManager::kGenericKeyboard);
    DeviceIOBase* clone = manager.cloneDevice(original);
    ASSERT_NE(clone, nullptr);
    EXPECT_NE(clone, original);
    EXPECT_EQ(clone->typeName(), u"Generic MIDI");
    EXPECT_EQ(clone->comment(), u"left hand");
    EXPECT_EQ(clone->bridge().bindingCount(), 2u);
    EXPECT_EQ(manager.devices().size(), 3u);

    ChunkTest::Writer w;
    EXPECT_FALSE(manager.writeMappingTree(w.stream, 0, original)) << "not a keyboard device";
    EXPECT_EQ(w.stream.memory().position(), 0u) << "nothing written";
    EXPECT_TRUE(manager.writeMappingTree(w.stream, 0, keyboard));
    manager.removeAllDevices();
    ChunkTest::Reader r(w.bytes());
    EXPECT_EQ(manager.readMappingTree(r.stream, false), 0);
    ASSERT_EQ(manager.devices().size(), 1u);
    EXPECT_EQ(manager.devices()[0]->typeName(), u"Generic Keyboard");
}

// Damaged trees: a table of changes to a written tree. 2 for what is not a
// tree of this format; the rest reads partly or whole, never outside the
// data.
TEST_F(MappingTreeRig, DamagedTreesAreRefusedOrReadPartly)
{
    makeMapped();
    ChunkTest::Writer w;
    ASSERT_TRUE(manager.writeMappingTree(w.stream, 1));
    const ChunkTest::Bytes good = w.bytes();
    manager.removeAllDevices();
    const auto set32 = [](ChunkTest::Bytes b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
        return b;
    };
    // Offsets: DIOM 0, size 4, DIOI 8, size 12, version 16, DEVS 20, size 24,
    // count 28, DEVI 32, size 36, type name count 40.
    struct Case {
        const char* what;
        ChunkTest::Bytes bytes;
        int32_t result;
        size_t devices;
    };
    const Case cases[] = {
        {"whole", good, 0, 1},
        {"not DIOM", set32(good, 0, 0x44494F4E), 2, 0},
        {"version 2", set32(good, 16, 2), 2, 0},
        {"DIOI missing", set32(good, 8, 0x58585858), 2, 0},
        {"tree size beyond the data", set32(good, 4, 0x7FFFFFF0), 2, 0},
        {"cut in the device", ChunkTest::Bytes(good.begin(), good.begin() + 60), 2, 0},
        {"DEVS size beyond its parent", set32(good, 24, 0xFFFFFFFF), 2, 0},
        {"type name longer than its chunk", set32(good, 40, 0x40000000), 2, 0},
        {"unknown type", set32(good, 44, 0x00580058), 1, 0},
        {"count 0: nothing read", set32(good, 28, 0), 0, 0},
        {"a foreign chunk instead of DEVI", set32(good, 32, 0x51515151), 0, 0},
    };
    for (const Case& c : cases) {
        manager.removeAllDevices();
        ChunkTest::Reader r(c.bytes);
        EXPECT_EQ(manager.readMappingTree(r.stream, false), c.result) << c.what;
        EXPECT_EQ(manager.devices().size(), c.devices) << c.what;
        // Only a newer format is told apart from damage (the program says
        // "not supported by this version" for it alone).
        EXPECT_EQ(manager.lastReadWasNewer(), std::string(c.what) == "version 2") << c.what;
    }
    ChunkTest::Reader whole(good);
    EXPECT_EQ(manager.readMappingTree(whole.stream, false), 0);
    EXPECT_FALSE(manager.lastReadWasNewer()) << "each read says it anew";
}

} // namespace
