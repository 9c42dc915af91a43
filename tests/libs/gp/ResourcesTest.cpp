// The embedded resource table built from the files below resources/.
#include "libs/gp/BinaryStream.h"
#include "libs/gp/Resources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace Hcy::GP;

TEST(Resources, NumericAndNamedResourcesOfTheProgram)
{
    ResourceBytes one = findResource("TEST", 1);
    ASSERT_TRUE(one);
    ASSERT_EQ(one.size, 14u);
    EXPECT_EQ(std::memcmp(one.data, "TEST", 4), 0);
    EXPECT_EQ(one.data[one.size], 0); // a zero follows every resource

    ResourceBytes text = findResource("TEST", "greeting");
    ASSERT_TRUE(text);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.data), text.size), "embedded text\n");
}

TEST(Resources, MissingResourcesAreNotFound)
{
    ResourceBytes out;
    EXPECT_FALSE(findResource(nullptr, "TEST", 2, out));
    EXPECT_FALSE(out);
    EXPECT_FALSE(findResource(nullptr, "test", 1, out)); // types are exact
    EXPECT_FALSE(findResource(nullptr, "TEST", "Greeting", out));
    EXPECT_FALSE(findResource(nullptr, "NONE", 1, out));
    EXPECT_FALSE(findResource(nullptr, nullptr, 1, out));
    EXPECT_FALSE(findResource(nullptr, "TEST", static_cast<const char*>(nullptr), out));
    // A named resource is not found by number and the other way round.
    EXPECT_FALSE(findResource(nullptr, "TEST", 0, out));
}

TEST(Resources, ResourceStreamReadsTheTestRecord)
{
    // resources/TEST/1.bin: chunk "TEST" of 6 bytes: int16 0x0102 big-endian,
    // then int32 42 little-endian.
    ResourceStream s;
    ASSERT_TRUE(s.load(nullptr, 1, "TEST"));
    s.setByteOrder(ByteOrderBigEndian);
    ChunkHeader chunk;
    ASSERT_TRUE(s.readChunkHeader(chunk));
    EXPECT_EQ(chunk.id, makeChunkId("TEST"));
    EXPECT_EQ(chunk.size, 6u);
    EXPECT_EQ(s.readInt16(), 0x0102);
    s.setByteOrder(ByteOrderLittleEndian);
    EXPECT_EQ(s.readInt32(), 42);
    EXPECT_EQ(s.storage()->state(), StorageAtEnd);
    s.close();
    EXPECT_FALSE(s.storage()->isOpen());
    EXPECT_FALSE(s.load(nullptr, 99, "TEST"));
}

TEST(Resources, TheProgramTableIsSortedByTypeIdAndName)
{
    const ResourceTable& table = programResources();
    ASSERT_TRUE(table.sorted);
    ASSERT_GT(table.count, 1u);
    for (uint32_t i = 1; i < table.count; ++i) {
        const ResourceEntry& a = table.entries[i - 1];
        const ResourceEntry& b = table.entries[i];
        EXPECT_LT(compareResourceKeys(a.type, a.id, a.name, b.type, b.id, b.name), 0)
            << a.type << " " << a.id << " " << (a.name ? a.name : "") << " before " << b.type << " " << b.id;
    }
    // Every entry is found by its own key, so the search agrees with the
    // order it was built in.
    for (uint32_t i = 0; i < table.count; ++i) {
        const ResourceEntry& e = table.entries[i];
        ResourceBytes bytes;
        const bool hit = e.name ? findResource(nullptr, e.type, e.name, bytes) : findResource(nullptr, e.type, e.id, bytes);
        ASSERT_TRUE(hit) << e.type << " " << e.id << " " << (e.name ? e.name : "");
        EXPECT_EQ(bytes.data, e.data);
    }
}

TEST(Resources, SortedTableSearchFindsEveryKeyAndNothingBetween)
{
    // Numeric before named within a type and id; a named resource has id 0,
    // so numeric id 0 comes before it and id 1 after it.
    static const unsigned char bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 0};
    const ResourceEntry entries[] = {
        {"A", nullptr, 7, bytes + 0, 1},   {"B", nullptr, 0, bytes + 1, 1}, {"B", "alpha", 0, bytes + 2, 1},
        {"B", "beta", 0, bytes + 3, 1},    {"B", nullptr, 1, bytes + 4, 1}, {"B", nullptr, 4000000000u, bytes + 5, 1},
        {"BB", nullptr, 1, bytes + 6, 1},  {"C", "x", 0, bytes + 7, 1},
    };
    const ResourceTable table{entries, 8, true};
    for (uint32_t i = 1; i < 8; ++i) {
        const ResourceEntry& a = entries[i - 1];
        const ResourceEntry& b = entries[i];
        ASSERT_LT(compareResourceKeys(a.type, a.id, a.name, b.type, b.id, b.name), 0) << i;
    }
    struct Case {
        const char* type;
        ResourceId id;
        int expected; // index into bytes, -1: missing
    };
    const Case cases[] = {
        {"A", 7, 0},        {"B", 0, 1},       {"B", "alpha", 2}, {"B", "beta", 3},     {"B", 1, 4},
        {"B", 4000000000u, 5}, {"BB", 1, 6},   {"C", "x", 7},     {"A", 6, -1},         {"A", 8, -1},
        {"B", 2, -1},       {"B", "gamma", -1}, {"B", "", -1},    {"BA", 1, -1},        {"C", 0, -1},
        {"", 0, -1},        {"D", 1, -1},      {"b", 1, -1},
    };
    for (const Case& c : cases) {
        ResourceBytes out;
        const bool hit = findResource(&table, c.type, c.id, out);
        const std::string what = std::string(c.type) + " " + (c.id.isNumeric() ? std::to_string(c.id.id()) : c.id.name());
        EXPECT_EQ(hit, c.expected >= 0) << what;
        if (c.expected >= 0 && hit) {
            EXPECT_EQ(out.data, bytes + c.expected) << what;
        }
        if (!hit) {
            EXPECT_FALSE(out) << what;
        }
    }
    // An empty sorted table finds nothing.
    const ResourceTable empty{entries, 0, true};
    ResourceBytes out;
    EXPECT_FALSE(findResource(&empty, "A", 7, out));
}

TEST(Resources, TheProgramTableAnswersEveryNumericKeyAsAWalkOfItDoes)
{
    // The program's own table is searched by type first and then by id;
    // the same entries walked from the start are the reference. Each id of
    // the table, one below and one above it, 0 and one past the largest,
    // under each type, each type also with a character more and less, and
    // types before the first and after the last.
    const ResourceTable& table = programResources();
    const ResourceTable walked{table.entries, table.count, false};
    ASSERT_GT(table.count, 0u);
    std::vector<std::string> types{"", "A", "~~~~"};
    std::vector<uint32_t> ids{0};
    std::string last;
    for (uint32_t i = 0; i < table.count; ++i) {
        const std::string type = table.entries[i].type;
        if (type != last) {
            types.push_back(type);
            types.push_back(type + "A");
            types.push_back(type.substr(0, type.size() - 1));
            last = type;
        }
        const uint32_t id = table.entries[i].id;
        for (uint32_t near : {id - 1, id, id + 1}) ids.push_back(near);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    size_t hits = 0;
    for (const std::string& type : types)
        for (uint32_t id : ids) {
            ResourceBytes fast, reference;
            const bool found = findResource(nullptr, type.c_str(), id, fast);
            ASSERT_EQ(found, findResource(&walked, type.c_str(), id, reference)) << type << " " << id;
            ASSERT_EQ(fast.data, reference.data) << type << " " << id;
            ASSERT_EQ(fast.size, reference.size) << type << " " << id;
            hits += found ? 1 : 0;
        }
    size_t numeric = 0;
    for (uint32_t i = 0; i < table.count; ++i) numeric += table.entries[i].name ? 0 : 1;
    EXPECT_EQ(hits, numeric);
    EXPECT_GT(findResource("TEST", "greeting").size, 0u); // named ones still by the whole search
}
