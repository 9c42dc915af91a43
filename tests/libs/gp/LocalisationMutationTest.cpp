// Catalogues (GNU gettext MO images) whose entries share texts, read under
// AddressSanitizer (scripts/test runs the files named *MutationTest.cpp so):
// a text many entries share is read once and its placeholders scanned once,
// and what the scan found must stay readable while the rest of the image
// is read.

#include "libs/gp/Localisation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using namespace Hcy::GP;

namespace {

// A little-endian MO image whose entries name (length, offset) pairs within
// `strings`, which follows the tables.
struct Entry {
    uint32_t sourceLength, sourceOffset, translationLength, translationOffset;
};
std::string image(const std::vector<Entry>& entries, const std::string& strings)
{
    std::string out;
    auto put = [&](uint32_t v) {
        for (int s = 0; s <= 24; s += 8) out += char((v >> s) & 0xFF);
    };
    const uint32_t n = uint32_t(entries.size());
    const uint32_t o = 28, t = o + 8 * n, base = t + 8 * n;
    for (uint32_t v : {0x950412DEu, 0u, n, o, t, 0u, 0u}) put(v);
    for (const Entry& e : entries) {
        put(e.sourceLength);
        put(base + e.sourceOffset);
    }
    for (const Entry& e : entries) {
        put(e.translationLength);
        put(base + e.translationOffset);
    }
    return out + strings;
}

// Entries with keys of their own sharing one translation.
std::string sharingOneTranslation(const std::string& shared, const std::vector<std::string>& keys)
{
    std::string strings = shared + '\0';
    std::vector<Entry> entries;
    for (const std::string& key : keys) {
        entries.push_back({uint32_t(key.size()), uint32_t(strings.size()), uint32_t(shared.size()), 0});
        strings += key + '\0';
    }
    return image(entries, strings);
}

LocalisationTable::Catalogue parsed(const std::string& mo, bool& ok)
{
    LocalisationTable::Catalogue catalogue;
    ok = LocalisationTable::parseCatalogue(reinterpret_cast<const uint8_t*>(mo.data()), mo.size(), catalogue);
    return catalogue;
}

} // namespace

// Six entries sharing "%1s t": a text of 15 bytes or less lives inside its
// string object, and the scan's views into it went with the object when the
// list of texts grew, so that the later entries' checks read freed memory.
TEST(LocalisationCatalogueMutationTest, EntriesSharingAShortTextAreCheckedAgainstItWhileItLives)
{
    const std::vector<std::string> keys = {"%1s a", "%1s b", "%1s c", "%1s d", "%1s e", "%1s f"};
    bool ok = false;
    const LocalisationTable::Catalogue catalogue = parsed(sharingOneTranslation("%1s t", keys), ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(catalogue.size(), keys.size());
    for (const std::string& key : keys) {
        const std::string* text = catalogue.find(key);
        ASSERT_NE(text, nullptr) << key;
        EXPECT_EQ(*text, "%1s t");
    }
}

// The same for every short length and for shared keys, with many entries:
// the list of texts grows many times while the shared text's scan is held.
TEST(LocalisationCatalogueMutationTest, SharedTextsOfEveryShortLengthStayReadable)
{
    for (size_t length = 3; length <= 16; ++length) {
        SCOPED_TRACE(length);
        std::string shared = "%1s";
        shared.resize(length, 'x');
        std::vector<std::string> keys;
        for (int32_t i = 0; i < 200; ++i) keys.push_back("%1s " + std::to_string(i));
        bool ok = false;
        const LocalisationTable::Catalogue catalogue = parsed(sharingOneTranslation(shared, keys), ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(catalogue.size(), keys.size());
        ASSERT_NE(catalogue.find("%1s 199"), nullptr);
        EXPECT_EQ(*catalogue.find("%1s 199"), shared);

        // One short key shared by many entries whose translations differ:
        // the last one wins, every one checked against the key.
        std::string strings = shared + '\0';
        std::vector<Entry> entries;
        for (int32_t i = 0; i < 200; ++i) {
            const std::string translation = "%1s " + std::to_string(i);
            entries.push_back({uint32_t(shared.size()), 0, uint32_t(translation.size()), uint32_t(strings.size())});
            strings += translation + '\0';
        }
        const LocalisationTable::Catalogue byKey = parsed(image(entries, strings), ok);
        ASSERT_TRUE(ok);
        ASSERT_NE(byKey.find(shared), nullptr);
        EXPECT_EQ(*byKey.find(shared), "%1s 199");
    }
}
