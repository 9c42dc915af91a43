#include "Base/Database/DatabaseTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <malloc.h>

#include "Base/Database/ContentEntry.h"
#include "Base/Database/DatabaseTableTime.h"
#include "Base/Database/SearchExpression.h"
#include "Base/Database/TrackTexts.h"
#include "tests/support/ScopedLocale.h"

using Hcy::GP::String;
using Hcy::GP::W;

namespace {

using TextTable = DatabaseTableIndexedMap<String, lesscasecmp>;
using KeyTable = DatabaseTableIndexedMap<String>;
using IntTable = DatabaseTableIndexedMap<int32_t>;
using FloatTable = DatabaseTableIndexedMap<float>;
using BoolTable = DatabaseTableIndexedMap<bool>;
using TimeTable = DatabaseTableIndexedMap<boost::posix_time::ptime>;
using Ids = std::set<uint32_t>;

constexpr uint32_t kNone = TextTable::kNoPosition;

class DatabaseTableTest : public ::testing::Test {
protected:
    TestSupport::ScopedLocale locale{"en_US"};
};

template <class Table>
Ids textSearch(const Table& table, const char* text, int32_t op)
{
    Ids ids;
    table.searchText(W(text), op, ids);
    return ids;
}

template <class Table>
Ids numberSearch(const Table& table, float x, int32_t op)
{
    Ids ids;
    table.searchNumber(x, op, ids);
    return ids;
}

// A text table holding one value per id, ids from 1.
TextTable& fill(TextTable& table, std::initializer_list<const char*> values)
{
    uint32_t id = 1;
    for (const char* v : values) table.set(id++, W(v));
    return table;
}

} // namespace

// ---- DatabaseTable ----------------------------------------------------------------

template <class T>
class PlainTableTest : public ::testing::Test {};
using PlainTypes = ::testing::Types<EContentEntryTypes, Hcy::GP::FileName, std::vector<ContentEntryTrackCue>>;
TYPED_TEST_SUITE(PlainTableTest, PlainTypes);

template <class T>
T sampleValue();
template <>
EContentEntryTypes sampleValue() { return ContentEntryTypeDir; }
template <>
Hcy::GP::FileName sampleValue() { return Hcy::GP::FileName(W("/music/a.mp3")); }
template <>
std::vector<ContentEntryTrackCue> sampleValue()
{
    ContentEntryTrackCue cue;
    cue.setName(W("Drop"));
    cue.setStart(1000.0);
    return {cue, cue};
}

template <class T>
bool sameAs(const T& a, const T& b)
{
    if constexpr (std::is_same_v<T, Hcy::GP::FileName>) return a.fullPath() == b.fullPath();
    else return a == b;
}

TYPED_TEST(PlainTableTest, OneValuePerIdInAVector)
{
    DatabaseTable<TypeParam> table;
    const TypeParam empty{};
    const TypeParam value = sampleValue<TypeParam>();
    EXPECT_EQ(table.size(), 1u);
    EXPECT_TRUE(table.contains(0));
    EXPECT_FALSE(table.contains(1));

    table.set(5, value);
    EXPECT_EQ(table.size(), 6u);
    EXPECT_TRUE(table.contains(5));
    EXPECT_TRUE(table.contains(3));
    EXPECT_FALSE(table.contains(6));
    EXPECT_TRUE(sameAs(table.get(5), value));
    EXPECT_TRUE(sameAs(table.get(3), empty));
    // Beyond the end: element 0.
    table.set(0, value);
    EXPECT_TRUE(sameAs(table.get(1000), value));
    // Removing keeps every slot.
    table.remove(5);
    EXPECT_TRUE(table.contains(5));
    EXPECT_TRUE(sameAs(table.get(5), value));
    // Cleared: nothing held, the default value for every id.
    table.clear();
    EXPECT_EQ(table.size(), 0u);
    EXPECT_FALSE(table.contains(0));
    EXPECT_TRUE(sameAs(table.get(0), empty));
    EXPECT_TRUE(sameAs(table.get(7), empty));
}

// ---- DatabaseTableIndexedMap: storing ---------------------------------------------

TEST_F(DatabaseTableTest, CaseVariantsShareTheFirstSpelling)
{
    TextTable table;
    table.set(1, W("abba"));
    table.set(2, W("ABBA"));
    EXPECT_EQ(table.positionOf(1), 1u);
    EXPECT_EQ(table.positionOf(2), 1u);
    EXPECT_EQ(table.get(2), W("abba"));
    EXPECT_EQ(table.countValues(), 2);

    // A case-only change moves the id out of its set and back: the spelling
    // stays, the flag tells an id left a value.
    table.takeChanged();
    table.set(1, W("Abba"));
    EXPECT_EQ(table.positionOf(1), 1u);
    EXPECT_EQ(table.get(1), W("abba"));
    EXPECT_TRUE(table.takeChanged());

    // Accents still tell values apart; the natural table tells case apart.
    table.set(3, W("\xC3\x81" "bba"));
    EXPECT_EQ(table.positionOf(3), 2u);
    KeyTable keys;
    keys.set(1, W("abba"));
    keys.set(2, W("ABBA"));
    EXPECT_NE(keys.positionOf(1), keys.positionOf(2));
    EXPECT_EQ(keys.get(2), W("ABBA"));
}

TEST_F(DatabaseTableTest, ChangedFlag)
{
    TextTable table;
    EXPECT_FALSE(table.isChanged());
    table.set(1, W("a"));
    EXPECT_TRUE(table.takeChanged()); // a value was added
    EXPECT_FALSE(table.isChanged());
    table.set(1, W("a"));
    EXPECT_FALSE(table.isChanged()); // the same value again: nothing
    EXPECT_EQ(table.positionOf(1), 1u);
    table.set(2, W("A"));
    EXPECT_FALSE(table.isChanged()); // joined a value already held
    table.remove(7);
    EXPECT_FALSE(table.isChanged()); // an unknown id leaves nothing
    table.remove(2);
    EXPECT_TRUE(table.takeChanged()); // an id left a value
    table.remove(1);
    EXPECT_TRUE(table.takeChanged());
    table.set(3, W("a"));
    EXPECT_FALSE(table.isChanged()); // a freed value taken back: no new value
    table.clear();
    EXPECT_TRUE(table.takeChanged());
}

TEST_F(DatabaseTableTest, FreedPositionsAreReusedLastFreedFirst)
{
    TextTable table;
    fill(table, {"one", "two", "three", "four"}); // positions 1..4
    table.remove(2);
    table.remove(4);
    EXPECT_EQ(table.freePositions(), (std::vector<uint32_t>{2, 4}));
    EXPECT_EQ(table.countValues(), 3); // default, one, three
    EXPECT_FALSE(table.contains(2));
    EXPECT_EQ(table.get(2), String()); // position 0's value

    // The same value again takes its position off the list; the other free
    // position is undisturbed.
    table.set(9, W("TWO"));
    EXPECT_EQ(table.positionOf(9), 2u);
    EXPECT_EQ(table.get(9), W("two"));
    EXPECT_EQ(table.freePositions(), (std::vector<uint32_t>{4}));

    // A new value reuses the last freed position; the next one is appended.
    table.set(10, W("five"));
    EXPECT_EQ(table.positionOf(10), 4u);
    EXPECT_EQ(table.valueAt(4), W("five"));
    table.set(11, W("six"));
    EXPECT_EQ(table.positionOf(11), 5u);
    EXPECT_EQ(table.valuesHeld(), 6u);
    EXPECT_TRUE(table.freePositions().empty());

    // A removed id storing its old value again joins that value.
    table.remove(1);
    EXPECT_FALSE(table.contains(1));
    table.set(1, W("one"));
    EXPECT_TRUE(table.contains(1));
    EXPECT_EQ(table.positionOf(1), 1u);

    // An id moving to a new value first frees the value it held alone,
    // and the new value takes that position at once.
    table.set(11, W("seven"));
    EXPECT_EQ(table.positionOf(11), 5u);
    EXPECT_EQ(table.valueAt(5), W("seven"));
    EXPECT_TRUE(table.freePositions().empty());
}

TEST_F(DatabaseTableTest, AValueIsFoundByItsTextOnlyWhileItsPositionHoldsIt)
{
    TextTable table;
    // Enough values to grow the table's index of exact texts several times.
    for (uint32_t id = 1; id <= 3000; ++id) table.set(id, W("value " + std::to_string(id)));
    for (uint32_t id = 1; id <= 3000; id += 97) {
        std::vector<uint32_t> ids;
        table.collectIdsWithValue(W("value " + std::to_string(id)), ids);
        EXPECT_EQ(ids, std::vector<uint32_t>{id});
    }
    // "value 7" leaves its position, which "other" then takes: the old text
    // is a new value, and its case variants still join the values held.
    const uint32_t freed = table.positionOf(7);
    table.remove(7);
    table.set(5000, W("other"));
    EXPECT_EQ(table.positionOf(5000), freed);
    table.set(5001, W("value 7"));
    EXPECT_NE(table.positionOf(5001), freed);
    EXPECT_EQ(table.get(5001), W("value 7"));
    table.set(5002, W("VALUE 8"));
    EXPECT_EQ(table.positionOf(5002), table.positionOf(8));
    EXPECT_EQ(table.get(5002), W("value 8"));
    table.clear();
    table.set(1, W("value 1"));
    table.set(2, W("Value 1"));
    EXPECT_EQ(table.positionOf(1), table.positionOf(2));
}

TEST_F(DatabaseTableTest, CountsAndClear)
{
    TextTable table;
    EXPECT_EQ(table.countValues(), 1); // the default value
    EXPECT_EQ(table.get(42), String());
    table.set(1, W("x"));
    table.set(2, String()); // the default value at position 0 gets an id
    EXPECT_EQ(table.positionOf(2), 0u);
    table.remove(2);
    EXPECT_TRUE(table.freePositions().empty()); // position 0 is never freed
    EXPECT_EQ(table.countValues(), 2);

    table.clear();
    EXPECT_EQ(table.countValues(), 0);
    EXPECT_FALSE(table.contains(1));
    EXPECT_EQ(table.get(1), String());
    table.set(5, W("first after clear"));
    EXPECT_EQ(table.positionOf(5), 0u);
    EXPECT_EQ(table.get(77), W("first after clear")); // position 0's value
    table.remove(5);
    EXPECT_TRUE(table.freePositions().empty());
    EXPECT_EQ(table.countValues(), 1);
}

TEST_F(DatabaseTableTest, AnUnpreparedLockRefusesWrites)
{
    TableLock::failNextPrepareForTest(TableLock::PrepareFailure::Event);
    IntTable table;
    table.set(1, 5);
    EXPECT_FALSE(table.contains(1));
    EXPECT_EQ(table.countValues(), 1);
}

TEST_F(DatabaseTableTest, ValueCountsAndIdsWithAValue)
{
    TextTable table;
    fill(table, {"Abba", "Blur", "ABBA", "abba", "Cher"});
    table.remove(5); // Cher: no ids, not listed
    std::map<String, int32_t> counts{{W("Blur"), 99}};
    table.collectValueCounts(counts);
    EXPECT_EQ(counts, (std::map<String, int32_t>{{W("Abba"), 3}, {W("Blur"), 99}}));

    std::vector<uint32_t> ids{42};
    table.collectIdsWithValue(W("abba"), ids);
    EXPECT_EQ(ids, (std::vector<uint32_t>{42, 1, 3, 4}));
    table.collectIdsWithValue(W("Cher"), ids);
    table.collectIdsWithValue(W("Dido"), ids);
    EXPECT_EQ(ids.size(), 4u);
}

// ---- searching ----------------------------------------------------------------------

TEST_F(DatabaseTableTest, TextOperators)
{
    TextTable table;
    fill(table, {"Beatles", "great", "AAB", "", "zebra", "Abba"});
    // Contains, on values upper-cased unit by unit.
    EXPECT_EQ(textSearch(table, "EAT", 5), (Ids{1, 2}));
    EXPECT_EQ(textSearch(table, "AB", 5), (Ids{3, 6}));
    EXPECT_EQ(textSearch(table, "ZEBRAS", 5), Ids{});
    EXPECT_EQ(textSearch(table, "EAT", 1), (Ids{3, 4, 5, 6}));
    // Equal ignoring case: one ordered look-up.
    EXPECT_EQ(textSearch(table, "ABBA", 0), (Ids{6}));
    EXPECT_EQ(textSearch(table, "ABB", 0), Ids{});
    // Greater and smaller, unit by unit on the upper-cased value.
    EXPECT_EQ(textSearch(table, "B", 2), (Ids{1, 2, 5}));
    EXPECT_EQ(textSearch(table, "B", 3), (Ids{3, 4, 6}));
    EXPECT_EQ(textSearch(table, "GREAT", 3), (Ids{1, 3, 4, 6}));
    // Near is for numbers; unknown operators find nothing.
    EXPECT_EQ(textSearch(table, "A", 4), Ids{});
    EXPECT_EQ(textSearch(table, "A", 6), Ids{});
    EXPECT_EQ(textSearch(table, "A", -1), Ids{});
    // An empty text.
    EXPECT_EQ(textSearch(table, "", 5), (Ids{4}));
    EXPECT_EQ(textSearch(table, "", 1), (Ids{1, 2, 3, 5, 6}));
    EXPECT_EQ(textSearch(table, "", 0), (Ids{4}));
    EXPECT_EQ(textSearch(table, "", 2), (Ids{1, 2, 3, 5, 6}));
    EXPECT_EQ(textSearch(table, "", 3), Ids{});
    // Results join what the caller's set holds.
    Ids held{100};
    table.searchText(W("EAT"), 5, held);
    EXPECT_EQ(held, (Ids{1, 2, 100}));
}

TEST_F(DatabaseTableTest, ContainsNeverRunsAcrossTwoValues)
{
    // The upper-cased copies lie end to end: a run across the end of one
    // copy into the next is no match.
    TextTable table;
    fill(table, {"ab", "cd", "abc", "x", "cdx"});
    EXPECT_EQ(textSearch(table, "BC", 5), (Ids{3}));
    EXPECT_EQ(textSearch(table, "DX", 5), (Ids{5}));
    EXPECT_EQ(textSearch(table, "XC", 5), Ids{});
    EXPECT_EQ(textSearch(table, "X", 5), (Ids{4, 5}));
    EXPECT_EQ(textSearch(table, "CDX", 5), (Ids{5}));
    EXPECT_EQ(textSearch(table, "CDXY", 5), Ids{});
    // U+0000 is a unit like any other.
    TextTable zeros;
    zeros.set(1, String(u"a\u0000b", 3));
    zeros.set(2, W("ab"));
    Ids ids;
    zeros.searchText(String(u"\u0000B", 2), 5, ids);
    EXPECT_EQ(ids, (Ids{1}));
}

TEST_F(DatabaseTableTest, ContainsAfterManyReplacements)
{
    // Values replaced over and over leave dead copies behind, which are
    // compacted away; every search answers as a plain find on each value.
    TextTable table;
    std::map<uint32_t, std::string> current;
    const char* const parts[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
    uint32_t seed = 7;
    for (int round = 0; round < 12; ++round) {
        for (uint32_t id = 1; id <= 900; ++id) {
            seed = seed * 1103515245u + 12345u;
            // Long and short values, so that the scan's tail and its
            // eight-unit steps both meet matches.
            std::string value = std::string(parts[(seed >> 8) % 8]) + std::to_string(id * 31 + uint32_t(round));
            if ((seed >> 20) % 3 == 0) value += " and a longer tail of " + std::string(parts[(seed >> 4) % 8]);
            table.set(id, W(value));
            current[id] = value;
        }
    }
    for (const char* needle : {"ALPHA", "A", "TA1", "LONGER TAIL OF ZETA", "9", "EPSILON12", "Q", "A AND"}) {
        Ids expected, unexpected;
        for (const auto& [id, value] : current) {
            String upper;
            upperCaseUnits(W(value), upper);
            (upper.find(W(needle)) != String::npos ? expected : unexpected).insert(id);
        }
        EXPECT_EQ(textSearch(table, needle, 5), expected) << needle;
        EXPECT_EQ(textSearch(table, needle, 1), unexpected) << needle;
    }
}

TEST_F(DatabaseTableTest, ContainsAnswersAsAFindOnEachValueForNeedlesOfEveryLength)
{
    // Values of every length, ASCII and not (accents, a sharp s, Greek, a
    // surrogate pair, U+0000), some shared by several ids, some empty, a few
    // replaced and removed; needles of one unit to more than sixteen, cut
    // from the values themselves, so that hits fall at every place of the
    // scan's blocks and of its tail, in copies next to each other and far
    // apart.
    const std::u16string fragments[] = {u"love",  u"\u00e9t\u00e9", u"Stra\u00dfe", u"\u03c3\u03bf\u03c6\u03af\u03b1",
                                        u"\U0001F600", std::u16string(u"a\u0000b", 3), u"Night Drive", u"x",
                                        u"ABBA",  u"q"};
    TextTable table;
    std::map<uint32_t, String> current;
    uint32_t seed = 11;
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    for (uint32_t id = 1; id <= 3000; ++id) {
        String value;
        const uint32_t parts = id % 97 == 0 ? 0 : 1 + next() % 4;
        for (uint32_t k = 0; k < parts; ++k) {
            value += String(fragments[next() % std::size(fragments)]);
            if (next() % 3 == 0) value += W(" " + std::to_string(next() % 50));
        }
        // Every tenth id shares the value of the id before it.
        if (id % 10 == 0) value = current[id - 1];
        table.set(id, value);
        current[id] = value;
    }
    for (uint32_t id = 5; id <= 3000; id += 37) {
        table.set(id, String(u"replaced ") + current[id]);
        current[id] = String(u"replaced ") + current[id];
    }
    for (uint32_t id = 7; id <= 3000; id += 53) {
        table.remove(id);
        current.erase(id);
    }
    // A word held by the first and the last value only.
    table.set(1, String(u"zephyr"));
    current[1] = String(u"zephyr");
    table.set(3000, String(u"zephyr and more"));
    current[3000] = String(u"zephyr and more");

    std::vector<String> needles = {String(u"ZEPHYR"), String(u"NOWHERE"), String(u"\u00c9T\u00c9"),
                                   String(u"\u03a3"), String(u"\U0001F600"), String(u"A\u0000B", 3)};
    for (uint32_t id = 3; id <= 3000; id += 211) {
        String upper;
        upperCaseUnits(current.count(id) ? current[id] : String(u"gone"), upper);
        for (size_t length : {1, 2, 3, 5, 8, 9, 16, 17, 24})
            if (upper.size() >= length) needles.push_back(upper.substr(upper.size() - length));
    }
    for (const String& needle : needles) {
        Ids expected, unexpected;
        for (const auto& entry : current) {
            // The value as stored: one equal under the collation to a value
            // held already (U+0000 ends a text for the collation) keeps the
            // spelling held.
            String upper;
            upperCaseUnits(table.get(entry.first), upper);
            (upper.find(needle) != String::npos ? expected : unexpected).insert(entry.first);
        }
        const std::string shown = Hcy::GP::toUtf8(needle);
        Ids found;
        table.searchText(needle, SearchExpression::OpContains, found);
        EXPECT_EQ(found, expected) << shown;
        Ids missed;
        table.searchText(needle, SearchExpression::OpNotEqual, missed);
        EXPECT_EQ(missed, unexpected) << shown;
        // The bits the collection's searches use say the same.
        IdBitSet bits;
        table.searchText(needle, SearchExpression::OpContains, bits);
        Ids fromBits;
        bits.forEach([&](uint32_t id) { fromBits.insert(id); });
        EXPECT_EQ(fromBits, expected) << shown;
    }
    EXPECT_EQ(textSearch(table, "ZEPHYR", SearchExpression::OpContains), (Ids{1, 3000}));
}

TEST_F(DatabaseTableTest, UpperCaseCopiesAreMadeByTheFirstSearchAndFollowEveryLaterChange)
{
    // No copy is made while values arrive, a bulk load included; the first
    // search makes them; from then on stores, replacements, removals, a bulk
    // load that replays its values and a clear keep every search answering
    // as a plain find on each value.
    TextTable table;
    std::map<uint32_t, String> current;
    const auto store = [&](uint32_t id, const String& value) {
        table.set(id, value);
        current[id] = value;
    };
    table.beginBulk();
    for (uint32_t id = 1; id <= 2000; ++id) store(id, W("title " + std::to_string(id * 7) + (id % 3 ? " love" : "")));
    table.endBulk();
    EXPECT_EQ(table.upperCaseCopyBytes(), 0u);

    const auto expectPlainFinds = [&](const char* when) {
        SCOPED_TRACE(when);
        for (const char* needle : {"LOVE", "TITLE 7", "E 1", "NEW", "ZZ", "ÃTÃ"}) {
            Ids expected, unexpected;
            for (const auto& [id, value] : current) {
                String upper;
                upperCaseUnits(table.get(id), upper);
                (upper.find(W(needle)) != String::npos ? expected : unexpected).insert(id);
            }
            EXPECT_EQ(textSearch(table, needle, SearchExpression::OpContains), expected) << needle;
            EXPECT_EQ(textSearch(table, needle, SearchExpression::OpNotEqual), unexpected) << needle;
        }
    };
    expectPlainFinds("first search");
    const size_t built = table.upperCaseCopyBytes();
    EXPECT_GT(built, 2000u * sizeof(char16_t));

    for (uint32_t id = 3; id <= 2000; id += 5) store(id, W("new Ã©tÃ© " + std::to_string(id)));
    for (uint32_t id = 4; id <= 2000; id += 9) {
        table.remove(id);
        current.erase(id);
    }
    for (uint32_t id = 2001; id <= 2300; ++id) store(id, W("zz " + std::to_string(id)));
    expectPlainFinds("after stores, replacements and removals");

    // A bulk load whose values turn out equal under the collation to values
    // held is replayed one by one (the copies truncated and made again).
    table.beginBulk();
    store(2301, W("brand new"));
    store(2302, W("Brand New"));
    store(2, W("ZZ TOP"));
    table.endBulk();
    expectPlainFinds("after a replayed bulk load");

    table.clear();
    current.clear();
    EXPECT_EQ(table.upperCaseCopyBytes(), 0u);
    for (uint32_t id = 1; id <= 50; ++id) store(id, W(id % 2 ? "love again" : "zz"));
    EXPECT_EQ(table.upperCaseCopyBytes(), 0u);
    expectPlainFinds("after a clear");
    EXPECT_GT(table.upperCaseCopyBytes(), 0u);
}

TEST_F(DatabaseTableTest, IdListsGivenBackTheirRoomAfterABulkLoadKeepEveryIdAndGrowAgain)
{
    // The end of a bulk load fits each value's ids to their count: lists
    // left with two ids or fewer move back into the value itself, longer
    // ones to a block of their size. Every id stays where it was, and later
    // stores and removals on the fitted lists work as before.
    TextTable table;
    IntTable numbers;
    table.beginBulk();
    numbers.beginBulk();
    for (uint32_t id = 1; id <= 300; ++id) {
        table.set(id, W(id <= 5 ? "few" : id <= 37 ? "some" : "many"));
        numbers.set(id, int32_t(id % 3));
    }
    for (uint32_t id = 1; id <= 3; ++id) table.remove(id);
    table.endBulk();
    numbers.endBulk();
    const auto idsOf = [&](const char* value) {
        std::vector<uint32_t> ids;
        table.collectIdsWithValue(W(value), ids);
        return ids;
    };
    EXPECT_EQ(idsOf("few"), (std::vector<uint32_t>{4, 5}));
    EXPECT_EQ(idsOf("some").size(), 32u);
    EXPECT_EQ(idsOf("many").size(), 263u);
    EXPECT_EQ(numberSearch(numbers, 2.0f, SearchExpression::OpEqual).size(), 100u);
    for (uint32_t id : {1u, 2u, 3u, 400u, 401u}) table.set(id, W("few"));
    table.remove(4);
    for (uint32_t id = 500; id < 540; ++id) table.set(id, W("some"));
    table.remove(20);
    numbers.set(999, 2);
    EXPECT_EQ(idsOf("few"), (std::vector<uint32_t>{1, 2, 3, 5, 400, 401}));
    std::vector<uint32_t> some = idsOf("some");
    EXPECT_EQ(some.size(), 71u);
    EXPECT_TRUE(std::is_sorted(some.begin(), some.end()));
    EXPECT_EQ(std::count(some.begin(), some.end(), 20u), 0);
    EXPECT_EQ(numberSearch(numbers, 2.0f, SearchExpression::OpEqual).size(), 101u);
}

TEST_F(DatabaseTableTest, EmptyValueIsLookedUpAfterAClear)
{
    // After a clear the first value stored takes position 0: an empty-text
    // search must not take that value for the empty one.
    TextTable table;
    table.clear();
    fill(table, {"Zed", "", "Ann"});
    ASSERT_EQ(table.positionOf(1), 0u);
    EXPECT_EQ(textSearch(table, "", 5), (Ids{2}));
    EXPECT_EQ(textSearch(table, "", 1), (Ids{1, 3}));
    // Without an empty value: nothing is empty, everything is not.
    table.remove(2);
    EXPECT_EQ(textSearch(table, "", 5), Ids{});
    EXPECT_EQ(textSearch(table, "", 1), (Ids{1, 3}));
}

TEST_F(DatabaseTableTest, EqualIgnoresCaseInACaseSensitiveTable)
{
    // The audio-id table orders case-sensitively, yet "==" means the same
    // there as everywhere: equal ignoring case.
    KeyTable keys;
    keys.set(1, W("AbC+/x=="));
    keys.set(2, W("abc+/x=="));
    keys.set(3, W("abd+/x=="));
    EXPECT_EQ(textSearch(keys, "ABC+/X==", 0), (Ids{1, 2}));
    EXPECT_EQ(textSearch(keys, "C+/", 5), (Ids{1, 2}));
}

TEST_F(DatabaseTableTest, NumberOperators)
{
    IntTable ints;
    const int32_t values[] = {125, 126, 128, 129, 130, 131, 0};
    for (uint32_t i = 0; i < std::size(values); ++i) ints.set(i + 1, values[i]);
    // Near: 128 +- 2.5.
    EXPECT_EQ(numberSearch(ints, 128, 4), (Ids{2, 3, 4, 5}));
    // Greater and smaller, as a track compares them.
    EXPECT_EQ(numberSearch(ints, 128, 2), (Ids{4, 5, 6}));
    EXPECT_EQ(numberSearch(ints, 128, 3), (Ids{1, 2, 7}));
    EXPECT_EQ(numberSearch(ints, 120, 3), (Ids{7}));
    // Equal as floats: a fraction equals no integer.
    EXPECT_EQ(numberSearch(ints, 128, 0), (Ids{3}));
    EXPECT_EQ(numberSearch(ints, 128.7f, 0), Ids{});
    EXPECT_EQ(numberSearch(ints, 1e10f, 0), Ids{});
    EXPECT_EQ(numberSearch(ints, std::nanf(""), 0), Ids{});
    EXPECT_EQ(numberSearch(ints, 128, 1), (Ids{1, 2, 4, 5, 6, 7}));
    EXPECT_EQ(numberSearch(ints, 128.7f, 1), (Ids{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(numberSearch(ints, 128, 5), Ids{});

    FloatTable floats;
    const float bpms[] = {125.4f, 125.5f, 128.0f, 130.5f, 130.6f, 120.0f};
    for (uint32_t i = 0; i < std::size(bpms); ++i) floats.set(i + 1, bpms[i]);
    EXPECT_EQ(numberSearch(floats, 128, 4), (Ids{2, 3, 4}));
    EXPECT_EQ(numberSearch(floats, 120, 0), (Ids{6}));
    EXPECT_EQ(numberSearch(floats, 120, 1), (Ids{1, 2, 3, 4, 5}));
    EXPECT_EQ(numberSearch(floats, 128, 2), (Ids{4, 5}));
    EXPECT_EQ(numberSearch(floats, 125.5f, 3), (Ids{1, 6}));
}

TEST_F(DatabaseTableTest, NotANumberKeepsTheFloatTableOrdered)
{
    FloatTable table;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    table.set(1, 3.0f);
    table.set(2, nan);
    table.set(3, 1.0f);
    table.set(4, nan);
    table.set(5, 2.0f);
    // One NaN value, held once; storing it again changes nothing.
    EXPECT_EQ(table.positionOf(2), table.positionOf(4));
    table.takeChanged();
    table.set(2, nan);
    EXPECT_FALSE(table.isChanged());
    EXPECT_EQ(table.countValues(), 5); // 0.0, 3, NaN, 1, 2
    EXPECT_EQ(numberSearch(table, 2.0f, 0), (Ids{5}));
    EXPECT_EQ(numberSearch(table, 2.0f, 4), (Ids{1, 3, 5}));
    EXPECT_EQ(numberSearch(table, 2.0f, 1), (Ids{1, 2, 3, 4}));
    std::vector<uint32_t> listIds{1, 2, 3, 4, 5};
    std::vector<uint32_t> rows{0, 1, 2, 3, 4};
    table.sortPositions(listIds, rows, true);
    EXPECT_EQ(rows, (std::vector<uint32_t>{2, 4, 0, 1, 3}));
}

// ---- sorting ---------------------------------------------------------------------------

TEST_F(DatabaseTableTest, SortsRowsByTheTablesOrder)
{
    TextTable table;
    const std::vector<uint32_t> listIds{11, 12, 13, 14};
    table.set(11, W("b"));
    table.set(12, W("a"));
    table.set(13, W("B"));
    table.set(14, W("A"));
    std::vector<uint32_t> rows{0, 1, 2, 3};
    table.sortPositions(listIds, rows, true);
    EXPECT_EQ(rows, (std::vector<uint32_t>{1, 3, 0, 2}));
    rows = {3, 2, 1, 0};
    table.sortPositions(listIds, rows, false);
    EXPECT_EQ(rows, (std::vector<uint32_t>{2, 0, 3, 1}));

    // Collation order, not code units: "eclair" with an accent sorts between
    // "apple" and "zebra".
    const std::vector<uint32_t> words{1, 2, 3};
    TextTable collated;
    collated.set(1, W("zebra"));
    collated.set(2, W("\xC3\xA9" "clair"));
    collated.set(3, W("Apple"));
    rows = {0, 1, 2};
    collated.sortPositions(words, rows, true);
    EXPECT_EQ(rows, (std::vector<uint32_t>{2, 1, 0}));

    // Rows whose entry has no value, or no entry, come after every value;
    // each row comes out once.
    const std::vector<uint32_t> partial{11, 99, 12};
    rows = {0, 1, 2, 7};
    table.sortPositions(partial, rows, true);
    EXPECT_EQ(rows, (std::vector<uint32_t>{2, 0, 1, 7}));
    rows = {0, 1, 2, 7};
    table.sortPositions(partial, rows, false);
    EXPECT_EQ(rows, (std::vector<uint32_t>{7, 1, 0, 2}));
}

TEST_F(DatabaseTableTest, NumberAndBoolTablesSortToo)
{
    const std::vector<uint32_t> listIds{1, 2, 3, 4};
    std::vector<uint32_t> rows{0, 1, 2, 3};
    IntTable ints;
    for (uint32_t id : listIds) ints.set(id, id % 2 ? -5 : 7);
    ints.sortPositions(listIds, rows, true);
    EXPECT_EQ(rows, (std::vector<uint32_t>{0, 2, 1, 3}));

    BoolTable flags;
    for (uint32_t id : listIds) flags.set(id, id > 2);
    rows = {0, 1, 2, 3};
    flags.sortPositions(listIds, rows, false);
    EXPECT_EQ(rows, (std::vector<uint32_t>{3, 2, 1, 0}));
    EXPECT_EQ(flags.countValues(), 2);
    EXPECT_TRUE(flags.get(4));
}

TEST_F(DatabaseTableTest, DateTimeTableOrdersNotADateTimeFirst)
{
    using boost::posix_time::ptime;
    using boost::posix_time::time_from_string;
    TimeTable table;
    EXPECT_EQ(table.countValues(), 1);
    EXPECT_TRUE(table.get(1).is_not_a_date_time());
    const ptime early = time_from_string("2009-03-07 10:00:00");
    const ptime late = time_from_string("2011-01-01 00:00:00");
    table.set(1, late);
    table.set(2, early);
    table.set(3, late);
    // Each time is a value of its own, not merged with the default.
    EXPECT_EQ(table.positionOf(1), 1u);
    EXPECT_EQ(table.positionOf(2), 2u);
    EXPECT_EQ(table.positionOf(3), 1u);
    EXPECT_EQ(table.get(2), early);
    EXPECT_EQ(table.countValues(), 3);
    table.set(4, ptime());
    EXPECT_EQ(table.positionOf(4), 0u);
    table.remove(2);
    EXPECT_EQ(table.freePositions(), (std::vector<uint32_t>{2}));
    table.clear();
    EXPECT_EQ(table.countValues(), 0);
    EXPECT_TRUE(table.get(1).is_not_a_date_time());
}

// ---- DatabaseTableIndexedMap: bulk loads ---------------------------------------------

namespace {

// One store (or, without a value, a removal) of a script.
struct Step {
    uint32_t id;
    const char* value;
};

// Runs the script on the table; with `bulk` inside beginBulk .. endBulk,
// reading the value count after every `readEvery` steps (0: never), as a
// query on another thread would.
void run(TextTable& table, const std::vector<Step>& script, bool bulk, size_t readEvery)
{
    if (bulk) table.beginBulk();
    for (size_t i = 0; i < script.size(); ++i) {
        if (script[i].value) table.set(script[i].id, W(script[i].value));
        else table.remove(script[i].id);
        if (readEvery && (i + 1) % readEvery == 0) table.countValues();
    }
    if (bulk) table.endBulk();
}

// Everything a table shows, compared.
void expectSameTables(const TextTable& plain, const TextTable& bulk, uint32_t lastId)
{
    ASSERT_EQ(plain.valuesHeld(), bulk.valuesHeld());
    for (uint32_t p = 0; p < plain.valuesHeld(); ++p) EXPECT_EQ(plain.valueAt(p), bulk.valueAt(p)) << p;
    EXPECT_EQ(plain.freePositions(), bulk.freePositions());
    EXPECT_EQ(plain.countValues(), bulk.countValues());
    std::vector<uint32_t> ids;
    for (uint32_t id = 0; id <= lastId; ++id) {
        EXPECT_EQ(plain.positionOf(id), bulk.positionOf(id)) << id;
        EXPECT_EQ(plain.get(id), bulk.get(id)) << id;
        ids.push_back(id);
    }
    for (bool ascending : {true, false}) {
        std::vector<uint32_t> a(ids.size()), b(ids.size());
        for (uint32_t row = 0; row < ids.size(); ++row) a[row] = b[row] = row;
        plain.sortPositions(ids, a, ascending);
        bulk.sortPositions(ids, b, ascending);
        EXPECT_EQ(a, b);
    }
    for (const char* text : {"a", "ABBA", "strasse", ""}) {
        for (int32_t op : {int32_t(SearchExpression::OpEqual), int32_t(SearchExpression::OpContains)})
            EXPECT_EQ(textSearch(plain, text, op), textSearch(bulk, text, op)) << text << " " << op;
    }
    std::map<String, int32_t> plainCounts, bulkCounts;
    plain.collectValueCounts(plainCounts);
    bulk.collectValueCounts(bulkCounts);
    EXPECT_EQ(plainCounts, bulkCounts);
}

} // namespace

TEST_F(DatabaseTableTest, ABulkLoadLeavesTheTableAsStoringOneByOne)
{
    // Many values, some of them one value under the collation (case, the
    // sharp s), some arriving again: sorted at the end or, once values
    // turn out equal, stored again one by one.
    std::vector<Step> many;
    for (uint32_t i = 0; i < 300; ++i) {
        static const char* const kWords[] = {"delta", "Alpha", "gamma", "BETA", "epsilon", "zeta"};
        many.push_back({i + 1, nullptr});
        many.back().value = kWords[i % 6];
    }
    std::vector<std::string> texts;
    texts.reserve(200);
    for (uint32_t i = 0; i < 200; ++i) texts.push_back("title " + std::to_string((i * 7919) % 1000));
    std::vector<Step> distinct;
    for (uint32_t i = 0; i < texts.size(); ++i) distinct.push_back({i + 1, texts[i].c_str()});

    struct Case {
        const char* name;
        std::vector<Step> before; // stored one by one first
        std::vector<Step> script;
    };
    const Case cases[] = {
        {"distinct new values", {}, distinct},
        {"case variants among the new", {}, {{1, "beta"}, {2, "ABBA"}, {3, "Abba"}, {4, "alpha"}, {5, "abba"}}},
        {"a new spelling of a value held", {{1, "abba"}, {2, "zed"}}, {{3, "ABBA"}, {4, "omega"}, {5, "Zed"}}},
        {"one value under the collation", {}, {{1, "Strasse"}, {2, "STRASSE"}, {3, "Stra\xC3\x9F" "e"}}},
        {"stored again and removed meanwhile",
         {{9, "kept"}},
         {{1, "x"}, {2, "y"}, {1, "z"}, {3, "w"}, {2, nullptr}, {4, "W"}, {9, "kept"}, {5, "v"}}},
        {"a few among many held", distinct, {{201, "title 5"}, {202, "TITLE 77"}, {203, "new"}, {204, "aaa"}}},
        {"many repeated values", {}, many},
        {"after a clear, position 0 included", {}, {{1, "m"}, {2, "b"}, {3, "B"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t lastId = 0;
        for (const auto* steps : {&c.before, &c.script})
            for (const Step& s : *steps) lastId = std::max(lastId, s.id);
        for (size_t readEvery : {size_t(0), size_t(2)}) {
            TextTable plain, bulk;
            if (std::string(c.name).rfind("after a clear", 0) == 0) {
                plain.clear();
                bulk.clear();
            }
            run(plain, c.before, false, 0);
            run(bulk, c.before, false, 0);
            run(plain, c.script, false, 0);
            run(bulk, c.script, true, readEvery);
            expectSameTables(plain, bulk, lastId);
            // Stored one by one again afterwards, both alike.
            plain.set(lastId + 1, W("alpha"));
            bulk.set(lastId + 1, W("alpha"));
            expectSameTables(plain, bulk, lastId + 1);
        }
    }
}

// A table that borrows its texts (views of texts kept elsewhere) answers
// exactly as one that holds copies, through every script above, stored one
// by one and in a bulk load: the values and their positions, the order, the
// searches and the counts. Some values arrive as copies (set) even so.
TEST_F(DatabaseTableTest, ABorrowingTableAnswersAsOneHoldingCopies)
{
    std::vector<std::string> texts;
    for (uint32_t i = 0; i < 200; ++i) texts.push_back("/Music/Title " + std::to_string((i * 7919) % 1000) + ".mp3");
    std::vector<Step> paths;
    for (uint32_t i = 0; i < texts.size(); ++i) paths.push_back({i + 1, texts[i].c_str()});
    struct Case {
        const char* name;
        std::vector<Step> script;
    };
    const Case cases[] = {
        {"distinct paths", paths},
        {"case variants: the first spelling stays",
         {{1, "/music/a.mp3"}, {2, "/Music/A.mp3"}, {3, "/MUSIC/a.MP3"}, {4, "/b"}, {5, "/music/a.mp3"}}},
        {"one value under the collation", {{1, "/Strasse"}, {2, "/STRASSE"}, {3, "/Stra\xC3\x9F" "e"}}},
        {"moved, removed and stored again",
         {{1, "/x"}, {2, "/y"}, {1, "/z"}, {3, "/w"}, {2, nullptr}, {4, "/W"}, {2, "/y"}, {5, ""}, {6, "/v"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t lastId = 0;
        for (const Step& s : c.script) lastId = std::max(lastId, s.id);
        for (bool bulk : {false, true}) {
            SCOPED_TRACE(bulk ? "bulk" : "one by one");
            TextTable plain, borrowing;
            borrowing.borrowTexts();
            ASSERT_TRUE(borrowing.isBorrowing());
            // The texts the borrowing table views: they outlive it.
            std::deque<String> kept;
            if (bulk) {
                plain.beginBulk();
                borrowing.beginBulk();
            }
            for (size_t i = 0; i < c.script.size(); ++i) {
                const Step& step = c.script[i];
                if (!step.value) {
                    plain.remove(step.id);
                    borrowing.remove(step.id);
                    continue;
                }
                plain.set(step.id, W(step.value));
                if (i % 3 == 2) {
                    borrowing.set(step.id, W(step.value));
                } else if (i % 3 == 1) {
                    // A track's text held by reference: the track drops it
                    // at once, the table's reference alone keeps it.
                    TrackTexts track;
                    track.set(0, W(step.value), false);
                    borrowing.setHeld(step.id, track.holder(0));
                    track.set(0, W("overwritten"), false);
                } else {
                    kept.push_back(W(step.value));
                    borrowing.setBorrowed(step.id, kept.back());
                }
            }
            if (bulk) {
                plain.endBulk();
                borrowing.endBulk();
            }
            expectSameTables(plain, borrowing, lastId);
            for (const char* text : {"/music", "MP3", "title 7", "/y"})
                for (int32_t op : {int32_t(SearchExpression::OpNotEqual), int32_t(SearchExpression::OpGreater),
                                   int32_t(SearchExpression::OpLess)})
                    EXPECT_EQ(textSearch(plain, text, op), textSearch(borrowing, text, op)) << text << " " << op;
            // Changed one by one afterwards, both alike.
            plain.set(1, W("/alpha"));
            kept.push_back(W("/alpha"));
            borrowing.setBorrowed(1, kept.back());
            plain.set(lastId + 1, W("/ALPHA"));
            borrowing.set(lastId + 1, W("/ALPHA"));
            expectSameTables(plain, borrowing, lastId + 1);
            plain.clear();
            borrowing.clear();
            plain.set(1, W("/after"));
            borrowing.set(1, W("/after"));
            expectSameTables(plain, borrowing, 1);
        }
    }
}

// What borrowing saves: the table keeps no copy of a text handed over as a
// view, so a large collection's paths are held once, by their owner.
TEST_F(DatabaseTableTest, ABorrowingTableHoldsNoCopyOfTheTextsItViews)
{
    constexpr uint32_t kPaths = 2000;
    std::vector<String> paths;
    size_t textBytes = 0;
    for (uint32_t i = 0; i < kPaths; ++i) {
        paths.push_back(W(("/home/dj/Music/Some Artist/Some Album/" + std::to_string(i) + " A Long Title.flac").c_str()));
        textBytes += paths.back().size() * sizeof(char16_t);
    }
    const auto heapInUse = [] {
        const struct mallinfo2 info = ::mallinfo2();
        return info.uordblks + info.hblkhd;
    };
    const auto heapFor = [&](bool borrow) {
        const size_t before = heapInUse();
        auto table = std::make_unique<TextTable>();
        if (borrow) table->borrowTexts();
        for (uint32_t i = 0; i < kPaths; ++i) table->setBorrowed(i + 1, paths[i]);
        const size_t used = heapInUse() - before;
        EXPECT_EQ(table->countValues(), int32_t(kPaths) + 1);
        EXPECT_EQ(table->get(kPaths), paths[kPaths - 1]);
        return used;
    };
    const size_t copying = heapFor(false), borrowing = heapFor(true);
    EXPECT_GE(copying, textBytes);
    EXPECT_LT(borrowing, textBytes / 2) << "copying " << copying;
    EXPECT_LT(borrowing + textBytes, copying);
}

// The ids of a value, one inline and more as distances in a heap block:
// inserts in and out of order, duplicates and erasures against an ordered
// set, with copies and moves taken on the way (each must hold the same ids
// and stay apart from the original). The ids are drawn from spreads whose
// distances take one byte, two, three and five (the whole 32-bit range, 0
// and 0xFFFFFFFF among them), so that every split and merge of an encoded
// distance across a byte boundary is met.
TEST(SortedIdsTest, HoldsTheIdsOfAnOrderedSetThroughGrowthCopiesAndMoves)
{
    const auto same = [](const SortedIds& held, const std::set<uint32_t>& want) {
        std::vector<uint32_t> appended{42};
        held.appendTo(appended);
        const std::vector<uint32_t> expected(want.begin(), want.end());
        return held.size() == want.size() && held.empty() == want.empty() &&
               std::vector<uint32_t>(held.begin(), held.end()) == expected &&
               std::vector<uint32_t>(appended.begin() + 1, appended.end()) == expected && appended[0] == 42;
    };
    struct Spread {
        uint32_t ids;   // how many distinct ids are drawn
        uint32_t scale; // their distance apart
    };
    for (const Spread spread : {Spread{12, 1}, Spread{40, 127}, Spread{40, 129}, Spread{60, 16383},
                                Spread{30, 2097151}, Spread{17, 0x0FFFFFFFu}}) {
        SCOPED_TRACE(testing::Message() << "spread " << spread.ids << " x " << spread.scale);
        SortedIds ids;
        std::set<uint32_t> expected;
        uint32_t state = 99;
        for (int step = 0; step < 3000; ++step) {
            state = state * 1664525u + 1013904223u;
            const uint32_t draw = (state >> 10) % (spread.ids + 1);
            // The last draw is the largest id there is.
            const uint32_t id = draw == spread.ids ? 0xFFFFFFFFu : draw * spread.scale;
            // Erase a little less often than insert, so that sizes wander
            // between empty, the inline one and the heap.
            if ((state >> 24) % 5 < 2) {
                ids.erase(id);
                expected.erase(id);
            } else {
                ids.insert(id);
                expected.insert(id);
            }
            ASSERT_TRUE(same(ids, expected)) << "step " << step;
            if (step % 97 == 0) {
                SortedIds copy(ids);
                SortedIds assigned;
                assigned.insert(1000);
                assigned.insert(1001);
                assigned = copy;
                ids.insert(500);
                EXPECT_TRUE(same(copy, expected));
                EXPECT_TRUE(same(assigned, expected));
                if (!expected.count(500)) ids.erase(500);
                ASSERT_TRUE(same(ids, expected));
                SortedIds moved(std::move(copy));
                EXPECT_TRUE(same(moved, expected));
                EXPECT_TRUE(copy.empty());
                SortedIds target;
                target.insert(7);
                target.insert(8);
                target.insert(9);
                target = std::move(moved);
                EXPECT_TRUE(same(target, expected));
                target.shrinkToFit();
                EXPECT_TRUE(same(target, expected));
            }
        }
    }
}

// A value held by every entry of a large collection costs about a byte an
// id (the entries' ids lie one apart), and the room appending doubled into
// is given back.
TEST(SortedIdsTest, DenseIdsTakeAByteEach)
{
    SortedIds ids;
    for (uint32_t id = 1; id <= 100000; ++id) ids.insert(id);
    ids.shrinkToFit();
    EXPECT_EQ(ids.size(), 100000u);
    EXPECT_LE(ids.heapBytes(), 100000u + 64u);
    uint32_t expected = 1;
    for (uint32_t id : ids) ASSERT_EQ(id, expected++);
    EXPECT_EQ(expected, 100001u);
}
