// The stored form of a mapping entry ("CMAD", big-endian as in the
// controller-mapping blob) and the import of old key/value entries.
#include "Base/Controls/ControlAccessor.h"

#include "libs/gp/BinaryStream.h"
#include "tests/Base/Controls/AccessorFixture.h"
#include "tests/Base/Controls/ChunkBytes.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace AccessorTest;
using namespace ChunkTest;
using namespace Hcy::GP;

namespace {

int32_t m(int32_t n) { return ControlAccessorBase::kFirstModifierId + n - 1; }

// The entry of the golden chunk below, set up through the setters.
void configure(ControlAccessor& a)
{
    ASSERT_TRUE(a.setType(AccessorFader, true));
    ASSERT_TRUE(a.trySetInteractionMode(InteractionRelative));
    ASSERT_TRUE(a.setAssignment(2));
    a.setAutoRepeat(true);
    a.setInvert(true);
    a.setSensitivity(2.5f);
    a.setAcceleration(0.25f);
    a.setTargetValue(F(0.5f));
    a.setComment(u"Jog");
    a.setCondition(0, {m(2), 0, 3, 0, 0});
    a.setCondition(1, {kSwitch, -1, 1, 0, 0});
    a.setOutputLow(10);
    a.setOutputHigh(120);
    a.setStepSize(I(ResolutionCoarse));
}

Golden goldenEntry()
{
    Golden g;
    g.id("CMAD").i32(0).i32(3);
    g.i32(AccessorFader).i32(InteractionRelative).i32(2).i32(1).i32(1).i32(0);
    g.f32(2.5f).f32(0.25f).i32(1).floatRecord(0.5f).text(u"Jog");
    g.i32(m(2)).i32(0).i32(3).i32(kSwitch).i32(-1).i32(1);
    g.floatRecord(0.0f).floatRecord(1.0f).i32(10).i32(120).i32(0).i32(1).floatRecord(0.125f);
    return g.close(0);
}

void expectSameSettings(const ControlAccessor& a, const ControlAccessor& b)
{
    EXPECT_EQ(a.type(), b.type());
    EXPECT_EQ(a.mode(), b.mode());
    EXPECT_EQ(a.assignment(), b.assignment());
    EXPECT_EQ(a.autoRepeat(), b.autoRepeat());
    EXPECT_EQ(a.invert(), b.invert());
    EXPECT_EQ(a.takeover(), b.takeover());
    EXPECT_EQ(a.sensitivity(), b.sensitivity());
    EXPECT_EQ(a.acceleration(), b.acceleration());
    EXPECT_EQ(a.hasTargetValue(), b.hasTargetValue());
    EXPECT_EQ(a.targetValue(), b.targetValue());
    EXPECT_EQ(a.comment(), b.comment());
    for (int32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(a.conditionControl(i), b.conditionControl(i));
        EXPECT_EQ(a.conditionChannel(i), b.conditionChannel(i));
        EXPECT_EQ(a.conditionValue(i), b.conditionValue(i));
    }
    EXPECT_EQ(a.sourceRangeLow(), b.sourceRangeLow());
    EXPECT_EQ(a.sourceRangeHigh(), b.sourceRangeHigh());
    EXPECT_EQ(a.outputLow(), b.outputLow());
    EXPECT_EQ(a.outputHigh(), b.outputHigh());
    EXPECT_EQ(a.outputInvert(), b.outputInvert());
    EXPECT_EQ(a.outputBlend(), b.outputBlend());
    EXPECT_EQ(a.stepSize(), b.stepSize());
}

} // namespace

TEST(ControlAccessorChunk, VersionThreeRoundTripsThroughGoldenBytes)
{
    Table t;
    ControlAccessor a(0, t.control(kFader), 1);
    configure(a);
    MemoryStream out;
    out.setByteOrder(ByteOrderBigEndian);
    ASSERT_TRUE(out.memory().allocate(StorageModeReadWrite, 64, 64));
    ASSERT_TRUE(a.writeChunk(out));
    const Bytes golden = goldenEntry().bytes;
    ASSERT_EQ(golden.size(), 130u);
    EXPECT_EQ(written(out), golden);

    Reader in(golden);
    ControlAccessor b(0, t.control(kFader), 2);
    EXPECT_EQ(b.readChunk(in.stream), 0);
    EXPECT_EQ(in.stream.position(), 130);
    expectSameSettings(a, b);

    // The control id beside it, as the list of entries stores it.
    MemoryStream id;
    id.setByteOrder(ByteOrderBigEndian);
    ASSERT_TRUE(id.memory().allocate(StorageModeReadWrite, 8, 8));
    a.writeControlId(id);
    EXPECT_EQ(written(id), Golden().i32(kFader).bytes);
}

TEST(ControlAccessorChunk, OlderVersionsAndLaterFields)
{
    Table t;
    // Version 2: conditions are (modifier index, value); a step follows.
    Golden v2;
    v2.id("CMAD").i32(0).i32(2);
    v2.i32(AccessorButton).i32(InteractionInc).i32(1).i32(0).i32(0).i32(0);
    v2.f32(5.0f).f32(0.0f).i32(0).intRecord(0).text(u"");
    v2.i32(0).i32(4).i32(7).i32(2);
    v2.intRecord(0).intRecord(3).i32(0).i32(127).i32(0).i32(1).intRecord(2);
    v2.close(0);
    Reader in2(v2.bytes);
    ControlAccessor a(0, t.control(kList), 1);
    EXPECT_EQ(a.readChunk(in2.stream), 0);
    EXPECT_EQ(a.mode(), InteractionInc);
    EXPECT_EQ(a.assignment(), 1);
    EXPECT_EQ(a.conditionControl(0), m(1));
    EXPECT_EQ(a.conditionValue(0), 4);
    EXPECT_EQ(a.conditionChannel(0), 0);
    EXPECT_EQ(a.conditionControl(1), m(8));
    EXPECT_EQ(a.conditionValue(1), 2);
    EXPECT_EQ(a.stepSize(), I(2));
    EXPECT_FALSE(a.hasTargetValue());

    // Version 1: no step size; a later writer's extra fields are skipped by
    // the chunk's size.
    Golden v1;
    v1.id("CMAD").i32(0).i32(1);
    v1.i32(AccessorFader).i32(InteractionDirect).i32(0).i32(0).i32(0).i32(1);
    v1.f32(5.0f).f32(0.0f).i32(0).floatRecord(0.0f).text(u"x");
    v1.i32(-1).i32(0).i32(2).i32(5);
    v1.floatRecord(0.0f).floatRecord(1.0f).i32(0).i32(127).i32(1).i32(1);
    v1.i32(0x12345678).f32(9.0f); // not known to this reader
    v1.close(0);
    v1.i32(0x5A5A5A5A);           // what follows the chunk
    Reader in1(v1.bytes);
    ControlAccessor b(0, t.control(kFader), 1);
    EXPECT_EQ(b.readChunk(in1.stream), 0);
    EXPECT_TRUE(b.takeover());
    EXPECT_TRUE(b.outputInvert());
    EXPECT_EQ(b.conditionControl(0), 0);
    EXPECT_EQ(b.conditionControl(1), m(3));
    EXPECT_EQ(b.conditionValue(1), 5);
    EXPECT_EQ(b.stepSize(), F(1.0f / 16.0f)); // the default stays
    EXPECT_EQ(in1.stream.readInt32(), 0x5A5A5A5A);
}

TEST(ControlAccessorChunk, ResultsOfRefusedAndUnreadableChunks)
{
    Table t;
    auto chunkWith = [](int32_t version, int32_t assignment, int32_t targetType) {
        Golden g;
        g.id("CMAD").i32(0).i32(version);
        g.i32(AccessorFader).i32(InteractionDirect).i32(assignment).i32(0).i32(0).i32(0);
        g.f32(5.0f).f32(0.0f).i32(1).i32(targetType);
        if (targetType >= -1 && targetType <= 2) g.i32(0);
        g.text(u"");
        g.i32(0).i32(0).i32(0).i32(0).i32(0).i32(0);
        g.floatRecord(0.0f).floatRecord(1.0f).i32(0).i32(127).i32(0).i32(1).floatRecord(0.25f);
        return g.close(0).bytes;
    };
    {
        SCOPED_TRACE("a version above 3");
        Reader in(chunkWith(4, 0, 2));
        ControlAccessor a(0, t.control(kFader), 1);
        EXPECT_EQ(a.readChunk(in.stream), 2);
        EXPECT_EQ(a.type(), AccessorFader);
        EXPECT_EQ(a.stepSize(), F(1.0f / 16.0f));
    }
    {
        SCOPED_TRACE("another chunk");
        Bytes bytes = chunkWith(3, 0, 2);
        bytes[3] = 'X';
        Reader in(bytes);
        ControlAccessor a(0, t.control(kFader), 1);
        EXPECT_EQ(a.readChunk(in.stream), 2);
    }
    {
        SCOPED_TRACE("a refused assignment");
        Reader in(chunkWith(3, 4, 2));
        ControlAccessor a(0, t.control(kFader), 1);
        a.setAssignment(3);
        EXPECT_EQ(a.readChunk(in.stream), 1);
        EXPECT_EQ(a.assignment(), 3);
        EXPECT_EQ(a.stepSize(), F(0.25f)); // everything else was read
    }
    {
        SCOPED_TRACE("a value record of an unknown type (written without payload)");
        Reader in(chunkWith(3, 0, 7));
        ControlAccessor a(0, t.control(kFader), 1);
        EXPECT_EQ(a.readChunk(in.stream), 1);
        EXPECT_FALSE(a.hasTargetValue());
        EXPECT_EQ(a.stepSize(), F(0.25f)); // the fields after it are in step
    }
    {
        SCOPED_TRACE("a value record that is not set");
        Reader in(chunkWith(3, 0, -1));
        ControlAccessor a(0, t.control(kFader), 1);
        EXPECT_EQ(a.readChunk(in.stream), 0);
        EXPECT_TRUE(a.hasTargetValue());
        EXPECT_EQ(a.targetValue().type, ControlValue::None);
    }
}

// A stored sensitivity or acceleration that was NaN, infinite or far out
// of range was taken as it was, and the first encoder touch drove the
// control to one end. Such a field is refused like a bad assignment: the
// entry keeps its value and the read reports 1; the rest is read.
TEST(ControlAccessorChunk, StoredSensitivityAndAccelerationOutsideTheirRangeAreRefused)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* what;
        float sensitivity, acceleration;
        int32_t result;
        float keptSensitivity, keptAcceleration;
    } cases[] = {
        {"in range", 2.5f, 0.25f, 0, 2.5f, 0.25f},
        {"the ends", 32.0f, 1.0f, 0, 32.0f, 1.0f},
        {"zero", 0.0f, 0.0f, 0, 0.0f, 0.0f},
        {"NaN sensitivity", nan, 0.25f, 1, 5.0f, 0.25f},
        {"infinite sensitivity", inf, 0.25f, 1, 5.0f, 0.25f},
        {"negative sensitivity", -1.0f, 0.25f, 1, 5.0f, 0.25f},
        {"sensitivity above 32", 33.0f, 0.25f, 1, 5.0f, 0.25f},
        {"huge sensitivity", 1e30f, 0.25f, 1, 5.0f, 0.25f},
        {"NaN acceleration", 2.5f, nan, 1, 2.5f, 0.0f},
        {"infinite acceleration", 2.5f, -inf, 1, 2.5f, 0.0f},
        {"acceleration above 1", 2.5f, 1000.0f, 1, 2.5f, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Table t;
        Golden g;
        g.id("CMAD").i32(0).i32(3);
        g.i32(AccessorEncoder).i32(InteractionRelative).i32(0).i32(0).i32(0).i32(0);
        g.f32(c.sensitivity).f32(c.acceleration).i32(0).floatRecord(0.0f).text(u"");
        g.i32(0).i32(0).i32(0).i32(0).i32(0).i32(0);
        g.floatRecord(0.0f).floatRecord(1.0f).i32(0).i32(127).i32(0).i32(1).floatRecord(0.25f);
        Reader in(g.close(0).bytes);
        ControlAccessor a(0, t.control(kFader), 1);
        EXPECT_EQ(a.readChunk(in.stream), c.result);
        EXPECT_EQ(a.sensitivity(), c.keptSensitivity);
        EXPECT_EQ(a.acceleration(), c.keptAcceleration);
        EXPECT_EQ(a.stepSize(), F(0.25f)); // the fields after them are read

        // With a refused field one encoder step up moves the control a
        // little, never to its end. (At the far ends of the range a step is
        // meant to be large.)
        if (c.keptSensitivity > 5.0f || c.keptAcceleration > 0.25f) continue;
        ASSERT_EQ(a.mode(), InteractionRelative);
        t.set(kFader, F(0.25f));
        Element{0.0f, 127.0f, 1, 1}.send(a, 1.0f, t.modifiers.data());
        const float after = t.value(kFader).payload.f;
        EXPECT_GT(after, 0.25f);
        EXPECT_LT(after, 0.5f);
    }

    // The old key/value form: percent values, refused the same way.
    const struct {
        const char16_t* text;
        int32_t result;
        float sensitivity, acceleration;
    } legacy[] = {
        {u"SENSITIVITY 250 ACCELERATION 25", 0, 2.5f, 0.25f},
        {u"SENSITIVITY 1e30", 1, 5.0f, 0.0f},
        {u"SENSITIVITY -100", 1, 5.0f, 0.0f},
        {u"ACCELERATION 100000", 1, 5.0f, 0.0f},
    };
    for (const auto& c : legacy) {
        SCOPED_TRACE(toUtf8(c.text));
        Table t;
        ControlAccessor a(0, t.control(kFader), 1);
        LegacyFields fields;
        readLegacyFields(c.text, fields);
        EXPECT_EQ(a.importLegacyFields(fields, true), c.result);
        EXPECT_EQ(a.sensitivity(), c.sensitivity);
        EXPECT_EQ(a.acceleration(), c.acceleration);
    }
}

// Every size and count of a chunk is held to what its enclosing payload
// holds: a chunk larger than its parent is not read, and a field that
// does not fit in the chunk is never read from the bytes after it.
TEST(ControlAccessorChunk, SizesAndCountsAreBoundedByTheEnclosingPayload)
{
    Table t;
    {
        SCOPED_TRACE("a chunk larger than the data");
        Bytes bytes = goldenEntry().bytes;
        bytes[7] = uint8_t(bytes[7] + 1);
        Reader in(bytes);
        ControlAccessor a(0, t.control(kFader), 1);
        EXPECT_EQ(a.readChunk(in.stream), 2);
        EXPECT_EQ(a.comment(), u"");
    }
    {
        SCOPED_TRACE("a chunk larger than its parent");
        Reader in(goldenEntry().bytes);
        ControlAccessor a(0, t.control(kFader), 1);
        EXPECT_EQ(a.readChunk(in.stream, 100), 2);
    }
    {
        SCOPED_TRACE("a comment count beyond the chunk");
        Golden g;
        g.id("CMAD").i32(0).i32(3);
        g.i32(AccessorFader).i32(InteractionDirect).i32(1).i32(0).i32(0).i32(0);
        g.f32(3.0f).f32(0.0f).i32(0).floatRecord(0.0f);
        g.i32(0x7FFFFFF0); // the comment's count
        g.close(0);
        // The next chunk's bytes must not be taken as the comment.
        Golden next;
        next.id("CMAD").i32(0).i32(3);
        for (int i = 0; i < 40; ++i) next.i32(0x00410041);
        g.bytes.insert(g.bytes.end(), next.bytes.begin(), next.bytes.end());
        const size_t end = g.bytes.size() - next.bytes.size();
        Reader in(g.bytes);
        ControlAccessor a(0, t.control(kFader), 1);
        TestSupport::AllocationCounter counter;
        EXPECT_EQ(a.readChunk(in.stream), 1);
        EXPECT_LT(counter.bytes(), 4096u);
        EXPECT_EQ(a.sensitivity(), 3.0f); // what came before was read
        EXPECT_EQ(a.assignment(), 1);
        EXPECT_EQ(a.comment(), u"");
        EXPECT_EQ(a.outputHigh(), 127);
        EXPECT_EQ(in.stream.position(), int64_t(end));
    }
    {
        SCOPED_TRACE("a chunk cut after its type");
        Golden g;
        g.id("CMAD").i32(0).i32(3).i32(AccessorEncoder).i32(InteractionRelative);
        g.close(0);
        g.i32(2).i32(77); // the bytes after the chunk look like an assignment
        Reader in(g.bytes);
        ControlAccessor a(0, t.control(kFader), 1);
        EXPECT_EQ(a.readChunk(in.stream), 1);
        EXPECT_EQ(a.type(), AccessorEncoder);
        EXPECT_EQ(a.assignment(), 0);
        EXPECT_EQ(in.stream.readInt32(), 2);
    }
    {
        SCOPED_TRACE("a chunk too small for a version");
        Golden g;
        g.id("CMAD").i32(2).bytes.push_back(0);
        g.bytes.push_back(3);
        Reader in(g.bytes);
        ControlAccessor a(0, t.control(kFader), 1);
        EXPECT_EQ(a.readChunk(in.stream), 2);
    }
}

// ---- the old key/value format ---------------------------------------------------------------

TEST(ControlAccessorLegacy, FieldsAreWordPairs)
{
    LegacyFields fields;
    readLegacyFields(u"  TYPE 4\tMODE 3\n CHANNEL 1 TYPE 5 COMMENT a\\wb  TRAILING", fields);
    EXPECT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields[u"TYPE"], u"5"); // a later pair replaces an earlier one
    EXPECT_EQ(fields[u"MODE"], u"3");
    EXPECT_EQ(fields[u"CHANNEL"], u"1");
    EXPECT_EQ(fields[u"COMMENT"], u"a\\wb");
    EXPECT_EQ(fields.count(u"TRAILING"), 0u);
}

TEST(ControlAccessorLegacy, TypeAndModeFromTheOldNumbers)
{
    const struct {
        const char16_t* text;
        int32_t type, mode;
    } cases[] = {
        {u"TYPE 1", AccessorButton, InteractionTrigger},
        {u"TYPE 3", AccessorButton, InteractionToggle},
        {u"TYPE 5 MODE 0", AccessorButton, InteractionInc},
        {u"TYPE 6 MODE 9", AccessorButton, InteractionDec},
        {u"TYPE 7", AccessorButton, InteractionReset},
        {u"TYPE 2", AccessorButton, InteractionHold},
        {u"TYPE 4 MODE 1", AccessorFader, InteractionDirect},
        {u"TYPE 4 MODE 2", AccessorFader, InteractionRelative},
        {u"TYPE 4 MODE 3", AccessorEncoder, InteractionRelative},
        {u"TYPE 4 MODE 6", AccessorEncoder, InteractionRelative},
        {u"TYPE 4", AccessorButton, InteractionDirect},
        {u"TYPE 128 MODE 128", AccessorLED, InteractionOutput},
        {u"TYPE 99", AccessorButton, InteractionDirect}, // the mode stays
        {u"MODE 3", AccessorButton, InteractionDirect},  // MODE only counts with TYPE
    };
    Table t;
    for (const auto& c : cases) {
        ControlAccessor a(0, t.control(kFader), 1);
        LegacyFields fields;
        readLegacyFields(c.text, fields);
        EXPECT_EQ(a.importLegacyFields(fields, false), 0) << toUtf8(c.text);
        EXPECT_EQ(a.type(), c.type) << toUtf8(c.text);
        EXPECT_EQ(a.mode(), c.mode) << toUtf8(c.text);
    }
    // Keeping the type: a MIDI entry stays a fader without TYPE.
    ControlAccessor kept(0, t.control(kFader), 1);
    LegacyFields none;
    kept.importLegacyFields(none, true);
    EXPECT_EQ(kept.type(), AccessorFader);
}

TEST(ControlAccessorLegacy, SettingsConditionsAndTargetValue)
{
    Table t;
    LegacyFields fields;
    readLegacyFields(u"TYPE 5 AUTO_REPEAT 1 INVERT 1 TAKEOVER 1 SENSITIVITY 250 ACCELERATION 50 "
                     u"SRC_RANGE_LO 2 SRC_RANGE_HI 8 DST_RANGE_LO 5 DST_RANGE_HI 90 DST_INVERT 1 DST_BLEND 0 "
                     u"STEPSIZE 3 COMMENT Shift\\wand\\wpush\\b\\bw "
                     u"CTRLMOD 0 CTRLMOD_VALUE 1 CTRLMOD2 1 CTRLMOD2_VALUE 4 MODIFIER 2 MODIFIER_VALUE 3 "
                     u"HASTARGETVAL 1 TARGETTYPE 1 TARGETVAL 7 CHANNEL 0",
                     fields);
    ControlAccessor a(0, t.control(kLevel), 1);
    EXPECT_EQ(a.importLegacyFields(fields, false), 0);
    EXPECT_EQ(a.mode(), InteractionInc);
    EXPECT_TRUE(a.autoRepeat());
    EXPECT_TRUE(a.invert());
    EXPECT_TRUE(a.takeover());
    EXPECT_FLOAT_EQ(a.sensitivity(), 2.5f);
    EXPECT_FLOAT_EQ(a.acceleration(), 0.5f);
    EXPECT_EQ(a.sourceRangeLow(), I(2));
    EXPECT_EQ(a.sourceRangeHigh(), I(8));
    EXPECT_EQ(a.outputLow(), 5);
    EXPECT_EQ(a.outputHigh(), 90);
    EXPECT_TRUE(a.outputInvert());
    EXPECT_FALSE(a.outputBlend());
    EXPECT_EQ(a.stepSize(), I(3));
    // \w is a space, then \b a backslash: "\b" + "w" stays "\w".
    EXPECT_EQ(toUtf8(a.comment()), "Shift and push\\\\w");
    // MODIFIER wins over CTRLMOD; the second condition keeps CTRLMOD2.
    EXPECT_EQ(a.conditionControl(0), m(3));
    EXPECT_EQ(a.conditionValue(0), 3);
    EXPECT_EQ(a.conditionControl(1), m(2));
    EXPECT_EQ(a.conditionValue(1), 4);
    EXPECT_TRUE(a.hasTargetValue());
    EXPECT_EQ(a.targetValue(), I(7));

    // Float controls read their ranges and steps as floats; a missing
    // target type drops the target value; no modifier keys clear both.
    LegacyFields floats;
    readLegacyFields(u"SRC_RANGE_LO 0.25 SRC_RANGE_HI 0.75 STEPSIZE 0.5 HASTARGETVAL 1 TARGETVAL 1 "
                     u"SENSITIVITY x INVERT 2",
                     floats);
    ControlAccessor b(0, t.control(kFader), 1);
    b.setCondition(0, {m(1), 0, 1, 0, 0});
    EXPECT_EQ(b.importLegacyFields(floats, true), 0);
    EXPECT_EQ(b.sourceRangeLow(), F(0.25f));
    EXPECT_EQ(b.sourceRangeHigh(), F(0.75f));
    EXPECT_EQ(b.stepSize(), F(0.5f));
    EXPECT_FALSE(b.hasTargetValue());
    EXPECT_EQ(b.sensitivity(), 5.0f); // not a number: left as it was
    EXPECT_FALSE(b.invert());
    EXPECT_EQ(b.conditionControl(0), 0);
    EXPECT_EQ(b.conditionControl(1), 0);

    LegacyFields floatTarget;
    readLegacyFields(u"HASTARGETVAL 1 TARGETTYPE 2 TARGETVAL 0.75", floatTarget);
    ControlAccessor c(0, t.control(kFader), 1);
    c.importLegacyFields(floatTarget, true);
    EXPECT_EQ(c.targetValue(), F(0.75f));

    // A bool control skips the source ranges.
    Control* flag = t.manager.addControl(1, u"Flag", 300, 1, 2, ControlValue::fromBool(false),
                                         ControlValue::fromBool(true), ControlValue::fromBool(false));
    ControlAccessor d(0, flag, 1);
    LegacyFields ranges;
    readLegacyFields(u"SRC_RANGE_LO 1 SRC_RANGE_HI 1", ranges);
    d.importLegacyFields(ranges, true);
    EXPECT_EQ(d.sourceRangeLow(), ControlValue::fromBool(false));
}

// A channel the control does not have is refused like any assignment: the
// entry keeps its old one and the import reports 1.
TEST(ControlAccessorLegacy, OutOfRangeChannelGoesThroughSetAssignment)
{
    Table t;
    const struct {
        const char16_t* text;
        int32_t result, assignment;
    } cases[] = {
        {u"CHANNEL 3", 0, 3},
        {u"CHANNEL -1", 0, -1},
        {u"CHANNEL 4", 1, 0},
        {u"CHANNEL 40000", 1, 0},
        {u"CHANNEL -7", 1, 0},
    };
    for (const auto& c : cases) {
        ControlAccessor a(0, t.control(kFader), 1);
        LegacyFields fields;
        readLegacyFields(c.text, fields);
        EXPECT_EQ(a.importLegacyFields(fields, true), c.result) << toUtf8(c.text);
        EXPECT_EQ(a.assignment(), c.assignment) << toUtf8(c.text);
    }
}
