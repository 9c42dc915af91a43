// The accessor managers and their "CMAS" list chunk (big-endian, as in the
// controller-mapping blob).
#include "Base/Controls/ControlAccessorManager.h"

#include "Base/Controls/ControlAccessorScratch.h"
#include "Base/Controls/MappedControl.h"
#include "tests/Base/Controls/AccessorFixture.h"
#include "tests/Base/Controls/ChunkBytes.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace AccessorTest;
using namespace ChunkTest;

namespace ManagerTest {

// The table with its mappable controls listed, as the application lists them.
struct ListedTable : Table {
    ListedTable()
    {
        for (int32_t id : {kFader, kLevel, kSwitch, kList, kScratchA, kScratchB})
            manager.addToCategory(u"Test", id);
    }
};

// The bytes of one accessor's entry chunk.
Bytes entryOf(ControlAccessor& a)
{
    Writer w;
    a.writeChunk(w.stream);
    return w.bytes();
}

// A "CMAI" record around an entry.
Golden& record(Golden& g, int32_t serial, int32_t isOutput, int32_t controlId, const Bytes& entry)
{
    const size_t at = g.bytes.size();
    g.id("CMAI").i32(0).i32(serial).i32(isOutput).i32(controlId);
    g.bytes.insert(g.bytes.end(), entry.begin(), entry.end());
    return g.close(at);
}

int32_t readAll(ControlAccessorManager& m, const Bytes& bytes, std::vector<ControlAccessorBase*>* read = nullptr)
{
    Reader r(bytes);
    const int32_t result = m.readAccessors(r.stream, -1, read);
    EXPECT_EQ(r.stream.position(), int64_t(bytes.size()));
    return result;
}

// Three accessors, the filter rejects one: a count of 2 and two records,
// every size the bytes after its size field.
TEST(AccessorList, WriteFilterAndSizes)
{
    ListedTable t;
    ControlAccessorManager m(&t.manager);
    ControlAccessor* a = m.addNewAccessor(0, kFader);
    ControlAccessor* b = m.addNewAccessor(1, kLevel);
    ControlAccessor* c = m.addNewAccessor(0, kSwitch);
    ASSERT_TRUE(a && b && c);
    m.setWriteFilter([b](const ControlAccessorBase* x) { return x != b; });
    Writer w;
    std::vector<const ControlAccessorBase*> written;
    ASSERT_TRUE(m.writeAccessors(w.stream, &written));
    EXPECT_EQ(written, (std::vector<const ControlAccessorBase*>{a, c}));
    const Bytes bytes = w.bytes();
    ASSERT_GE(bytes.size(), 12u);
    EXPECT_EQ(be32(bytes, 0), Hcy::GP::makeChunkId("CMAS"));
    EXPECT_EQ(be32(bytes, 4), int32_t(bytes.size() - 8));
    EXPECT_EQ(be32(bytes, 8), 2);
    size_t at = 12;
    for (ControlAccessor* x : {a, c}) {
        EXPECT_EQ(be32(bytes, at), Hcy::GP::makeChunkId("CMAI"));
        const int32_t size = be32(bytes, at + 4);
        EXPECT_EQ(be32(bytes, at + 8), x->serial());
        EXPECT_EQ(be32(bytes, at + 12), x->isOutput());
        EXPECT_EQ(be32(bytes, at + 16), x->boundControl()->id());
        EXPECT_EQ(size, int32_t(12 + entryOf(*x).size()));
        at += 8 + size_t(size);
    }
    EXPECT_EQ(at, bytes.size());
    m.clearAccessors();
}

// What is written reads back: same serials, controls, directions, settings.
TEST(AccessorList, RoundTrip)
{
    ListedTable t;
    ControlAccessorManager m(&t.manager);
    ControlAccessor* a = m.addAccessor(0, kFader, 4);
    a->setAssignment(2);
    a->setSensitivity(3.5f);
    m.addAccessor(1, kList, 9)->setOutputHigh(64);
    Writer w;
    ASSERT_TRUE(m.writeAccessors(w.stream));
    ControlAccessorManager back(&t.manager);
    EXPECT_EQ(readAll(back, w.bytes()), 0);
    ASSERT_EQ(back.accessorCount(), 2u);
    auto* r0 = static_cast<ControlAccessor*>(back.accessors()[0]);
    auto* r1 = static_cast<ControlAccessor*>(back.accessors()[1]);
    EXPECT_EQ(r0->serial(), 4);
    EXPECT_EQ(r0->assignment(), 2);
    EXPECT_EQ(r0->sensitivity(), 3.5f);
    EXPECT_EQ(r1->boundControl()->id(), kList);
    EXPECT_EQ(r1->isOutput(), 1);
    EXPECT_EQ(r1->outputHigh(), 64);
    EXPECT_EQ(back.serialCounter(), 10);
    m.clearAccessors();
    back.clearAccessors();
}

// A count larger than the records stops at the end of the payload; a chunk
// of another id among the records is skipped by its size.
TEST(AccessorList, CountAndUnknownChunksAreBoundedByThePayload)
{
    ListedTable t;
    ControlAccessor sample(0, t.control(kFader), 1);
    const Bytes entry = entryOf(sample);
    Golden g;
    g.id("CMAS").i32(0).i32(7);
    record(g, 1, 0, kFader, entry);
    const size_t unknown = g.bytes.size();
    g.id("XTRA").i32(0).i32(1).i32(2).i32(3).close(unknown);
    record(g, 2, 0, kLevel, entry);
    g.close(0);
    ControlAccessorManager m(&t.manager);
    std::vector<ControlAccessorBase*> read;
    EXPECT_EQ(readAll(m, g.bytes, &read), 0);
    ASSERT_EQ(m.accessorCount(), 2u);
    EXPECT_EQ(m.accessors()[1]->serial(), 2);
    EXPECT_EQ(read.size(), 3u); // one per record position, the unknown one null
    EXPECT_EQ(read[1], nullptr);
    m.clearAccessors();
}

// Old ids: 113 becomes 121 with its sensitivity × 10.27 (at most 15, and 0
// becomes the float below 0.8); 225 becomes 120 with × 0.626.
TEST(AccessorList, OldIdsAreRemappedWithTheirSensitivity)
{
    ListedTable t;
    const struct {
        int32_t oldId, newId;
        float old, expected;
    } cases[] = {
        {113, 121, 1.0f, 10.27f}, {113, 121, 0.0f, std::nextafter(0.8f, 0.0f)}, {113, 121, 2.0f, 15.0f},
        {225, 120, 5.0f, 5.0f * 0.626f}, {225, 120, 30.0f, 15.0f},
    };
    for (const auto& c : cases) {
        ControlAccessor sample(0, t.control(kFader), 1);
        sample.setSensitivity(c.old);
        Golden g;
        g.id("CMAS").i32(0).i32(1);
        record(g, 3, 0, c.oldId, entryOf(sample)).close(0);
        ControlAccessorManagerScratch m(&t.manager);
        EXPECT_EQ(readAll(m, g.bytes), 0);
        ASSERT_EQ(m.accessorCount(), 1u);
        auto* a = static_cast<ControlAccessor*>(m.accessors()[0]);
        EXPECT_EQ(a->boundControl()->id(), c.newId);
        EXPECT_FLOAT_EQ(a->sensitivity(), c.expected) << c.oldId << " " << c.old;
        EXPECT_EQ(m.scratchAccessors().size(), 1u);
        m.clearAccessors();
    }
    EXPECT_EQ(std::nextafter(0.8f, 0.0f), 0.79999995f);
}

// Entries that cannot be read fail alone: an unlisted or missing control,
// an entry chunk of an unknown version, one whose size overruns its record.
// Each makes the result 1 and the entries after it are read.
TEST(AccessorList, OneBadEntryFailsAloneAndTheRestIsKept)
{
    ListedTable t;
    ControlAccessor sample(0, t.control(kFader), 1);
    const Bytes good = entryOf(sample);
    Golden unknownVersion;
    unknownVersion.id("CMAD").i32(0).i32(99).i32(0).close(0);
    Golden overrun;
    overrun.id("CMAD").i32(5000).i32(3);

    const struct {
        const char* what;
        int32_t controlId;
        Bytes entry;
    } bad[] = {
        {"unlisted control", kRing, good},
        {"missing control", 2999, good},
        {"unknown version", kFader, unknownVersion.bytes},
        {"overrunning entry", kFader, overrun.bytes},
    };
    for (const auto& b : bad) {
        Golden g;
        g.id("CMAS").i32(0).i32(3);
        record(g, 1, 0, kFader, good);
        record(g, 2, 0, b.controlId, b.entry);
        record(g, 3, 0, kLevel, good).close(0);
        ControlAccessorManager m(&t.manager);
        std::vector<ControlAccessorBase*> read;
        EXPECT_EQ(readAll(m, g.bytes, &read), 1) << b.what;
        ASSERT_EQ(m.accessorCount(), 2u) << b.what;
        EXPECT_EQ(m.accessors()[1]->serial(), 3) << b.what;
        EXPECT_EQ(read.size(), 3u);
        EXPECT_EQ(read[1], nullptr);
        EXPECT_EQ(read[2], m.accessors()[1]);
        m.clearAccessors();
    }
}

// Sizes from the file are checked against what encloses them: a record
// that overruns the list ends the reading (result 1, the records before it
// kept); a list that overruns its parent is not read at all.
TEST(AccessorList, SizesAreBoundedByTheEnclosingPayload)
{
    ListedTable t;
    ControlAccessor sample(0, t.control(kFader), 1);
    const Bytes good = entryOf(sample);
    Golden g;
    g.id("CMAS").i32(0).i32(2);
    record(g, 1, 0, kFader, good);
    g.id("CMAI").i32(100000).i32(2).i32(0).i32(kFader);
    g.close(0);
    ControlAccessorManager m(&t.manager);
    EXPECT_EQ(readAll(m, g.bytes), 1);
    EXPECT_EQ(m.accessorCount(), 1u);
    m.clearAccessors();

    Golden outer;
    outer.id("CMAS").i32(400).i32(1);
    Reader r(outer.bytes);
    EXPECT_EQ(m.readAccessors(r.stream, int64_t(outer.bytes.size())), 2);
    EXPECT_EQ(m.accessorCount(), 0u);

    Golden other;
    other.id("DCBM").i32(4).i32(0);
    Reader r2(other.bytes);
    EXPECT_EQ(m.readAccessors(r2.stream), 2);
}

// Serial numbers: reading 3 and 7 leaves the counter at 8; new accessors
// take 9 and 11 (the counter is raised past each), a copy then 13.
TEST(AccessorList, SerialsOnlyGrow)
{
    ListedTable t;
    ControlAccessor sample(0, t.control(kFader), 1);
    const Bytes entry = entryOf(sample);
    Golden g;
    g.id("CMAS").i32(0).i32(2);
    record(g, 7, 0, kFader, entry);
    record(g, 3, 0, kLevel, entry).close(0);
    ControlAccessorManager m(&t.manager);
    EXPECT_EQ(readAll(m, g.bytes), 0);
    EXPECT_EQ(m.serialCounter(), 8);
    EXPECT_EQ(m.addNewAccessor(0, kFader)->serial(), 9);
    ControlAccessor* eleven = m.addNewAccessor(0, kSwitch);
    EXPECT_EQ(eleven->serial(), 11);
    ControlAccessor* copy = m.copyAccessor(eleven);
    EXPECT_EQ(copy->serial(), 13);
    delete copy; // copies join no list by themselves
    EXPECT_EQ(m.findBySerial(7), m.accessors()[0]);
    EXPECT_EQ(m.findBySerial(8), nullptr);
    EXPECT_EQ(m.addAccessor(0, 2999, 50), nullptr); // no control: nothing, counter kept
    EXPECT_EQ(m.serialCounter(), 13);
    m.clearAccessors();
}

// A serial at the top of the range read from a file stops the counter
// there rather than overflowing it.
TEST(AccessorList, LargestSerialDoesNotOverflow)
{
    ListedTable t;
    ControlAccessor sample(0, t.control(kFader), 1);
    Golden g;
    g.id("CMAS").i32(0).i32(1);
    record(g, INT32_MAX, 0, kFader, entryOf(sample)).close(0);
    ControlAccessorManager m(&t.manager);
    EXPECT_EQ(readAll(m, g.bytes), 0);
    EXPECT_EQ(m.serialCounter(), INT32_MAX);
    EXPECT_EQ(m.addNewAccessor(0, kLevel)->serial(), INT32_MAX);
    EXPECT_EQ(m.serialCounter(), INT32_MAX);
    m.clearAccessors();
}

// A duplicate sits directly after its source, with a new serial and the
// source's settings.
TEST(AccessorList, DuplicateFollowsItsSource)
{
    ListedTable t;
    ControlAccessorManager m(&t.manager);
    ControlAccessor* a = m.addNewAccessor(0, kFader);
    ControlAccessor* b = m.addNewAccessor(0, kLevel);
    a->setSensitivity(7.0f);
    ControlAccessor* copy = m.duplicateAccessor(a);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(m.accessors(), (std::vector<ControlAccessorBase*>{a, copy, b}));
    EXPECT_NE(copy->serial(), a->serial());
    EXPECT_EQ(copy->sensitivity(), 7.0f);
    ControlAccessor outside(0, t.control(kSwitch), 99);
    ControlAccessor* last = m.duplicateAccessor(&outside);
    EXPECT_EQ(m.accessors().back(), last);
    EXPECT_FALSE(m.removeAccessor(&outside));
    EXPECT_TRUE(m.removeAccessor(copy));
    EXPECT_EQ(m.accessorCount(), 3u);
    m.clearAccessors();
}

// Deck moves: accessors on channel 0 of a four-channel control go to 1;
// one-channel controls, the device target and conditions on -1 stay.
TEST(AccessorList, RemapChannel)
{
    ListedTable t;
    ControlAccessorManager m(&t.manager);
    ControlAccessor* deck = m.addNewAccessor(0, kFader);
    ControlAccessor* single = m.addNewAccessor(0, kLevel);
    ControlAccessor* target = m.addNewAccessor(0, kFader);
    target->setAssignment(-1);
    deck->setCondition(0, {kSwitch, 0, 1, 0, 0});
    deck->setCondition(1, {kSwitch, -1, 1, 0, 0});
    single->setCondition(0, {kLevel, 0, 1, 0, 0});
    m.remapChannel(0, 1);
    EXPECT_EQ(deck->assignment(), 1);
    EXPECT_EQ(deck->conditionChannel(0), 1);
    EXPECT_EQ(deck->conditionChannel(1), -1);
    EXPECT_EQ(single->assignment(), 0);
    EXPECT_EQ(single->conditionChannel(0), 0);
    EXPECT_EQ(target->assignment(), -1);
    m.remapChannel(1, 4); // no fifth channel: nothing moves
    EXPECT_EQ(deck->assignment(), 1);
    m.clearAccessors();
}

// The scratch manager makes the real-time accessors for controls 120 and
// 121 and commands 14 and 17; they are in both lists and leave both once.
TEST(AccessorList, ScratchManagerKeepsItsOwnList)
{
    ListedTable t;
    ControlAccessorManagerScratch m(&t.manager);
    ControlAccessor* scratch = m.addNewAccessor(0, kScratchA);
    ControlAccessor* plain = m.addNewAccessor(0, kFader);
    ASSERT_NE(dynamic_cast<ControlAccessorScratch*>(scratch), nullptr);
    EXPECT_EQ(dynamic_cast<ControlAccessorScratch*>(plain), nullptr);
    EXPECT_EQ(m.scratchAccessors().size(), 1u);
    MappedControlAccessor* jog = m.addNewMappedAccessor(0, 17);
    MappedControlAccessor* play = m.addNewMappedAccessor(0, 0);
    ASSERT_TRUE(jog && play);
    EXPECT_NE(dynamic_cast<MappedControlAccessorScratch*>(jog), nullptr);
    EXPECT_EQ(m.mappedScratchAccessors().size(), 1u);
    EXPECT_EQ(m.mappedAccessors().size(), 2u);
    ControlAccessor* copy = m.duplicateAccessor(scratch);
    EXPECT_NE(dynamic_cast<ControlAccessorScratch*>(copy), nullptr);
    EXPECT_EQ(m.scratchAccessors().size(), 2u);
    MappedControlAccessor* jogCopy = m.copyMappedAccessor(jog);
    EXPECT_NE(dynamic_cast<MappedControlAccessorScratch*>(jogCopy), nullptr);
    EXPECT_EQ(jogCopy->serial(), m.mappedSerialCounter());

    EXPECT_TRUE(m.removeAccessor(scratch));
    EXPECT_EQ(m.scratchAccessors().size(), 1u);
    EXPECT_EQ(m.accessorCount(), 2u);
    ControlAccessor stranger(0, t.control(kFader), 77);
    EXPECT_FALSE(m.removeAccessor(&stranger));
    EXPECT_TRUE(m.removeAccessor(jog));
    EXPECT_EQ(m.mappedScratchAccessors().size(), 1u); // the copy joined it
    // A copy in no base list: removing it only drops it from the scratch
    // list (false), and its maker deletes it.
    EXPECT_FALSE(m.removeAccessor(jogCopy));
    EXPECT_TRUE(m.mappedScratchAccessors().empty());
    delete jogCopy;
    m.processScratch(t.modifiers.data());
    m.clearAccessors();
    EXPECT_TRUE(m.scratchAccessors().empty());
    EXPECT_TRUE(m.mappedScratchAccessors().empty());
    EXPECT_EQ(m.accessorCount(), 0u);
}

} // namespace ManagerTest
