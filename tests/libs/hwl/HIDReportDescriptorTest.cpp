// The report lengths a descriptor declares, as the controllers' code reads
// them: the longest report of a direction plus the report-id byte, whether
// or not the device numbers its reports; and descriptors that cannot be
// trusted refused.
#include "libs/hwl/HIDReportDescriptor.h"

#include "tests/libs/hwl/HidDescriptors.h"

#include <gtest/gtest.h>

#include <string>

using Hcy::HWL::HIDReportDescriptor;
using namespace HidDescriptors;

namespace {

// Builds small descriptors item by item, parses each with a fresh HIDReportDescriptor and compares
// the lengths it gives. Every builder covers one parser rule: nesting, long items, wide usages, or
// saved global state. Expected lengths are the bits of a report's main items added up, rounded up
// to bytes, plus one for the id. The refused descriptors are mostly valid ones with a single
// defect, or a single item that has no partner.
Bytes nested(int depth)
{
    Bytes b;
    usagePage(b, 0x0C);
    for (int i = 0; i < depth; ++i) collection(b);
    reportSize(b, 4);
    reportCount(b, 3); // 12 bits: two bytes
    input(b);
    for (int i = 0; i < depth; ++i) endCollection(b);
    return b;
}

Bytes withLongItems()
{
    Bytes b = unnumbered();
    // A long item of 4 data bytes between the items, and one of none.
    const Bytes longItem = {0xFE, 4, 0x10, 0xAA, 0xBB, 0xCC, 0xDD};
    // Offset 4 is an item boundary: the usage page and the usage before it take two bytes each.
    // Inserted elsewhere, the long item could split a short one.
    b.insert(b.begin() + 4, longItem.begin(), longItem.end());
    b.insert(b.end(), {0xFE, 0, 0x11});
    return b;
}

Bytes wideUsages()
{
    Bytes b;
    usagePage(b, 0xFF01);
    usage(b, 0x1234);
    collection(b);
    usage(b, 0x4321);
    // 3 fields of 16 bits are 6 bytes, so the input length is 7. The feature item repeats the same
    // size but counts for neither direction, which leaves the output length 0.
    reportSize(b, 16);
    reportCount(b, 3);
    input(b);
    feature(b);
    endCollection(b);
    return b;
}

Bytes pushedState()
{
    Bytes b;
    reportSize(b, 8);
    reportCount(b, 2);
    item(b, 1, 10, 0, 0); // push
    reportSize(b, 16);
    reportCount(b, 4);
    output(b); // 8 bytes
    // The pop brings back size 8 and count 2, so the second output adds 2 bytes to the 8 before
    // it: 10 and the id byte give 11. The input after it has 2 bytes and gives 3.
    item(b, 1, 11, 0, 0); // pop: 2 x 8 bits again
    output(b);
    input(b);
    return b;
}

} // namespace

TEST(HIDReportDescriptor, LengthsCountTheReportIdByteWhetherOrNotReportsAreNumbered)
{
    struct Case {
        const char* name;
        Bytes descriptor;
        bool ids;
        uint32_t inputLength, outputLength;
    };
    // For the numbered device, report 1 has 16 + 48 + 0 bits, or 8 bytes, and report 2 has 3. The
    // longer one decides, giving 9, while the output's 12 bytes give 13.
    const Case cases[] = {
        {"no report ids", unnumbered(), false, 7, 3},
        {"ids 1 and 2 of different lengths", numbered(), true, 9, 13},
        {"16-bit usages, input and feature", wideUsages(), false, 7, 0},
        {"long items skipped", withLongItems(), false, 7, 3},
        {"a collection nesting 8 deep", nested(8), false, 3, 0},
        {"push and pop", pushedState(), false, 3, 11},
        {"empty", Bytes{}, false, 0, 0},
    };
    for (const Case& c : cases) {
        HIDReportDescriptor d;
        ASSERT_TRUE(d.parse(c.descriptor.data(), c.descriptor.size())) << c.name;
        EXPECT_EQ(d.usesReportIds(), c.ids) << c.name;
        EXPECT_EQ(d.inputReportLength(), c.inputLength) << c.name;
        EXPECT_EQ(d.outputReportLength(), c.outputLength) << c.name;
    }
    HIDReportDescriptor d;
    const Bytes b = numbered();
    ASSERT_TRUE(d.parse(b.data(), b.size()));
    // The payload leaves out the id byte, so report 1 gives 8 here although the input length is 9.
    EXPECT_EQ(d.payloadBytes(HIDReportDescriptor::Input, 1), 8u);
    EXPECT_EQ(d.payloadBytes(HIDReportDescriptor::Input, 2), 3u);
    EXPECT_TRUE(d.hasReport(HIDReportDescriptor::Output, 1));
    EXPECT_FALSE(d.hasReport(HIDReportDescriptor::Input, 3));
    EXPECT_FALSE(d.hasReport(HIDReportDescriptor::Input, 0));
}

TEST(HIDReportDescriptor, DescriptorsThatCannotBeTrustedAreRefused)
{
    struct Case {
        const char* name;
        Bytes descriptor;
    };
    // The cut items follow a complete descriptor that already declared 6 input and 2 output bytes.
    // The zero lengths checked below therefore show that a refusal discards what was parsed before
    // it.
    Bytes cutItem = unnumbered();
    cutItem.push_back(0x95); // Report Count announcing one data byte
    Bytes cutLong = unnumbered();
    cutLong.insert(cutLong.end(), {0xFE, 200, 0x10, 1, 2, 3});
    Bytes cutLongHeader = unnumbered();
    cutLongHeader.insert(cutLongHeader.end(), {0xFE, 2});
    Bytes id0, id256, id65535, popEmpty, underflow, tooLarge, tooDeep = nested(HIDReportDescriptor::kMaxCollectionDepth + 1);
    reportId(id0, 0);
    // Ids above 255 are written with item() and two data bytes, since reportId() keeps one byte
    // and would turn 256 into 0.
    item(id256, 1, 8, 256, 2);
    item(id65535, 1, 8, 65535, 2);
    item(popEmpty, 1, 11, 0, 0);
    endCollection(underflow);
    reportSize(tooLarge, 32);
    // 32 bits times 0x100000 is 33554432 bits. The count needs four data bytes: reportCount()
    // writes at most two, which would leave 0 of this value.
    item(tooLarge, 1, 9, 0x100000, 4);
    input(tooLarge);
    Bytes tooManyPushes;
    // The loop includes the limit itself, so it makes one push more than is allowed.
    for (int i = 0; i <= HIDReportDescriptor::kMaxPushDepth; ++i) item(tooManyPushes, 1, 10, 0, 0);
    const Case cases[] = {
        {"a short item cut short", cutItem},
        {"a long item's length past the end", cutLong},
        {"a long item's header cut short", cutLongHeader},
        {"report id 0", id0},
        {"report id 256", id256},
        {"report id 65535", id65535},
        {"pop without push", popEmpty},
        {"end of a collection never opened", underflow},
        {"a report larger than any", tooLarge},
        {"collections nesting past the limit", tooDeep},
        {"pushes past the limit", tooManyPushes},
    };
    for (const Case& c : cases) {
        HIDReportDescriptor d;
        EXPECT_FALSE(d.parse(c.descriptor.data(), c.descriptor.size())) << c.name;
        EXPECT_EQ(d.inputReportLength(), 0u) << c.name;
        EXPECT_EQ(d.outputReportLength(), 0u) << c.name;
    }
    // Sizes without usages or usage pages are only sizes.
    Bytes bare;
    bytesOf(bare, 5, input);
    HIDReportDescriptor d;
    EXPECT_TRUE(d.parse(bare.data(), bare.size()));
    EXPECT_EQ(d.inputReportLength(), 6u);
}
