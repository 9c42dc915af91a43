#include "libs/uia/KeyNames.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "libs/gp/Localisation.h"

using namespace Hcy::UIA;
using Hcy::GP::String;

namespace {

constexpr uint32_t kCtrl = 0x20000000, kAlt = 0x40000000, kShift = 0x10000000, kWin = 0x01000000, kNum = 0x00800000;

String nameOf(uint32_t code)
{
    String out;
    EXPECT_TRUE(keyName(out, code)) << std::hex << code;
    return out;
}

// A little-endian MO catalogue of the pairs (sources in sorted order).
std::string makeCatalogue(const std::vector<std::pair<std::string, std::string>>& pairs)
{
    std::string out, strings;
    auto put = [&](uint32_t v) {
        for (int s = 0; s <= 24; s += 8) out += char((v >> s) & 0xFF);
    };
    const auto n = uint32_t(pairs.size());
    const uint32_t base = 28 + 16 * n;
    put(0x950412DE);
    put(0);
    put(n);
    put(28);
    put(28 + 8 * n);
    put(0);
    put(0);
    std::vector<std::pair<uint32_t, uint32_t>> entries;
    for (const auto& p : pairs) {
        entries.emplace_back(uint32_t(p.first.size()), base + uint32_t(strings.size()));
        strings += p.first + '\0';
    }
    for (const auto& p : pairs) {
        entries.emplace_back(uint32_t(p.second.size()), base + uint32_t(strings.size()));
        strings += p.second + '\0';
    }
    for (auto [length, offset] : entries) {
        put(length);
        put(offset);
    }
    return out + strings;
}

} // namespace

TEST(KeyName, ModifiersComeInTheTablesOrder)
{
    const struct {
        uint32_t code;
        const char16_t* name;
    } cases[] = {
        {kShift | kCtrl | 0x10005, u"Ctrl+Shift+F5"}, // not the order of the bits
        {kNum | 0x31, u"Num 1"},
        {kWin | kNum | kShift | kAlt | kCtrl | 'A', u"Ctrl+Alt+Shift+Win+Num A"},
        {kAlt | (0x10000 + 12), u"Alt+F12"},
        {0x41, u"A"},
        {0x20, u"Space"},
        {kCtrl | 0xC4, u"Ctrl+\u00C4"}, // a character the tables do not name
        {kNum | ',', u"Num ,"},
        {kCtrl | 4, u"Ctrl+CapsLock"},
    };
    for (const auto& c : cases) EXPECT_EQ(nameOf(c.code), c.name) << std::hex << c.code;
}

TEST(KeyName, CodesWithoutAKeyAppendNothing)
{
    for (uint32_t code : {0u, kCtrl, kCtrl | kShift | kNum, 0x1000Du, 0x1FFFFu, kCtrl | 0x10000u}) {
        String out = u"kept";
        EXPECT_FALSE(keyName(out, code)) << std::hex << code;
        EXPECT_EQ(out, u"kept");
    }
    // A name is appended, never replacing what is there.
    String out = u"Open\t";
    EXPECT_TRUE(keyName(out, kCtrl | 'O'));
    EXPECT_EQ(out, u"Open\tCtrl+O");
}

TEST(KeyName, EveryNamedKey)
{
    const std::vector<std::u16string> names = {u"Esc",  u"BkSp", u"Tab",  u"CapsLock", u"Enter", u"Shift", u"Ctrl",
                                               u"Ins",  u"Del",  u"Home", u"End",      u"PgUp",  u"PgDn",  u"Up",
                                               u"Down", u"Left", u"Right", u"NumLock"};
    for (uint32_t part = 1; part <= 18; ++part) EXPECT_EQ(nameOf(part), names[part - 1]) << part;
    EXPECT_EQ(nameOf(32), u"Space");
    for (uint32_t n = 1; n <= 12; ++n) EXPECT_EQ(nameOf(0x10000 + n), u"F" + String(Hcy::GP::W(std::to_string(n)))) << n;
}

// The names shown are the "keys" table's translations, taken when the names
// are first used: checked in a process of its own, where no name was used
// before the catalogue came. The exit code says which check failed.
int translatedNames()
{
    const std::string catalogue =
        makeCatalogue({{"Ctrl+", "Strg+"}, {"Del", "Entf"}, {"F5", "Fn5"}, {"Num ", "Ziffernblock "}});
    if (!Hcy::GP::keyNamesTable().loadCatalogue(reinterpret_cast<const uint8_t*>(catalogue.data()), catalogue.size()))
        return 1;
    String a, b, c, d;
    keyName(a, kCtrl | kShift | 9);
    keyName(b, kCtrl | 0x10005);
    keyName(c, kNum | '7');
    keyName(d, 0x10006); // no translation: as it is
    if (a != u"Strg+Shift+Entf") return 2;
    if (b != u"Strg+Fn5") return 3;
    if (c != u"Ziffernblock 7") return 4;
    if (d != u"F6") return 5;
    return 0;
}

TEST(KeyName, NamesAreShownInTheirTranslation)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(translatedNames()), ::testing::ExitedWithCode(0), "");
}
