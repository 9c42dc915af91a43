// Damaged and crafted device data ("DDAT" with element descriptions and a
// mapping), read by a device holding a mapping of its own: every read ends
// (no over-read, no huge allocation, no backwards seek), and a refused read
// changes nothing of the device. Run under the sanitizers.
#include "Base/DeviceIO/DeviceIOBase.h"

#include "Base/DeviceIO/DeviceIOControl.h"
#include "Base/DeviceIO/DeviceIOControlBridge.h"
#include "tests/Base/Controls/AccessorFixture.h"
#include "tests/Base/DeviceIO/DeviceDataFixture.h"
#include "tests/support/MutationSeries.h"

#include <gtest/gtest.h>

#include <random>

using namespace AccessorTest;
using namespace DeviceDataTest;

namespace {

// A generic device's data with a comment, ports, four elements with their
// modes and accessors bound to three of them.
Bytes authored(Table& t)
{
    DataDevice device(&t.manager, false, true);
    device.setDeckAssignment(DeviceIOBase::DeckB);
    device.setComment(u"Booth controller");
    // The elements as the device makes them for stored names.
    const int32_t types = DeviceIOControl::SupportsButton | DeviceIOControl::SupportsFaderOrKnob |
                          DeviceIOControl::SupportsEncoder;
    DeviceIOControl* fader = device.element(DeviceIOControl::Input, u"CC 7", types);
    DeviceIOControl* button = device.element(DeviceIOControl::Input, u"Note C3", types);
    device.element(DeviceIOControl::Input, u"Encoder", types)->valueMode = 0;
    DeviceIOControl* lamp = device.element(DeviceIOControl::Output, u"Lamp", types);
    EXPECT_TRUE(device.bridge().bindAccessor(device.bridge().addAccessor(DeviceIOControl::Input, kFader), fader));
    EXPECT_TRUE(device.bridge().bindAccessor(device.bridge().addAccessor(DeviceIOControl::Input, kSwitch), button));
    EXPECT_TRUE(device.bridge().bindAccessor(device.bridge().addAccessor(DeviceIOControl::Output, kLamp), lamp));
    return save(device);
}

} // namespace

TEST(DeviceIODeviceDataMutation, DamagedDeviceDataReadsSafely)
{
    Table t;
    // Mappable controls are those of a category.
    for (int32_t id : {kFader, kLevel, kSwitch, kLamp}) t.manager.addToCategory(u"Test", id);
    const Bytes original = authored(t);
    {
        DataDevice device(&t.manager, false, true);
        ASSERT_EQ(load(device, original), 0);
        ASSERT_EQ(device.bridge().bindingCount(), 3u);
        // The bindings' order in the data is the mapping's own; what they
        // say reads back the same.
        DataDevice again(&t.manager, false, true);
        ASSERT_EQ(load(again, save(device)), 0);
        ASSERT_EQ(describe(again), describe(device));
    }
    struct Fixture {
        std::string bytes;
        std::string name;
    };
    const std::vector<Fixture> files = {{std::string(original.begin(), original.end()), "generic device"}};
    const uint32_t seed = MutationSeries::seed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    int32_t partly = 0;
    MutationSeries::runSeries(
        files, rng, MutationSeries::count(1500), 20, 10,
        [](const Fixture&, std::string& bytes, std::mt19937& r) {
            for (uint32_t edits = 1 + r() % 2; edits > 0; --edits) {
                if (r() % 2 && bytes.size() >= 8)
                    MutationSeries::changeWord(bytes, (r() % (bytes.size() / 4)) * 4, true, r);
                else
                    MutationSeries::mutateAnywhere(bytes, r);
            }
        },
        [&](const std::string& text, int32_t) {
            MutationSeries::dumpForHunt(text);
            DataDevice device(&t.manager, false, true);
            device.element(DeviceIOControl::Input, u"Mine", DeviceIOControl::SupportsButton);
            device.bridge().bindAccessor(device.bridge().addAccessor(DeviceIOControl::Input, kLevel),
                                         device.findElement(DeviceIOControl::Input, u"Mine"));
            device.setDeckAssignment(DeviceIOBase::DeckD);
            device.setComment(u"mine");
            const std::u16string before = describe(device);
            const int32_t result = load(device, Bytes(text.begin(), text.end()));
            EXPECT_TRUE(result >= 0 && result <= 2) << result;
            if (result == 2) {
                EXPECT_EQ(describe(device), before) << "a refused read changes nothing";
                return false;
            }
            partly += result == 1 ? 1 : 0;
            // What was read is written again as it stands.
            ChunkTest::Writer w;
            EXPECT_TRUE(device.writeDeviceData(w.stream));
            return true;
        });
    std::printf("device data read in part %d times\n", partly);
}
