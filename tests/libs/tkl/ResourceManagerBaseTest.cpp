/*
 * Checks how a resource manager shares loaded objects by id, counts their uses and keeps its index
 * of known ids. References acquire through the manager, which loads on demand, and the object goes
 * when its last use is released, though its entry stays. Further tests write indexes and read them
 * back, including old, cut and missing ones, and follow the manager through opening and closing. A
 * static count of living objects ties the tests together: it is zeroed before a fixture test and
 * must be zero again after it.
 */
#include "libs/tkl/ResourceManagerBase.h"

#include "tests/libs/tkl/ToolkitResources.h"

#include <gtest/gtest.h>

#include <set>

using namespace Hcy::TKL::DETAIL;
using namespace ToolkitResources;

namespace {

// An object that counts how many of its kind are alive.
struct Thing {
    Thing() { ++live; }
    ~Thing() { --live; }
    uint32_t id = 0;
    static inline int live = 0;
};

// A manager of Things: each load is counted; ids in `failing` do not load.
class ThingManager : public ResourceManagerBase<ResourceEntry<Thing>> {
public:
    // Null stands for a resource that can't be loaded. The count goes up before that check, so
    // failed attempts show in loads too.
    std::unique_ptr<Thing> loadObject(ResourceEntry<Thing>&, uint32_t id) override
    {
        ++loads;
        if (failing.count(id)) return nullptr;
        auto thing = std::make_unique<Thing>();
        thing->id = id;
        return thing;
    }
    const char* indexTypeName() const override { return "FM"; }

    std::set<uint32_t> failing;
    int loads = 0;
};

using ThingRef = ResourceRef<Thing, ThingManager>;

// The manager in a test body is gone by the time TearDown runs, so an object still counted there
// has leaked.
class ResourceManagerBaseTest : public ModuleFixture {
protected:
    void SetUp() override { Thing::live = 0; }
    void TearDown() override { EXPECT_EQ(Thing::live, 0); }
};

} // namespace

TEST_F(ResourceManagerBaseTest, TwoReferencesShareOneObjectUntilTheLastReleaseAndAThirdAcquireLoadsAgain)
{
    {
        ThingManager manager;
        ThingRef a(7), b(7);
        ASSERT_TRUE(a.acquire(&manager));
        ASSERT_TRUE(b.acquire(&manager));
        ASSERT_NE(a.get(), nullptr);
        EXPECT_EQ(a.get(), b.get());
        EXPECT_EQ(manager.loads, 1);
        EXPECT_EQ(manager.findEntry(7)->useCount(), 2u);

        // This clears a's own pointer and takes the count from 2 to 1; the object stays for b.
        a.release(&manager);
        EXPECT_EQ(a.get(), nullptr);
        EXPECT_EQ(Thing::live, 1);
        EXPECT_EQ(b.get()->id, 7u);

        b.release(&manager);
        EXPECT_EQ(Thing::live, 0);
        ASSERT_TRUE(manager.hasEntry(7)) << "the entry outlives its object";
        EXPECT_EQ(manager.findEntry(7)->object(), nullptr);

        ThingRef c(7);
        c.acquire(&manager);
        EXPECT_NE(c.get(), nullptr);
        // The object was deleted when its count reached 0, so the surviving entry has to load it a
        // second time.
        EXPECT_EQ(manager.loads, 2);
        c.release(&manager);
    }
}

TEST_F(ResourceManagerBaseTest, ReleasingWhatWasNeverAcquiredIsTrueAndChangesNothing)
{
    ThingManager manager;
    EXPECT_TRUE(manager.release(99));
    EXPECT_FALSE(manager.hasEntry(99));

    manager.acquire(3);
    EXPECT_TRUE(manager.release(3));
    // A second release of the same use stays at 0.
    EXPECT_TRUE(manager.release(3));
    // The count is unsigned: had the extra release wrapped it below 0, the next acquire would
    // bring it to 0 and not to the 1 expected below.
    EXPECT_EQ(manager.findEntry(3)->useCount(), 0u);
    manager.acquire(3);
    EXPECT_EQ(manager.findEntry(3)->useCount(), 1u);
    EXPECT_FALSE(manager.release(7) && manager.hasEntry(7));
    // One use of 3 is still out, and close() deletes its object before TearDown counts.
    manager.close();
}

TEST_F(ResourceManagerBaseTest, AssignKeepsTheHeldIdAndSwapsANewOne)
{
    ThingManager manager;
    ThingRef ref;
    EXPECT_TRUE(ref.assign(7, &manager));
    Thing* seven = ref.get();
    ASSERT_NE(seven, nullptr);

    // The result tells whether the look changed, not whether the reference holds an object.
    EXPECT_FALSE(ref.assign(7, &manager)) << "the same id, held and loaded: no change of look";
    EXPECT_EQ(ref.get(), seven);
    EXPECT_EQ(manager.loads, 1);

    EXPECT_TRUE(ref.assign(8, &manager));
    EXPECT_EQ(ref.id(), 8u);
    EXPECT_EQ(ref.get()->id, 8u);
    EXPECT_EQ(manager.findEntry(7)->object(), nullptr) << "the old object was released";
    EXPECT_EQ(Thing::live, 1);

    // Id 0 names no resource: 8 is released and nothing is loaded, yet the answer is true because
    // the look changed.
    EXPECT_TRUE(ref.assign(0, &manager));
    EXPECT_EQ(ref.get(), nullptr);
    EXPECT_EQ(Thing::live, 0);

    // Without a manager the id is taken and nothing is acquired.
    EXPECT_FALSE(ref.assign(9, nullptr));
    EXPECT_EQ(ref.id(), 9u);
    EXPECT_EQ(ref.get(), nullptr);
    EXPECT_FALSE(ref.acquire(nullptr)) << "an id to acquire and no manager";
    EXPECT_TRUE(ThingRef().acquire(nullptr)) << "nothing to acquire";
}

TEST_F(ResourceManagerBaseTest, AFailedLoadCountsAUseAndIsTriedAgainNextTime)
{
    ThingManager manager;
    manager.failing = {5};
    ThingRef ref(5);
    EXPECT_TRUE(ref.acquire(&manager)) << "the manager was asked; its answer may be null";
    EXPECT_EQ(ref.get(), nullptr);
    EXPECT_EQ(manager.findEntry(5)->useCount(), 1u);
    EXPECT_EQ(manager.acquire(5), nullptr);
    // An entry with uses but no object is loaded again at the next acquire, so two acquires made
    // two attempts.
    EXPECT_EQ(manager.loads, 2);

    manager.failing.clear();
    Thing* loaded = manager.acquire(5);
    ASSERT_NE(loaded, nullptr);
    // Three uses: the reference's, the failed acquire's and this one's. Failed acquires therefore
    // need a release as well.
    EXPECT_EQ(manager.findEntry(5)->useCount(), 3u);
    EXPECT_EQ(manager.loads, 3);
    manager.close();
}

TEST_F(ResourceManagerBaseTest, AReferenceIsRecordedAsVersionAndId)
{
    ThingRef ref(0x01020304);
    EXPECT_EQ(written([&](Hcy::GP::Stream& s) { return ref.write(s); }),
              Writer().u32(1).u32(0x01020304).bytes);

    // The version 77 is read past and not refused. Reading sets the id alone; the object has to
    // wait for an acquire.
    PictureFiles::BytesStream in(Writer().u32(77).u32(42).bytes);
    ThingRef read;
    ASSERT_TRUE(read.read(in.stream()));
    EXPECT_EQ(read.id(), 42u);
    EXPECT_EQ(read.get(), nullptr);

    // The version is whole but just one byte of the id follows. The read fails and leaves the
    // earlier id, 42, in place.
    PictureFiles::BytesStream cut(Writer().u32(1).u8(9).bytes);
    EXPECT_FALSE(read.read(cut.stream()));
    EXPECT_EQ(read.id(), 42u);
}

TEST_F(ResourceManagerBaseTest, IndexesBeforeVersion3ReadAsEmpty)
{
    for (uint32_t version : {0u, 1u, 2u}) {
        ThingManager manager;
        // In version 3 this same body would give entries 10 and 11. Here it is passed over, and
        // the read still counts as a success.
        PictureFiles::BytesStream in(Writer().u32(version).u32(2).u32(10).u32(0).u32(11).u32(0).bytes);
        EXPECT_TRUE(manager.readIndex(in.stream())) << version;
        EXPECT_TRUE(manager.entries().empty()) << version;
    }
}

TEST_F(ResourceManagerBaseTest, AnIndexIsWrittenAsVersion3TheCountAndAscendingIdsOf8Bytes)
{
    ThingManager manager;
    // Created out of order on purpose, so that the ascending ids below show the sorting.
    for (uint32_t id : {30u, 10u, 20u}) manager.findOrCreateEntry(id);
    const Bytes bytes = written([&](Hcy::GP::Stream& s) { return manager.writeIndex(s); });
    // Version and count take 8 bytes, then an id and a zero word take 8 per entry: 8 + 3 * 8 = 32.
    EXPECT_EQ(bytes, Writer().u32(3).u32(3).u32(10).u32(0).u32(20).u32(0).u32(30).u32(0).bytes);
    EXPECT_EQ(bytes.size(), 8u + 3 * 8);

    ThingManager again;
    PictureFiles::BytesStream in(bytes);
    ASSERT_TRUE(again.readIndex(in.stream()));
    EXPECT_EQ(again.entries().size(), 3u);
}

TEST_F(ResourceManagerBaseTest, ADamagedIndexKeepsTheEntriesBeforeTheDamageAndFails)
{
    // The whole index is 32 bytes and its third record starts at byte 24. Taking off 6 leaves 2
    // bytes of the third id, so that entry is lost; taking off 2 leaves the id whole and cuts the
    // word after it, so entry 3 is already kept when the read fails.
    const Bytes whole = fmIndex({1, 2, 3});
    struct Case {
        const char* what;
        Bytes bytes;
        std::set<uint32_t> kept;
    } cases[] = {
        {"cut inside the third id", Bytes(whole.begin(), whole.end() - 6), {1, 2}},
        {"cut inside the third record", Bytes(whole.begin(), whole.end() - 2), {1, 2, 3}},
        {"a count far beyond the data", Writer().u32(3).u32(0xFFFFFFFF).u32(1).u32(0).u32(2).u32(0).bytes, {1, 2}},
        {"no count", Writer().u32(3).bytes, {}},
        {"nothing", Bytes{}, {}},
    };
    for (const Case& c : cases) {
        ThingManager manager;
        PictureFiles::BytesStream in(c.bytes);
        EXPECT_FALSE(manager.readIndex(in.stream())) << c.what;
        std::set<uint32_t> ids;
        for (const auto& [id, entry] : manager.entries()) ids.insert(id);
        EXPECT_EQ(ids, c.kept) << c.what;
    }
}

TEST_F(ResourceManagerBaseTest, OpenReadsTheIndexResourceAndLoadIndexAddsMore)
{
    resources.add("FM", 1, fmIndex({4, 5}));
    resources.add("FM", 5000, fmIndex({6}));
    Bytes damaged = fmIndex({1, 2, 3});
    damaged.resize(20); // cut inside the second entry
    resources.add("FM", 66, damaged);
    install();

    ThingManager manager;
    EXPECT_FALSE(manager.loadIndex(5000)) << "only an open manager loads more";
    EXPECT_FALSE(manager.open(2)) << "no such index";
    EXPECT_FALSE(manager.isOpen());

    ASSERT_TRUE(manager.open(1));
    EXPECT_TRUE(manager.isOpen());
    EXPECT_TRUE(manager.loadIndex(5000));
    // Id 0 is refused here, whereas open(0) further down succeeds without an index.
    EXPECT_FALSE(manager.loadIndex(0));
    EXPECT_FALSE(manager.loadIndex(7));
    std::set<uint32_t> ids;
    for (const auto& [id, entry] : manager.entries()) ids.insert(id);
    EXPECT_EQ(ids, (std::set<uint32_t>{4, 5, 6}));

    EXPECT_FALSE(manager.loadIndex(66)) << "a damaged index";
    // Entry 1 came before the cut in index 66; the failed load doesn't take it back out.
    EXPECT_TRUE(manager.hasEntry(1));

    // Open with id 0 keeps the entries and opens without reading anything.
    manager.close();
    EXPECT_TRUE(manager.entries().empty());
    manager.findOrCreateEntry(9);
    EXPECT_TRUE(manager.open(0));
    EXPECT_TRUE(manager.hasEntry(9));
    // The manager was open from open(0), so a failed open also ends an earlier successful one.
    EXPECT_FALSE(manager.open(66)) << "a damaged index leaves the manager closed";
    EXPECT_FALSE(manager.isOpen());
}

TEST_F(ResourceManagerBaseTest, CloseDeletesEveryObjectWhateverItsUseCount)
{
    ThingManager manager;
    ASSERT_TRUE(manager.open(0));
    // Leaves id 1 with two uses and id 2 with one, but just two objects, since the second acquire
    // of 1 shares the first's.
    manager.acquire(1);
    manager.acquire(1);
    manager.acquire(2);
    EXPECT_EQ(Thing::live, 2);
    manager.close();
    EXPECT_EQ(Thing::live, 0);
    EXPECT_TRUE(manager.entries().empty());
    EXPECT_FALSE(manager.isOpen());

    // The destructor closes an open manager.
    {
        ThingManager other;
        other.open(0);
        other.acquire(3);
        EXPECT_EQ(Thing::live, 1);
    }
    EXPECT_EQ(Thing::live, 0);
}

// A plain TEST without ModuleFixture, so that no module is installed. The assertion on the first
// line guards that precondition, without which the lookups would prove nothing.
TEST(ResourceManagerBaseWithoutModuleTest, NoIndexIsFound)
{
    ASSERT_EQ(Hcy::UIA::AppModule::instance(), nullptr);
    ThingManager manager;
    EXPECT_FALSE(manager.open(1));
    EXPECT_EQ(ResourceManagerStatic::openResourceStream(1, "FM"), nullptr);
}
