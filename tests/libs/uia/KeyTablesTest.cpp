#include "libs/uia/KeyTables.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "KeyboardMaps.h"
#include "libs/uia/KeyboardX11.h"

using namespace Hcy::UIA;

namespace {

constexpr int32_t kKeypad = 0x800000;

// What each virtual key types, and how often the tables asked.
class FakeKeymap : public KeymapSource {
public:
    std::map<int32_t, std::u16string> typed;
    mutable int asked = 0;
    int32_t scanCodeOf(int32_t virtualKey) const override { return virtualKey == 65 ? 30 : 0; }
    int32_t charactersOf(int32_t virtualKey, int32_t, char16_t* out, int32_t capacity) const override
    {
        ++asked;
        auto it = typed.find(virtualKey);
        if (it == typed.end()) return 0;
        const auto n = std::min<int32_t>(int32_t(it->second.size()), capacity);
        std::copy_n(it->second.data(), n, out);
        return n;
    }
};

// Each test builds the tables (once per process) and lays its own layout
// over them.
class KeyTablesTest : public ::testing::Test {
protected:
    void use(const KeymapSource& source)
    {
        setKeymapSource(&source);
        ASSERT_TRUE(initKeyTables());
        refreshKeyLayout();
    }
    void TearDown() override
    {
        setKeymapSource(nullptr);
        refreshKeyLayout();
    }
};

} // namespace

TEST_F(KeyTablesTest, FixedVirtualKeys)
{
    FakeKeymap none;
    use(none);
    const struct {
        int32_t virtualKey, key;
    } cases[] = {
        {8, 2},     {9, 3},     {13, 5},    {27, 1},    {33, 12},   {34, 13},          {35, 11},
        {36, 10},   {37, 16},   {38, 14},   {39, 17},   {40, 15},   {45, 8},           {46, 9},
        {96, kKeypad + '0'},    {101, kKeypad + '5'},   {105, kKeypad + '9'},   {106, kKeypad + '*'},
        {107, kKeypad + '+'},   {109, kKeypad + '-'},   {110, kKeypad + ','},   {111, kKeypad + '/'},
        {112, 0x10001},         {116, 0x10005},         {123, 0x1000C},         {144, 18},
        // Not fixed, and this layout types nothing on them.
        {65, 0},    {108, 0},   {124, 0},   {160, 0},   {0, 0},     {255, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(keyForVirtualKey(c.virtualKey, 0, false), c.key) << c.virtualKey;
}

TEST_F(KeyTablesTest, ScanCodesNameTheUsKey)
{
    const struct {
        int32_t index, key;
    } cases[] = {
        {1, 1},         {2, '1'},       {10, '9'},      {11, '0'},      {12, '-'},      {13, '='},
        {14, 2},        {15, 3},        {16, 'Q'},      {25, 'P'},      {26, '['},      {27, ']'},
        {28, 5},        {30, 'A'},      {38, 'L'},      {39, ';'},      {40, '"'},      {41, '~'},
        {43, '\\'},     {44, 'Z'},      {50, 'M'},      {51, ','},      {52, '.'},      {53, '/'},
        {57, ' '},      {59, 0x10001},  {68, 0x1000A},  {87, 0x1000B},  {88, 0x1000C},  {71, 10},
        {72, 14},       {73, 12},       {75, 16},       {77, 17},       {79, 11},       {80, 15},
        {81, 13},       {82, 8},        {83, 9},        {181, kKeypad + '/'},           {183, kKeypad + '*'},
        {197, 18},      {199, kKeypad + '7'},           {202, kKeypad + '-'},           {204, kKeypad + '5'},
        {206, kKeypad + '+'},           {207, kKeypad + '1'},           {210, kKeypad + '0'},
        {211, kKeypad + ','},
        // Modifiers, gaps, and indexes outside the table.
        {0, -1},        {29, -1},       {42, -1},       {56, -1},       {58, -1},       {74, -1},
        {76, -1},       {84, -1},       {128, -1},      {212, -1},      {255, -1},      {-1, -1},
        {256, -1},      {1000, -1},     {-129, -1},
    };
    FakeKeymap none;
    use(none);
    for (const auto& c : cases) EXPECT_EQ(keyForScanCode(c.index), c.key) << c.index;
}

TEST_F(KeyTablesTest, UsLayout)
{
    KeyboardMaps::LayoutKeymap us(KeyboardMaps::us());
    use(us);
    const uint32_t keycodeA = 30 + 8;
    ASSERT_EQ(us.layout.virtualKeyOf(keycodeA), 65);
    EXPECT_EQ(keyForVirtualKey(65, scanCodeOfKeycode(keycodeA), false), 'A');
    EXPECT_EQ(keyForScanCode(scanCodeOfKeycode(keycodeA)), 'A');
    // Punctuation keeps its own character; the tables hold the unshifted one.
    EXPECT_EQ(keyForVirtualKey(us.layout.virtualKeyOf(40 + 8), 40, false), '\'');
    EXPECT_EQ(keyForVirtualKey(us.layout.virtualKeyOf(2 + 8), 2, false), '1');
    // F12, through the key's own numbers, from both tables.
    const uint32_t keycodeF12 = 88 + 8;
    EXPECT_EQ(keyForVirtualKey(us.layout.virtualKeyOf(keycodeF12), 0, false), 0x1000C);
    EXPECT_EQ(keyForScanCode(scanCodeOfKeycode(keycodeF12)), 0x1000C);
}

// The key at scan code 44 types y on a German layout: the virtual-key table
// follows the layout, the scan-code table keeps naming the US key.
TEST_F(KeyTablesTest, GermanLayout)
{
    KeyboardMaps::LayoutKeymap german(KeyboardMaps::german());
    use(german);
    const uint32_t keycode44 = 44 + 8;
    ASSERT_EQ(german.layout.virtualKeyOf(keycode44), 89);
    EXPECT_EQ(keyForVirtualKey(89, 44, false), 'Y');
    EXPECT_EQ(keyForScanCode(scanCodeOfKeycode(keycode44)), 'Z');
    EXPECT_EQ(keyForVirtualKey(german.layout.virtualKeyOf(21 + 8), 21, false), 'Z');
    // Umlauts in upper case; the sharp s has no single upper-case letter.
    EXPECT_EQ(keyForVirtualKey(german.layout.virtualKeyOf(40 + 8), 40, false), 0xC4);
    EXPECT_EQ(keyForVirtualKey(german.layout.virtualKeyOf(26 + 8), 26, false), 0xDC);
    EXPECT_EQ(keyForVirtualKey(german.layout.virtualKeyOf(12 + 8), 12, false), 0xDF);
    // Dead keys give the accent they show.
    EXPECT_EQ(keyForVirtualKey(german.layout.virtualKeyOf(41 + 8), 41, false), '^');
    EXPECT_EQ(keyForVirtualKey(german.layout.virtualKeyOf(13 + 8), 13, false), 0xB4);
    EXPECT_EQ(keyForVirtualKey(german.layout.virtualKeyOf(86 + 8), 86, false), '<');
    EXPECT_EQ(keyForVirtualKey(german.layout.virtualKeyOf(53 + 8), 53, false), '-');
    // The keypad's decimal key types a comma here, and is still the decimal
    // key.
    EXPECT_EQ(german.layout.virtualKeyOf(83 + 8, true), 110);
    EXPECT_EQ(keyForVirtualKey(110, 83, false), kKeypad + ',');
}

// Keypad 5 with Num Lock on: the virtual key of its digit, and the scan
// code the window marks as a keypad key (76 + 128).
TEST_F(KeyTablesTest, KeypadWithNumLock)
{
    KeyboardMaps::LayoutKeymap us(KeyboardMaps::us());
    use(us);
    const uint32_t keycodeKp5 = 76 + 8;
    ASSERT_TRUE(isKeypadKeycode(keycodeKp5));
    EXPECT_EQ(keyForVirtualKey(us.layout.virtualKeyOf(keycodeKp5, true), 76, false), kKeypad + '5');
    EXPECT_EQ(keyForScanCode(scanCodeOfKeycode(keycodeKp5) + 128), kKeypad + '5');
    EXPECT_EQ(keyForScanCode(204), kKeypad + '5');
    // Without Num Lock the keypad keys are the edit block's keys.
    EXPECT_EQ(keyForVirtualKey(us.layout.virtualKeyOf(71 + 8, false), 71, false), 10);
}

TEST_F(KeyTablesTest, KeysThatTypeNothingAreNeverCached)
{
    FakeKeymap fake;
    use(fake);
    // A modifier: 0, and the table keeps -1 (asked again next time).
    EXPECT_EQ(keyForVirtualKey(160, 42, true), 0);
    fake.typed[160] = u"s";
    EXPECT_EQ(keyForVirtualKey(160, 42, true), 'S');
}

TEST_F(KeyTablesTest, TheLastUnitInUpperCase)
{
    FakeKeymap fake;
    fake.typed[200] = u"\u00B4e";      // a pending accent, then the letter
    fake.typed[201] = u"\u044F";       // Cyrillic ya
    fake.typed[202] = u"\u00E9";
    use(fake);
    EXPECT_EQ(keyForVirtualKey(200, 0, false), 'E');
    EXPECT_EQ(keyForVirtualKey(201, 0, false), 0x042F);
    EXPECT_EQ(keyForVirtualKey(202, 0, false), 0xC9);
    // Past the table: translated, never stored.
    fake.typed[300] = u"q";
    EXPECT_EQ(keyForVirtualKey(300, 0, true), 'Q');
    EXPECT_EQ(keyForVirtualKey(-5, 0, true), 0);
}

// Characters cached by a lookup live until the next refresh; the fixed
// entries survive it.
TEST_F(KeyTablesTest, RefreshDropsCachedEntries)
{
    FakeKeymap fake;
    use(fake);
    fake.typed[203] = u"\u00E9";
    EXPECT_EQ(keyForVirtualKey(203, 0, false), 0xC9);
    fake.typed[204] = u"w";
    EXPECT_EQ(keyForVirtualKey(204, 0, true), 'W');
    fake.typed.clear();
    EXPECT_EQ(keyForVirtualKey(203, 0, false), 0); // not cached
    EXPECT_EQ(keyForVirtualKey(204, 0, false), 'W');
    refreshKeyLayout();
    EXPECT_EQ(keyForVirtualKey(204, 0, false), 0);
    EXPECT_EQ(keyForVirtualKey(13, 0, false), 5);
}

TEST_F(KeyTablesTest, InitialisedOnce)
{
    FakeKeymap fake;
    fake.typed[65] = u"a";
    use(fake);
    const int asked = fake.asked;
    EXPECT_GT(asked, 200); // every key without a fixed entry
    fake.typed[66] = u"b";
    EXPECT_TRUE(initKeyTables());
    EXPECT_EQ(fake.asked, asked);
    EXPECT_EQ(keyForVirtualKey(65, 30, false), 'A');
}
