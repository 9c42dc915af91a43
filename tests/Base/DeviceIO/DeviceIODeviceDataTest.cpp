// A device's own data ("DDAT"): what is written for a device with a user
// mapping and one with a built-in one, byte for byte; the revision count;
// what reading restores (deck, version, comment, ports, element modes,
// elements made on demand); and damaged data, which changes nothing.
#include "Base/DeviceIO/DeviceIOBase.h"

#include "Base/DeviceIO/DeviceIOControl.h"
#include "Base/DeviceIO/DeviceIOControlBridge.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "tests/Base/Controls/AccessorFixture.h"
#include "tests/Base/Controls/ChunkBytes.h"
#include "tests/Base/DeviceIO/DeviceFixture.h"
#include "tests/Base/DeviceIO/DeviceDataFixture.h"

#include <gtest/gtest.h>

using namespace AccessorTest;
using namespace ChunkTest;
using namespace DeviceDataTest;

namespace {

struct DeviceData : ::testing::Test {
    Table t;
};

} // namespace

// A new device is at revision 1 of the running program's version; writing
// it unchanged keeps the revision, a change counts once however often it
// is written after.
TEST_F(DeviceData, RevisionCountsChangesOncePerSave)
{
    DataDevice device(&t.manager, false);
    EXPECT_EQ(device.revision(), 1);
    EXPECT_EQ(device.version(), DeviceIOBase::programVersion());
    EXPECT_FALSE(device.version().empty());
    EXPECT_EQ(device.versionText(), device.version() + u" / 1");
    save(device);
    EXPECT_EQ(device.revision(), 1);
    device.markChanged();
    save(device);
    EXPECT_EQ(device.revision(), 2);
    save(device);
    EXPECT_EQ(device.revision(), 2);
    EXPECT_EQ(device.versionText(), device.version() + u" / 2");
}

// The chunks of "DDAT" in order: a built-in mapping has no element
// descriptions and no bindings.
TEST_F(DeviceData, FixedMappingsWriteNoDescriptionsOrBindings)
{
    for (bool fixed : {true, false}) {
        SCOPED_TRACE(fixed);
        DataDevice device(&t.manager, fixed);
        const Bytes bytes = save(device);
        ASSERT_GE(bytes.size(), 8u);
        EXPECT_EQ(be32(bytes, 4), int32_t(bytes.size() - 8));
        const std::vector<std::string> expected =
            fixed ? std::vector<std::string>{"DDIF", "DDIV", "DDIC", "DDPT"}
                  : std::vector<std::string>{"DDIF", "DDIV", "DDIC", "DDPT", "DDDC", "DDCB"};
        EXPECT_EQ(childCodes(bytes, 8, bytes.size()), expected);
    }
}

// Golden bytes of a device with a user mapping (two elements, no
// accessors) and of one with a built-in mapping: read, they restore
// every field; written again unchanged, they are the same bytes.
TEST_F(DeviceData, GoldenBytesRoundTrip)
{
    {
        DataDevice device(&t.manager, true);
        const Bytes golden = fixedGolden();
        ASSERT_EQ(load(device, golden), 0);
        EXPECT_EQ(device.deckAssignment(), 2);
        EXPECT_EQ(device.version(), u"2.1.2 (R12125)");
        EXPECT_EQ(device.revision(), 3);
        EXPECT_EQ(device.versionText(), u"2.1.2 (R12125) / 3");
        EXPECT_EQ(device.comment(), u"Left");
        EXPECT_EQ(device.inPortName(), u"Tarn In");
        EXPECT_EQ(device.outPortName(), u"") << "no output ports of its own";
        EXPECT_FALSE(device.isMappingModified());
        EXPECT_EQ(save(device), golden);
    }
    {
        DataDevice device(&t.manager, false, true);
        const Bytes golden = genericGolden(emptyBindings(t));
        ASSERT_EQ(load(device, golden), 0);
        ASSERT_EQ(device.elementCount(), 2u) << "made from the stored names";
        EXPECT_EQ(device.findElement(DeviceIOControl::Input, u"Knob 1")->valueMode, 1);
        EXPECT_EQ(device.findElement(DeviceIOControl::Output, u"Lamp")->valueMode, 3);
        EXPECT_EQ(device.comment(), u"");
        EXPECT_EQ(device.deckAssignment(), 0);
        // The stored key and ranges are those the device gives its elements.
        EXPECT_EQ(save(device), golden);
    }
}

// An element's key is the device's own (a pointer, may be): its low 32
// bits are stored and nothing reads them back.
TEST_F(DeviceData, ElementKeysKeepTheirLow32Bits)
{
    DataDevice device(&t.manager, false);
    DeviceIOControl* knob = device.element(DeviceIOControl::Input, u"Knob", DeviceIOControl::SupportsFaderOrKnob);
    knob->deviceKey = uintptr_t(0x90ABCDEFu) | (sizeof(uintptr_t) > 4 ? uintptr_t(0x12345678u) << 16 << 16 : 0);
    const Bytes bytes = save(device);
    const size_t at = find(bytes, "DCDT");
    ASSERT_NE(at, std::string::npos);
    // name (4 + 8), capabilities, minimum, maximum, mode, then the key.
    EXPECT_EQ(uint32_t(be32(bytes, at + 8 + 12 + 16)), 0x90ABCDEFu);
}

// The deck assignment read: beyond the four decks it is 0 (the focused
// deck), otherwise as stored; the effective deck follows.
TEST_F(DeviceData, DeckAssignmentsRead)
{
    const struct {
        int32_t stored, assignment, effective;
    } cases[] = {{0, 0, 0}, {1, 1, 0}, {3, 3, 2}, {4, 4, 3}, {5, 0, 0}, {7, 0, 0}, {-1, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        DataDevice device(&t.manager, true);
        device.setDeckAssignment(DeviceIOBase::DeckB);
        Golden g;
        g.id("DDAT").i32(0).id("DDIF").i32(4).i32(c.stored).close(0);
        ASSERT_EQ(load(device, g.bytes), 0);
        EXPECT_EQ(device.deckAssignment(), c.assignment);
        EXPECT_EQ(device.effectiveDeck(), c.effective);
    }
    DataDevice device(&t.manager, true);
    EXPECT_TRUE(device.updateEffectiveDeck()) << "a deck is effective from the start";
    EXPECT_FALSE(device.updateEffectiveDeck());
    device.setDeckAssignment(DeviceIOBase::DeckD);
    EXPECT_TRUE(device.updateEffectiveDeck());
    device.setDeckAssignment(9);
    EXPECT_EQ(device.effectiveDeck(), -1);
}

// A stored element the device does not know: a generic device makes it
// (complete), another answers in part; the known ones get their modes.
TEST_F(DeviceData, UnknownElementsAreMadeOrReportedInPart)
{
    const Bytes golden = genericGolden(emptyBindings(t));
    DataDevice generic(&t.manager, false, true);
    EXPECT_EQ(load(generic, golden), 0);
    EXPECT_NE(generic.findElement(DeviceIOControl::Input, u"Knob 1"), nullptr);

    DataDevice fixedElements(&t.manager, false, false);
    DeviceIOControl* knob = fixedElements.element(DeviceIOControl::Input, u"Knob 1", DeviceIOControl::SupportsFaderOrKnob);
    EXPECT_EQ(load(fixedElements, golden), 1);
    EXPECT_EQ(knob->valueMode, 1);
    EXPECT_EQ(fixedElements.findElement(DeviceIOControl::Output, u"Lamp"), nullptr);
}

// Damaged device data is refused whole: nothing of the device changes and
// nothing is read past the damage (a foreign code among the elements, a
// size, count or length beyond its parent, negative ones, no "DDAT").
TEST_F(DeviceData, DamagedDataChangesNothing)
{
    const Bytes good = genericGolden(emptyBindings(t));
    const size_t ddci = find(good, "DDCI");
    const size_t dcdt = find(good, "DCDT");
    const size_t ddpt = find(good, "DDPT");
    const size_t ddic = find(good, "DDIC");
    ASSERT_TRUE(ddci != std::string::npos && dcdt != std::string::npos && ddpt != std::string::npos);
    const struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
    } cases[] = {
        {"not DDAT", [](Bytes& b) { b[0] = 'X'; }},
        {"foreign code among the elements", [&](Bytes& b) { b[dcdt] = 'X'; }},
        {"element count beyond remaining / 4", [&](Bytes& b) { setBe32(b, ddci + 8, 1000); }},
        {"negative element count", [&](Bytes& b) { setBe32(b, ddci + 8, -1); }},
        {"DDAT size past the end", [](Bytes& b) { setBe32(b, 4, int32_t(b.size())); }},
        {"negative DDAT size", [](Bytes& b) { setBe32(b, 4, -8); }},
        {"child size past its parent", [&](Bytes& b) { setBe32(b, ddpt + 4, 0x7FFFFFF0); }},
        {"negative child size", [&](Bytes& b) { setBe32(b, ddpt + 4, -4); }},
        {"string longer than remaining / 2", [&](Bytes& b) { setBe32(b, ddpt + 8, 1 << 29); }},
        {"negative string length", [&](Bytes& b) { setBe32(b, ddic + 8, -2); }},
        {"element name past its entry", [&](Bytes& b) { setBe32(b, dcdt + 8, 200); }},
        {"cut inside the elements", [&](Bytes& b) { b.resize(dcdt + 10); }},
        {"cut inside the header", [](Bytes& b) { b.resize(6); }},
        {"empty", [](Bytes& b) { b.clear(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = good;
        c.damage(bytes);
        DataDevice device(&t.manager, false, true);
        device.setDeckAssignment(DeviceIOBase::DeckC);
        device.setComment(u"mine");
        const std::u16string before = describe(device);
        Reader reader(bytes);
        EXPECT_EQ(device.readDeviceData(1, reader.stream), 2);
        EXPECT_EQ(describe(device), before);
        EXPECT_EQ(reader.stream.position(), 0) << "the stream is where it was";
    }
}

// Bindings that cannot be read make the whole data refused: the elements
// made for it go again.
TEST_F(DeviceData, RefusedBindingsTakeTheMadeElementsBack)
{
    Bytes bindings = emptyBindings(t);
    bindings[0] = 'X';
    DataDevice device(&t.manager, false, true);
    EXPECT_EQ(load(device, genericGolden(bindings)), 2);
    EXPECT_EQ(device.elementCount(), 0u);
}

// The names pieces of the program use elsewhere are one function each:
// clearControls unbinds and deletes every element; index access is by
// direction.
TEST_F(DeviceData, ElementsByDirectionAndCleared)
{
    DataDevice device(&t.manager, false);
    DeviceIOControl* in0 = device.element(DeviceIOControl::Input, u"A", DeviceIOControl::SupportsButton);
    DeviceIOControl* out0 = device.element(DeviceIOControl::Output, u"L", DeviceIOControl::SupportsButton);
    DeviceIOControl* in1 = device.element(DeviceIOControl::Input, u"B", DeviceIOControl::SupportsButton);
    EXPECT_EQ(device.element(DeviceIOControl::Input, 0), in0);
    EXPECT_EQ(device.element(DeviceIOControl::Input, 1), in1);
    EXPECT_EQ(device.element(DeviceIOControl::Output, 0), out0);
    EXPECT_EQ(device.element(DeviceIOControl::Input, 2), nullptr);
    EXPECT_EQ(device.element(DeviceIOControl::Input, -1), nullptr);
    EXPECT_EQ(device.elementCount(DeviceIOControl::Input), 2u);
    ControlAccessor* accessor = device.bridge().addAccessor(DeviceIOControl::Input, kLevel);
    ASSERT_TRUE(device.bridge().bindAccessor(accessor, in0));
    device.clearControls();
    EXPECT_EQ(device.elementCount(), 0u);
    EXPECT_EQ(device.bridge().findElement(accessor), nullptr);
    EXPECT_EQ(device.bridge().accessorCount(), 1u) << "the mapping's entries stay";
}
