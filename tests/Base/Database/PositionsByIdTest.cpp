#include "Base/Database/PositionsById.h"
#include "Base/Database/DatabaseTable.h"
#include "Base/Database/SearchExpression.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "tests/support/ScopedLocale.h"

using Hcy::GP::String;
using Hcy::GP::W;

namespace {

// The array against a plain map through growth, the widenings and
// clears: every id answers what was stored last, unset and far ids 0.
TEST(PositionsById, AnswersEveryStoredNumberThroughGrowthAndWidening)
{
    struct Case {
        const char* what;
        uint32_t largest;
        uint32_t bits;
    };
    const Case cases[] = {
        {"a table of one value takes a bit an id", 1, 1},
        {"a flag's few positions take one byte", 3, 8},
        {"255 still fits one byte", 255, 8},
        {"256 takes two", 256, 16},
        {"65,535 still fits two", 65535, 16},
        {"65,536 takes four", 65536, 32},
        {"a position near the top", 0xFFFFFFF0u, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PositionsById array;
        std::map<uint32_t, uint32_t> expected;
        std::mt19937 random(7);
        // Ids in a scattered order up to 20,000 (past the growth step),
        // numbers below the case's largest, which comes last but one.
        for (int i = 0; i < 30000; ++i) {
            const uint32_t id = random() % 20000;
            const uint32_t value = c.largest < 2 ? 1 : 1 + random() % (std::min<uint32_t>(c.largest, 200) - 1);
            array.set(id, value);
            expected[id] = value;
        }
        array.set(12345, c.largest);
        expected[12345] = c.largest;
        array.set(19999, 0);
        expected[19999] = 0;
        EXPECT_EQ(array.bitsPerId(), c.bits);
        for (uint32_t id = 0; id < 20010; ++id) {
            const auto found = expected.find(id);
            ASSERT_EQ(array.get(id), found == expected.end() ? 0u : found->second) << "id " << id;
        }
        EXPECT_EQ(array.get(1u << 30), 0u);
        array.shrinkToFit();
        EXPECT_EQ(array.get(12345), c.largest);
        EXPECT_EQ(array.get(19999), 0u);
        EXPECT_LE(array.capacityBytes(), (array.size() * c.bits + 7) / 8);
        array.clear();
        EXPECT_EQ(array.size(), 0u);
        EXPECT_EQ(array.bitsPerId(), 1u);
        EXPECT_EQ(array.get(12345), 0u);
    }
}

TEST(PositionsById, AZeroForAnIdBeyondTheArrayDoesNotGrowIt)
{
    PositionsById array;
    array.set(10, 1);
    array.set(1000000, 0);
    EXPECT_LE(array.size(), 11u);
    EXPECT_EQ(array.get(10), 1u);
}

// A table whose distinct values pass 255 and 65,535 positions while ids
// already hold small ones: each id keeps its value, and a search and a
// removal find the right ids after the array widened under them.
TEST(PositionsById, ATableKeepsItsIdsWhileItsPositionsWiden)
{
    TestSupport::ScopedLocale locale{"en_US"};
    DatabaseTableIndexedMap<int32_t> numbers;
    DatabaseTableIndexedMap<String, lesscasecmp> texts;
    texts.beginBulk();
    constexpr uint32_t kIds = 70000;
    for (uint32_t id = 1; id <= kIds; ++id) {
        // Early ids share a few values; later ones are all distinct.
        const int32_t value = id <= 1000 ? int32_t(id % 4) : int32_t(id);
        numbers.set(id, value);
        texts.set(id, W(("t" + std::to_string(id <= 1000 ? id % 4 : id)).c_str()));
    }
    texts.endBulk();
    for (uint32_t id : {1u, 2u, 3u, 4u, 999u, 1000u, 1001u, 65535u, 65536u, 65537u, kIds}) {
        const int32_t value = id <= 1000 ? int32_t(id % 4) : int32_t(id);
        EXPECT_EQ(numbers.get(id), value) << "id " << id;
        EXPECT_EQ(texts.get(id), W(("t" + std::to_string(value)).c_str())) << "id " << id;
    }
    const auto threes = [&] {
        IdBitSet found;
        numbers.searchNumber(3.0f, SearchExpression::OpEqual, found);
        std::vector<uint32_t> ids;
        texts.collectIdsWithValue(W("t3"), ids);
        EXPECT_EQ(ids.size(), found.count());
        return found.count();
    };
    EXPECT_EQ(threes(), 250u);
    numbers.remove(3);
    texts.remove(3);
    texts.remove(70000);
    EXPECT_EQ(threes(), 249u);
    EXPECT_FALSE(texts.contains(70000));
    EXPECT_TRUE(texts.contains(69999));
    IdBitSet all;
    numbers.collectIds(all);
    EXPECT_EQ(all.count(), kIds - 1);
}

} // namespace

namespace {

// The ordered index through random stores, replacements and removals, one
// by one and in a bulk load: every id reads its last value, a sort of all
// ids orders them by value (equal values by the order asked), and a search
// for a value finds exactly the ids a model holds for it.
TEST(PositionsById, TheOrderedIndexFollowsRandomChangesAsAModelDoes)
{
    TestSupport::ScopedLocale locale{"en_US"};
    for (bool bulk : {false, true}) {
        SCOPED_TRACE(bulk ? "bulk load" : "one by one");
        DatabaseTableIndexedMap<int32_t> numbers;
        DatabaseTableIndexedMap<String, lesscasecmp> texts;
        std::map<uint32_t, int32_t> model;
        std::mt19937 random(bulk ? 11 : 5);
        if (bulk) texts.beginBulk();
        for (int i = 0; i < 6000; ++i) {
            const uint32_t id = 1 + random() % 1500;
            if (random() % 7 == 0) {
                numbers.remove(id);
                texts.remove(id);
                model.erase(id);
                continue;
            }
            const int32_t value = int32_t(random() % 400) - 200;
            numbers.set(id, value);
            texts.set(id, W(("v" + std::to_string(value + 5000)).c_str()));
            model[id] = value;
        }
        if (bulk) texts.endBulk();
        std::vector<uint32_t> ids;
        for (uint32_t id = 1; id <= 1500; ++id) {
            const auto found = model.find(id);
            ASSERT_EQ(numbers.contains(id), found != model.end()) << id;
            ASSERT_EQ(texts.contains(id), found != model.end()) << id;
            if (found == model.end()) continue;
            ASSERT_EQ(numbers.get(id), found->second) << id;
            ASSERT_EQ(texts.get(id), W(("v" + std::to_string(found->second + 5000)).c_str())) << id;
            ids.push_back(id);
        }
        for (auto* sortBy : {static_cast<void*>(&numbers), static_cast<void*>(&texts)}) {
            std::vector<uint32_t> rows(ids.size());
            for (uint32_t i = 0; i < rows.size(); ++i) rows[i] = i;
            if (sortBy == &numbers) numbers.sortPositions(ids, rows, true);
            else texts.sortPositions(ids, rows, true);
            for (size_t i = 1; i < rows.size(); ++i)
                ASSERT_LE(model[ids[rows[i - 1]]], model[ids[rows[i]]]) << i;
        }
        for (int32_t value : {-200, -1, 0, 57, 199}) {
            size_t expected = 0;
            for (const auto& [id, held] : model) expected += held == value;
            IdBitSet found;
            numbers.searchNumber(float(value), SearchExpression::OpEqual, found);
            std::vector<uint32_t> withText;
            texts.collectIdsWithValue(W(("v" + std::to_string(value + 5000)).c_str()), withText);
            EXPECT_EQ(found.count(), expected) << value;
            EXPECT_EQ(withText.size(), expected) << value;
        }
    }
}

} // namespace
