/*
 * Exercises the MIDI event records through their fields and accessors: how large a SysEx record is
 * made, how raw bytes divide into id and payload, and what survives growth. A record is created
 * with a payload room, filled by setSysExData or setByte, perhaps grown, then freed. Length and
 * room are checked apart, because a record may hold less than it has space for.
 */
#include "libs/ab/MidiEvent.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Hcy::AB;

TEST(MidiSysExRecord, RecordSizesFollowThePayloadRoom)
{
    // The room is the payload rounded up to four bytes, with four as the least, and size is the
    // room plus 36: 5 gives 8 and 44, 130 gives 132 and 168.
    const struct {
        uint32_t payload, size, room;
    } cases[] = {{0, 40, 4}, {4, 40, 4}, {5, 44, 8}, {8, 44, 8}, {9, 48, 12}, {130, 168, 132}};
    for (const auto& c : cases) {
        SysExRecordPtr r(createEventRecord(c.payload));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->size, c.size) << c.payload;
        EXPECT_EQ(r->capacity(), c.room) << c.payload;
        EXPECT_EQ(r->kind, uint32_t(kMidiSysEx));
        EXPECT_EQ(r->message[0], 0xF0);
        EXPECT_EQ(r->frame, 0);
        EXPECT_EQ(r->port, 0);
        EXPECT_EQ(r->length, 0u);
        EXPECT_EQ(r->time, 0u);
    }
}

TEST(MidiSysExRecord, MessagesSplitIntoManufacturerIdAndPayload)
{
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t room;
        uint8_t id[3];
        std::vector<uint8_t> payload;
    };
    const Case cases[] = {
        {{0xF0, 0x41, 0x10, 0x42, 0xF7}, 16, {0x41, 0, 0}, {0x10, 0x42}},
        {{0xF0, 0x00, 0x20, 0x29, 0x01, 0xF7}, 16, {0x00, 0x20, 0x29}, {0x01}},
        {{0xF0, 0x7E}, 16, {0x7E, 0, 0}, {}},                 // ends after the id
        {{0xF0, 0x00, 0x20}, 16, {0x00, 0x20, 0}, {}},        // ends inside a three-byte id
        {{0xF0, 0x41, 0xF7}, 16, {0x41, 0, 0}, {}},           // payload of only 0xF7
        {{0x10, 0x20, 0x30, 0xF7}, 16, {0, 0, 0}, {0x10, 0x20, 0x30}}, // no 0xF0: all payload
        {{0xF0, 0x41, 1, 2, 3, 4, 5, 0xF7}, 4, {0x41, 0, 0}, {}}, // longer than the room: length 0
    };
    for (const Case& c : cases) {
        SysExRecordPtr r(createEventRecord(c.room));
        r->setSysExData(c.bytes.data(), uint32_t(c.bytes.size()));
        EXPECT_EQ(r->message[1], c.id[0]);
        EXPECT_EQ(r->message[2], c.id[1]);
        EXPECT_EQ(r->message[3], c.id[2]);
        ASSERT_EQ(r->length, c.payload.size());
        EXPECT_EQ(std::vector<uint8_t>(r->payload(), r->payload() + r->length), c.payload);
    }
    // A null source must leave the payload empty even though the count says 3.
    SysExRecordPtr r(createEventRecord(4));
    r->setSysExData(nullptr, 3);
    EXPECT_EQ(r->length, 0u);
}

TEST(MidiSysExRecord, GrowthKeepsHeaderAndPayloadOnlyWhenAsked)
{
    MidiSysExEvent* r = createEventRecord(4);
    r->setByte(0, 0x11);
    // Index 1 is never written; setting index 2 alone raises the length to 3.
    r->setByte(2, 0x55);
    r->frame = 7;
    r->port = 2;
    r->time = 99;
    ASSERT_TRUE(growEventRecord(r, 20, true));
    EXPECT_EQ(r->capacity(), 20u);
    EXPECT_EQ(r->frame, 7);
    EXPECT_EQ(r->port, 2);
    EXPECT_EQ(r->time, 99u);
    EXPECT_EQ(r->length, 3u);
    EXPECT_EQ(r->payload()[0], 0x11);
    EXPECT_EQ(r->payload()[2], 0x55);
    // Without the keep flag the record comes back reset, with length and frame at 0.
    ASSERT_TRUE(growEventRecord(r, 8, false));
    EXPECT_EQ(r->length, 0u);
    EXPECT_EQ(r->frame, 0);
    freeEventRecord(r);
}

TEST(MidiEventRecord, MessageWordAndTempo)
{
    MidiEvent e;
    // The status sits in the lowest byte, so 0x00407F90 unpacks to 0x90, 0x7F, 0x40.
    e.setMessageWord(0x00407F90);
    EXPECT_EQ(e.message[0], 0x90);
    EXPECT_EQ(e.message[1], 0x7F);
    EXPECT_EQ(e.message[2], 0x40);
    EXPECT_EQ(e.messageWord(), 0x00407F90u);
    e.setTempo(126.5f);
    EXPECT_EQ(e.tempo(), 126.5f);
}
