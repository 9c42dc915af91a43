/*
 * Checks the registry that turns file names into small dense ids and gives the names back by id.
 * The tests work on the one shared instance, which the fixture destroys and initialises anew
 * around each of them, so ids can be written as plain numbers. A test registers names, keeps the
 * ids, references or views it got, and reads them again later, often after enough registrations to
 * make the table, the text blocks or the index grow. The count of held FileName objects shows from
 * outside whether a location is kept as path text or as a whole name.
 */
#include "Base/Database/LocationRegistry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/LogCapture.h"

namespace {

using Hcy::GP::FileName;
using Hcy::GP::String;
using Hcy::GP::W;

// Builds from path text alone, so the name has no container part. Tests that need an item inside a
// container call the two-argument constructor themselves.
FileName path(std::string_view utf8) { return FileName(W(utf8)); }

// A reference from registry() is good only until destroyInstance(). A test that destroys the
// instance itself has to ask instance() again, and must call init() before ids are handed out.
class LocationRegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Any instance that already exists goes first, because init() on an initialised registry
        // changes nothing and its old ids would stay.
        LocationRegistry::destroyInstance();
        LocationRegistry::instance().init();
    }
    void TearDown() override { LocationRegistry::destroyInstance(); }
    LocationRegistry& registry() { return LocationRegistry::instance(); }
};

TEST_F(LocationRegistryTest, IdsAreDenseFromOneAndOutOfRangeIdsGiveTheEmptyName)
{
    LocationRegistry& r = registry();
    EXPECT_EQ(r.size(), 1u); // id 0 stands for no location
    EXPECT_EQ(r.addLocation(path("/home/dj/Music/a.mp3")), 1u);
    EXPECT_EQ(r.addLocation(path("/home/dj/Music/b.mp3")), 2u);
    EXPECT_EQ(r.lookupOrAddLocation(path("/home/dj/Music/c.flac")), 3u);
    // A name that is already registered gives back its first id through either call, so the size
    // stays at 4: the empty place 0 and three names.
    EXPECT_EQ(r.addLocation(path("/home/dj/Music/a.mp3")), 1u);
    EXPECT_EQ(r.lookupOrAddLocation(path("/home/dj/Music/b.mp3")), 2u);
    EXPECT_EQ(r.addLocation(path("/home/dj/Music/c.flac")), 3u);
    EXPECT_EQ(r.size(), 4u);

    // The parts keep their separators: the extension has its dot and the directory its closing
    // slash, so directory, name and extension joined give the full path.
    const FileName& b = r.getLocation(2);
    EXPECT_EQ(b.fullPath(), W("/home/dj/Music/b.mp3"));
    EXPECT_EQ(b.namePart(), W("b"));
    EXPECT_EQ(b.extension(), W(".mp3"));
    EXPECT_EQ(b.directoryPart(), W("/home/dj/Music/"));

    // With a size of 4, id 4 is the first one not handed out. 10000 is just past the places
    // reserved at the start, and the last value is the largest id there is.
    for (uint32_t id : {0u, 4u, 5u, 10000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(r.getLocation(id).isEmpty());
        EXPECT_TRUE(r.getLocation(id).fullPath().empty());
    }
}

// The path views of many ids at once are each id's full path, also across
// the table's growth (its views are kept in step with it), and empty where
// getLocation gives the empty name.
TEST_F(LocationRegistryTest, PathViewsOfManyIdsAreTheirFullPaths)
{
    LocationRegistry& r = registry();
    std::vector<uint32_t> ids = {0u};
    for (int i = 0; i < 3000; ++i) ids.push_back(r.addLocation(path("/Music/" + std::to_string(i) + "/t\u00e9.mp3")));
    // The size is 3001 here, so this is the first id not handed out. It and the largest id must
    // both give empty views.
    ids.push_back(r.size());
    ids.push_back(0xFFFFFFFFu);
    std::vector<std::u16string_view> views;
    // All views are taken before the first getLocation call, so they also have to survive the
    // FileName objects that the loop below asks for.
    r.getLocationPaths(ids, views);
    ASSERT_EQ(views.size(), ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(ids[i]);
        EXPECT_EQ(String(views[i]), r.getLocation(ids[i]).fullPath());
    }
    // ids[0] is 0, so views[1] belongs to the first path registered. Comparing with a literal
    // catches an error that both ways of reading would share.
    EXPECT_EQ(String(views[1]), W("/Music/0/t\u00e9.mp3"));
}

// Paths are case-sensitive here, and any legal file name is a key of its own
// that comes back exactly as it went in.
TEST_F(LocationRegistryTest, EveryDistinctPathTextIsItsOwnLocationAndRoundTrips)
{
    LocationRegistry& r = registry();
    // The texts differ in case, in characters that are special elsewhere, or in raw bytes. The two
    // names with \xff and \xfe swapped would become one key if bytes that are not UTF-8 were
    // replaced by a common character.
    std::vector<String> texts = {
        W("/Music/a.mp3"),
        W("/music/a.mp3"),
        W("/MUSIC/A.MP3"),
        W("/Music/a.MP3"),
        W("/Music/back\\slash.mp3"),
        W("/Music/co:lon.mp3"),
        W("/Music/angle<1>.mp3"),
        W("/Music/angle<2>.mp3"),
        W("/Music/star*.mp3"),
        W("/Music/Ärger über Öl.mp3"),
        Hcy::GP::pathFromNative(std::string("/Music/\xff\xfe.mp3")),
        Hcy::GP::pathFromNative(std::string("/Music/\xfe\xff.mp3")),
        Hcy::GP::pathFromNative(std::string("/Music/caf\xe9.mp3")), // Latin-1, not UTF-8
        W("/Music/caf\u00e9.mp3"),
    };
    std::vector<uint32_t> ids;
    for (const String& text : texts) ids.push_back(r.addLocation(FileName(text)));
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(Hcy::GP::pathToNative(texts[i]));
        // Ids follow the order of registration, so a text taken for an earlier one would get that
        // one's id instead of i + 1.
        EXPECT_EQ(ids[i], uint32_t(i + 1));
        const FileName& stored = r.getLocation(ids[i]);
        EXPECT_EQ(stored.fullPath(), texts[i]);
        // Angle brackets in a plain path, as in angle<1>.mp3, must not be read as a container
        // item.
        EXPECT_TRUE(stored.containerPart().empty());
        EXPECT_EQ(Hcy::GP::pathToNative(stored.fullPath()), Hcy::GP::pathToNative(texts[i]));
        EXPECT_EQ(r.addLocation(FileName(texts[i])), ids[i]);
    }
    // ids[10] is the first of the names made from raw bytes. The loop compares two conversions
    // with each other; this compares with the bytes themselves.
    EXPECT_EQ(Hcy::GP::pathToNative(r.getLocation(ids[10]).fullPath()), "/Music/\xff\xfe.mp3");
    EXPECT_EQ(r.size(), uint32_t(texts.size() + 1));
}

// Items inside a container file are locations of their own, apart from each
// other and from a plain file whose name reads the same.
TEST_F(LocationRegistryTest, ContainerItemsKeepTheirOwnIds)
{
    LocationRegistry& r = registry();
    const uint32_t first = r.addLocation(FileName(W("/Music/pack.zip"), W("<1>")));
    const uint32_t second = r.addLocation(FileName(W("/Music/pack.zip"), W("<2>")));
    // Path and container part of the first item, simply joined, give this same text. A key built
    // that way would return id 1 here instead of 3.
    const uint32_t plainFile = r.addLocation(path("/Music/pack.zip<1>"));
    const uint32_t container = r.addLocation(path("/Music/pack.zip"));
    EXPECT_EQ(std::vector<uint32_t>({first, second, plainFile, container}), std::vector<uint32_t>({1, 2, 3, 4}));
    EXPECT_EQ(r.lookupOrAddLocation(FileName(W("/Music/pack.zip"), W("<2>"))), second);
    EXPECT_EQ(r.getLocation(first).containerPart(), W("<1>"));
    // The full path leaves the container part out, so it alone cannot tell an item from its file.
    EXPECT_EQ(r.getLocation(first).fullPath(), W("/Music/pack.zip"));
    EXPECT_TRUE(r.getLocation(plainFile).containerPart().empty());
}

TEST_F(LocationRegistryTest, ReservationGrowsInStepsAndEarlierReferencesStayValid)
{
    LocationRegistry& r = registry();
    EXPECT_EQ(r.reservedPlaces(), 10000u);
    const FileName& first = r.getLocation(r.addLocation(path("/Music/0.mp3")));
    // Adds 9,998 names. With the empty place 0 and the first name, that fills all 10000 places
    // without needing another.
    for (int i = 1; i < 9999; ++i) r.addLocation(path("/Music/" + std::to_string(i) + ".mp3"));
    EXPECT_EQ(r.size(), 10000u);
    EXPECT_EQ(r.reservedPlaces(), 10000u);
    const FileName& last = r.getLocation(9999);
    const String lastText = last.fullPath();

    // The 10000th registration meets a full table of 10000 places.
    EXPECT_EQ(r.addLocation(path("/Music/9999.mp3")), 10000u);
    EXPECT_EQ(r.reservedPlaces(), 20000u);
    // Addresses are compared, not just contents: growth must leave existing FileName objects where
    // they are, or references held by callers would dangle.
    EXPECT_EQ(&r.getLocation(1), &first);
    EXPECT_EQ(first.fullPath(), W("/Music/0.mp3"));
    EXPECT_EQ(&r.getLocation(9999), &last);
    EXPECT_EQ(last.fullPath(), lastText);
    EXPECT_EQ(r.getLocation(10000).fullPath(), W("/Music/9999.mp3"));
    EXPECT_TRUE(r.getLocation(10001).isEmpty());
}

TEST_F(LocationRegistryTest, EmptyNameIsNoLocationAndRegistersNothing)
{
    TestSupport::LogCapture log;
    LocationRegistry& r = registry();
    EXPECT_EQ(r.addLocation(FileName()), 0u);
    EXPECT_EQ(r.lookupOrAddLocation(FileName()), 0u);
    EXPECT_EQ(r.addLocation(FileName(String())), 0u);
    EXPECT_EQ(r.size(), 1u);
    // An empty name is an ordinary input and gives 0 silently, unlike a registration before init,
    // which also gives 0 but is logged.
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(LocationRegistryTest, BeforeInitAndAfterShutdownLookupsAnswerEmptyAndRegistrationsZero)
{
    TestSupport::LogCapture log;
    LocationRegistry::destroyInstance();
    LocationRegistry& fresh = LocationRegistry::instance();
    EXPECT_FALSE(fresh.isInitialised());
    EXPECT_TRUE(fresh.getLocation(0).isEmpty());
    EXPECT_TRUE(fresh.getLocation(1).isEmpty());
    EXPECT_EQ(fresh.addLocation(path("/Music/a.mp3")), 0u);
    EXPECT_EQ(fresh.lookupOrAddLocation(path("/Music/a.mp3")), 0u);
    // The size is 0 and not 1, since the place for id 0 comes only with init().
    EXPECT_EQ(fresh.size(), 0u);
    // One line for each of the two refused registrations; the lookups above do not add to it.
    EXPECT_EQ(log.count("LocationRegistry: location registered before init or after shutdown"), 2u);

    fresh.init();
    fresh.init(); // a second init changes nothing
    EXPECT_EQ(fresh.size(), 1u);
    EXPECT_EQ(fresh.addLocation(path("/Music/a.mp3")), 1u);
    EXPECT_EQ(fresh.addLocation(path("/Music/b.mp3")), 2u);

    fresh.shutdown();
    EXPECT_FALSE(fresh.isInitialised());
    EXPECT_EQ(fresh.size(), 0u);
    EXPECT_EQ(fresh.reservedPlaces(), 0u);
    EXPECT_TRUE(fresh.getLocation(1).isEmpty());
    EXPECT_EQ(fresh.addLocation(path("/Music/a.mp3")), 0u);
    EXPECT_EQ(log.count("LocationRegistry: location registered before init or after shutdown"), 3u);
    fresh.shutdown(); // a second shutdown changes nothing

    // A new run of the registry starts from id 1 again.
    fresh.init();
    // This path had id 2 before the shutdown and gets 1 now, so an id must not be carried over
    // from one run to the next.
    EXPECT_EQ(fresh.addLocation(path("/Music/b.mp3")), 1u);
    EXPECT_EQ(fresh.getLocation(1).fullPath(), W("/Music/b.mp3"));
}

TEST_F(LocationRegistryTest, InstanceIsOneUntilDestroyed)
{
    LocationRegistry& a = LocationRegistry::instance();
    EXPECT_EQ(&a, &LocationRegistry::instance());
    EXPECT_TRUE(a.isInitialised());
    EXPECT_EQ(a.addLocation(path("/Music/a.mp3")), 1u);
    LocationRegistry::destroyInstance(); // shuts it down on the way
    LocationRegistry::destroyInstance(); // nothing left to destroy
    // From the first destroyInstance() on, the reference a dangles. The new object may lie at the
    // same address, so it is told apart by its state: uninitialised, with id 1 forgotten.
    LocationRegistry& b = LocationRegistry::instance();
    EXPECT_FALSE(b.isInitialised());
    EXPECT_TRUE(b.getLocation(1).isEmpty());
}

// A registry whose lock cannot be prepared stays uninitialised: it answers
// every call at once instead of waiting on an event that does not exist.
TEST_F(LocationRegistryTest, RegistryWhoseLockCannotBePreparedAnswersWithoutHanging)
{
    TestSupport::LogCapture log;
    LocationRegistry::destroyInstance();
    // A failure is set up before the instance is made and again before init(), so that neither
    // step can leave a working lock behind. One log line is expected for both together.
    TableLock::failNextPrepareForTest(TableLock::PrepareFailure::Event);
    LocationRegistry& r = LocationRegistry::instance();
    TableLock::failNextPrepareForTest(TableLock::PrepareFailure::CriticalSection);
    r.init();
    EXPECT_FALSE(r.isInitialised());
    EXPECT_EQ(log.count("LocationRegistry: the lock could not be prepared"), 1u);
    EXPECT_EQ(r.addLocation(path("/Music/a.mp3")), 0u);
    EXPECT_TRUE(r.getLocation(1).isEmpty());

    // A failed init() can be called again. The first id is still 1, so the refused registration
    // left nothing behind.
    r.init(); // the system recovered
    EXPECT_TRUE(r.isInitialised());
    EXPECT_EQ(r.addLocation(path("/Music/a.mp3")), 1u);
}

// Whatever way a FileName was made, the one the registry gives back is the
// same in every part, whether the registry kept its path text alone and
// builds it on the first ask or kept the FileName itself; the path, the copy
// and the hidden-file answer read the same without building it.
TEST_F(LocationRegistryTest, LocationsComeBackEqualInEveryPartWhetherKeptAsTextOrWhole)
{
    LocationRegistry& r = registry();
    // Only the address matters: the test compares the pointer that fileType() returns and does not
    // read through it. Being static, it outlives the names that carry it.
    alignas(16) static char typeStandIn[16];
    auto* type = reinterpret_cast<Hcy::GP::FileType*>(typeStandIn);
    auto typed = [&](FileName name) {
        name.setChild(type);
        return name;
    };
    auto folder = [](std::string_view text) { return FileName(FileName(W(text)), FileName::Folder); };
    auto linked = [] {
        FileName name(W("/Music/target.mp3"));
        name.setShortcut(FileName(W("/Music/link.mp3")));
        return name;
    };
    struct Case {
        const char* what;
        FileName name;
        bool keptAsText;
    };
    // The last flag says whether path text is enough to rebuild the name. A folder, a container
    // item and a shortcut hold more than their text gives and are kept whole, as is the overlong
    // name. The typed file is kept as text and must still return its type.
    const std::vector<Case> cases = {
        {"plain", path("/home/dj/Music/Artist/Album/01 Title.mp3"), true},
        {"typed", typed(path("/home/dj/Music/typed.flac")), true},
        {"relative", path("Music/relative.mp3"), true},
        {"no extension", path("/Music/README"), true},
        {"hidden", path("/Music/.hidden.mp3"), true},
        {"all extension", path("/Music/.mp3"), true},
        {"angle and colon", path("/Music/a<1>:b.mp3"), true},
        {"not UTF-8", FileName(Hcy::GP::pathFromNative(std::string("/Music/\xff\xfe.mp3"))), true},
        {"name too long to be a file", FileName(W("/Music/" + std::string(300, 'x') + ".mp3")), false},
        {"lenient copy", FileName(path("/Music/copy.mp3"), FileName::File), true},
        {"folder", folder("/Music/Album/"), false},
        {"container item", FileName(W("/Music/pack.zip"), W("<3>")), false},
        {"shortcut", linked(), false},
    };
    std::vector<uint32_t> ids;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t held = r.heldFileNames();
        ids.push_back(r.addLocation(c.name));
        // The count rises only for names kept whole, which is four of the thirteen cases.
        EXPECT_EQ(r.heldFileNames(), held + (c.keptAsText ? 0 : 1));
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const FileName& want = c.name;
        // These questions come before getLocation, while a location kept as text has no FileName
        // built yet. Moving them below it would test only the built form.
        EXPECT_EQ(String(r.getLocationPath(ids[i])), want.fullPath());
        // A name such as .mp3 can be all extension with an empty name part, so the leading dot is
        // then looked for in the extension.
        const String& name = want.namePart().empty() ? want.extension() : want.namePart();
        EXPECT_EQ(r.isHiddenFile(ids[i]), want.kind() == FileName::File && !name.empty() && name[0] == u'.');
        EXPECT_TRUE(r.isLocation(ids[i], want));
        EXPECT_FALSE(r.isLocation(ids[i], FileName(want.fullPath() + u"x")));
        // The path alone matches a location despite a missing type or shortcut, but not a
        // container item: /Music/pack.zip is not its item <3>.
        EXPECT_EQ(r.isLocation(ids[i], FileName(want.fullPath())), want.containerPart().empty());
        const FileName copy = r.copyLocation(ids[i]);
        const FileName& got = r.getLocation(ids[i]);
        for (const FileName* f : {&copy, &got}) {
            EXPECT_EQ(f->fullPath(), want.fullPath());
            EXPECT_EQ(f->volume(), want.volume());
            EXPECT_EQ(f->directoryPart(), want.directoryPart());
            EXPECT_EQ(f->namePart(), want.namePart());
            EXPECT_EQ(f->extension(), want.extension());
            EXPECT_EQ(f->containerPart(), want.containerPart());
            EXPECT_EQ(f->kind(), want.kind());
            EXPECT_EQ(f->isRelative(), want.isRelative());
            EXPECT_EQ(f->fileType(), want.fileType());
            // This stops the test on a mismatch, so the shortcut is not read through a null
            // pointer below.
            ASSERT_EQ(f->shortcut() != nullptr, want.shortcut() != nullptr);
            if (want.shortcut()) {
                EXPECT_EQ(f->shortcut()->fullPath(), want.shortcut()->fullPath());
            }
        }
        EXPECT_EQ(&r.getLocation(ids[i]), &got); // built once, then the same
        EXPECT_EQ(r.addLocation(want), ids[i]);
        EXPECT_EQ(r.findLocation(want.fullPath()), want.containerPart().empty() ? ids[i] : 0u);
    }
    // After one getLocation for each case, every location has its FileName, and the repeated asks
    // added none.
    EXPECT_EQ(r.heldFileNames(), uint32_t(cases.size()));
    EXPECT_TRUE(r.copyLocation(0).isEmpty());
    EXPECT_TRUE(r.copyLocation(r.size()).isEmpty());
    EXPECT_FALSE(r.isHiddenFile(0));
    EXPECT_FALSE(r.isLocation(0, FileName()));
    EXPECT_TRUE(r.getLocationPath(r.size()).empty());
}

// Paths fill shared blocks of text; registering many leaves every earlier
// path (and its view) as it was, and asking for their paths builds nothing.
TEST_F(LocationRegistryTest, ManyPathsKeepTheirTextsAcrossBlocksWithoutBuildingFileNames)
{
    LocationRegistry& r = registry();
    // The run of z gives names of changing length, so texts do not fill the blocks evenly. For
    // 12345 the path ends in Artist 621/Album 1234/12345, then 25 z and .mp3.
    auto textOf = [](int n) {
        return W("/home/dj/Music/Artist " + std::to_string(n % 977) + "/Album " + std::to_string(n / 10) + "/" +
                 std::to_string(n) + std::string(size_t(n % 40), 'z') + ".mp3");
    };
    const std::u16string_view first = r.getLocationPath(r.addLocation(FileName(textOf(0))));
    for (int n = 1; n < 30000; ++n) ASSERT_EQ(r.addLocation(FileName(textOf(n))), uint32_t(n + 1));
    EXPECT_EQ(String(first), textOf(0));
    std::vector<uint32_t> ids;
    // Ids 1 to 30000 are in use, so the list has an id without a location at both ends, 0 and
    // 30001.
    for (uint32_t id = 0; id <= 30001; ++id) ids.push_back(id);
    std::vector<std::u16string_view> paths;
    r.getLocationPaths(ids, paths);
    for (int n = 0; n < 30000; ++n) ASSERT_EQ(String(paths[size_t(n) + 1]), textOf(n)) << n;
    EXPECT_TRUE(paths[0].empty());
    EXPECT_TRUE(paths[30001].empty());
    EXPECT_EQ(r.findLocation(textOf(12345)), 12346u);
    EXPECT_EQ(r.heldFileNames(), 0u);
    // Text n has id n + 1. The name part starts after the last slash and is 30 units long here: 5
    // digits and 25 z.
    EXPECT_EQ(r.getLocation(12346).namePart(), textOf(12345).substr(textOf(12345).rfind(u'/') + 1, 5 + 12345 % 40));
    // Only the getLocation call built a FileName; registering, finding and reading 30,000 paths
    // left the count at 0.
    EXPECT_EQ(r.heldFileNames(), 1u);
}

// The index through its growths: every plain path and every item inside a
// container file finds its own id again, the item never its file's and the
// file never its item's, and near misses (a unit more, a unit less, another
// case) find nothing and register a new id.
TEST_F(LocationRegistryTest, EveryKeyFindsItsIdAfterTheIndexGrewAndNearMissesFindNone)
{
    LocationRegistry& r = registry();
    auto textOf = [](int n) { return W("/m/" + std::to_string(n % 97) + "/t" + std::to_string(n) + ".mp3"); };
    std::vector<uint32_t> plain, item;
    for (int n = 0; n < 50000; ++n) {
        plain.push_back(r.addLocation(FileName(textOf(n))));
        // Every 50th path also gets an item with the same full path. The items take ids in between
        // (0 gives ids 1 and 2, path 1 gives 3), so ids are stored, not computed.
        if (n % 50 == 0) item.push_back(r.addLocation(FileName(textOf(n), W("<1>"))));
    }
    EXPECT_EQ(r.size(), 1u + 50000u + 1000u);
    for (int n = 0; n < 50000; ++n) {
        ASSERT_EQ(r.findLocation(textOf(n)), plain[size_t(n)]) << n;
        ASSERT_EQ(r.addLocation(FileName(textOf(n))), plain[size_t(n)]) << n;
        if (n % 50 == 0) {
            const uint32_t id = r.lookupOrAddLocation(FileName(textOf(n), W("<1>")));
            ASSERT_EQ(id, item[size_t(n / 50)]) << n;
            ASSERT_NE(id, plain[size_t(n)]);
        }
    }
    EXPECT_EQ(r.size(), 1u + 50000u + 1000u);
    const String base = textOf(4321);
    // The base is /m/53/t4321.mp3. The misses add an x, drop the final 3, and turn the leading /m
    // into /M.
    for (const std::u16string& miss : {base + u"x", base.substr(0, base.size() - 1), String(W("/M")) + base.substr(2)})
        EXPECT_EQ(r.findLocation(miss), 0u);
    // The new id equals the old size, 51001, which also shows that the failed searches registered
    // nothing.
    EXPECT_EQ(r.addLocation(FileName(base + u"x")), 1u + 50000u + 1000u);
}

} // namespace
