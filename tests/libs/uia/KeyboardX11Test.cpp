/*
 * Checks the X11 keyboard code in two stages. The first tests need no display: they compare the
 * conversions from key symbols and keycodes with tables of expected values, then build layouts
 * from the maps in KeyboardMaps. The later ones start an X server, set its layout with setxkbmap,
 * connect, and follow a key from its keycode through the layout into the key tables. They also
 * cover a layout change while connected and the loss of the server, after which layout and tables
 * must keep their last state.
 */
#include "libs/uia/KeyboardX11.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "KeyboardMaps.h"
#include "libs/uia/DisplayX11.h"
#include "libs/uia/KeyTables.h"
#include "tests/support/XvfbTestServer.h"

using namespace Hcy::UIA;

TEST(KeyboardX11, CharactersOfKeySymbols)
{
    // A Unicode symbol is 0x01000000 plus the code point, so 0x01000100 gives 0x0100. 0x01110000
    // would give 0x110000, one past the last code point, and 0x00010000 lacks the marker; both
    // give 0.
    const struct {
        uint32_t keysym;
        char32_t character;
    } cases[] = {
        {XK_a, 'a'},
        {XK_A, 'A'},
        {XK_space, ' '},
        {XK_adiaeresis, 0xE4},
        {XK_ssharp, 0xDF},
        {0x01000100, 0x0100},         // Unicode symbols carry their code point
        {0x0101F600, 0x1F600},
        {XK_Cyrillic_ya, 0x044F},     // legacy symbols, through the keysym table
        {XK_Greek_alpha, 0x03B1},
        {XK_EuroSign, 0x20AC},
        {XK_dead_circumflex, '^'},    // dead keys show their accent
        {XK_dead_acute, 0xB4},
        {XK_dead_diaeresis, 0xA8},
        {XK_KP_5, '5'},
        {XK_KP_Decimal, '.'},
        {XK_KP_Separator, ','},
        {XK_Return, 0x0D},
        // Symbols without a character.
        {0, 0},
        {XK_F1, 0},
        {XK_Shift_L, 0},
        {XK_ISO_Level3_Shift, 0},
        {XK_Num_Lock, 0},
        {XK_VoidSymbol, 0},
        {0x01110000, 0},              // beyond Unicode
        {0x00010000, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(characterOfKeysym(c.keysym), c.character) << std::hex << c.keysym;
}

TEST(KeyboardX11, VirtualKeysOfKeySymbols)
{
    // Both cases of a letter share one number, the code of the capital: XK_a gives 65, XK_Q gives
    // 81. Keypad digits count from 96 and function keys from 112, so F24 is 112 + 23 = 135.
    // Symbols without a number of their own, such as the umlaut, give 0 here; a layout finds one
    // for their key.
    const struct {
        uint32_t keysym;
        int32_t virtualKey;
    } cases[] = {
        {XK_BackSpace, 8},  {XK_Tab, 9},        {XK_Return, 13},    {XK_Escape, 27},    {XK_space, 32},
        {XK_Prior, 33},     {XK_Next, 34},      {XK_End, 35},       {XK_Home, 36},      {XK_Left, 37},
        {XK_Up, 38},        {XK_Right, 39},     {XK_Down, 40},      {XK_Insert, 45},    {XK_Delete, 46},
        {XK_a, 65},         {XK_z, 90},         {XK_Q, 81},         {XK_0, 48},         {XK_9, 57},
        {XK_KP_0, 96},      {XK_KP_9, 105},     {XK_KP_Multiply, 106}, {XK_KP_Add, 107}, {XK_KP_Subtract, 109},
        {XK_KP_Decimal, 110}, {XK_KP_Divide, 111}, {XK_F1, 112},    {XK_F12, 123},      {XK_F24, 135},
        {XK_Num_Lock, 144}, {XK_Shift_L, 160},  {XK_Control_R, 163}, {XK_semicolon, 186}, {XK_apostrophe, 222},
        {XK_adiaeresis, 0}, {XK_dead_acute, 0}, {0, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(virtualKeyOfKeysym(c.keysym), c.virtualKey) << std::hex << c.keysym;
}

TEST(KeyboardX11, ScanCodesOfKeycodes)
{
    // In the main block the scan code is the keycode less 8: 38 gives 30. The edit block repeats
    // the keypad's codes, so Home (110) and keypad 7 (79) both give 71 and only isKeypadKeycode()
    // tells them apart. Keypad Enter gives 28 like Return and does not count as a keypad key.
    const struct {
        uint32_t keycode;
        int32_t scanCode;
        bool keypad;
    } cases[] = {
        {9, 1, false},      {38, 30, false},    {52, 44, false},    {96, 88, false},   // Esc, A, Z, F12
        {110, 71, false},   {111, 72, false},   {112, 73, false},   {113, 75, false},  // Home, Up, PgUp, Left
        {114, 77, false},   {115, 79, false},   {116, 80, false},   {117, 81, false},  // Right, End, Down, PgDn
        {118, 82, false},   {119, 83, false},                                          // Insert, Delete
        {79, 71, true},     {84, 76, true},     {91, 83, true},     {63, 55, true},    // KP 7, 5, decimal, *
        {77, 69, true},     {106, 53, true},    {104, 28, false},                      // NumLock, KP /, KP Enter
        {0, 0, false},      {7, 0, false},      {8, 0, false},      {140, 0, false},   // no scan code
        {255, 0, false},    {256, 0, false},    {100000, 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scanCodeOfKeycode(c.keycode), c.scanCode) << c.keycode;
        EXPECT_EQ(isKeypadKeycode(c.keycode), c.keypad) << c.keycode;
    }
}

// Every key that types something gets a virtual key of its own; the German
// layout's extra keys take spare numbers where their US position's is held.
TEST(KeyboardX11, VirtualKeysAreNeverShared)
{
    for (const auto& map : {KeyboardMaps::us(), KeyboardMaps::german()}) {
        KeyboardLayoutX11 layout(map);
        std::map<int32_t, uint32_t> owners;
        for (uint32_t keycode = 8; keycode < 256; ++keycode) {
            // Keys that type nothing (character 0) or a control character are passed over below;
            // the space, 0x20, is the first that counts.
            const int32_t key = layout.virtualKeyOf(keycode);
            // Return and the keypad Enter share 13, as they should.
            if (layout.characterOf(keycode) < 0x20 || key == 0) continue;
            // On a duplicate, emplace() keeps the first owner, so the message can name both
            // keycodes.
            const auto [it, fresh] = owners.emplace(key, keycode);
            EXPECT_TRUE(fresh) << "virtual key " << key << " on keycodes " << it->second << " and " << keycode;
            EXPECT_EQ(layout.keycodeOf(key), keycode);
        }
        // Keeps the loop from passing on a layout that yields few or no keys.
        EXPECT_GT(owners.size(), 45u);
    }
    // The edit block's Home, not the keypad's.
    KeyboardLayoutX11 us(KeyboardMaps::us());
    // The map holds a Home on input codes 71 and 102, and the answer must be 102. Keypad 5 is
    // found by its digit's number, 101, though it sits on the second level. Numbers without a key
    // give 0.
    EXPECT_EQ(us.keycodeOf(36), 102u + 8);
    EXPECT_EQ(us.keycodeOf(101), 76u + 8);
    EXPECT_EQ(us.keycodeOf(0), 0u);
    EXPECT_EQ(us.keycodeOf(300), 0u);
}

// ---- a real X server --------------------------------------------------------------

namespace {

class KeyboardOnXvfb : public ::testing::Test {
protected:
    void TearDown() override { disconnectDisplayX11(); }

    // Hands the display's events to the keymap until it reports a keyboard
    // change (the server sends several for one setxkbmap).
    bool waitForKeyboardChange()
    {
        // Empties the whole queue before answering, so notifications already queued for the same
        // change are handled too. The |= still calls handleEvent() once changed is true. After 20
        // seconds without a change the answer is false.
        Display* display = displayX11();
        bool changed = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            while (XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                changed |= keymapX11()->handleEvent(event);
            }
            if (changed) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
};

} // namespace

TEST_F(KeyboardOnXvfb, UsThenGermanLayout)
{
    REQUIRE_XVFB(server);
    // Set before connecting, so that the first layout read from the server is the US one.
    ASSERT_EQ(server.run({"setxkbmap", "us"}), 0);
    ASSERT_TRUE(connectDisplayX11(server.display().c_str()));
    ASSERT_EQ(keymapSource(), keymapX11());
    // An earlier test in this process may have built the tables already, and they are built once,
    // so the refresh is what brings in this server's layout.
    initKeyTables();
    refreshKeyLayout();

    const KeyboardLayoutX11& layout = keymapX11()->layout();
    const uint32_t keycodeA = 38, keycode44 = 52, keycodeKp5 = 84, keycodeF12 = 96, keycodeKpDecimal = 91;
    EXPECT_EQ(keyForVirtualKey(layout.virtualKeyOf(keycodeA), 30, false), 'A');
    EXPECT_EQ(keyForScanCode(scanCodeOfKeycode(keycodeA)), 'A');
    EXPECT_EQ(keyForVirtualKey(layout.virtualKeyOf(keycode44), 44, false), 'Z');
    // 0x800035 is the keypad flag 0x800000 plus '5' (0x35). The scan-code table reaches the same
    // key at 76 + 128 = 204.
    EXPECT_EQ(keyForVirtualKey(layout.virtualKeyOf(keycodeKp5, true), 76, false), 0x800035);
    EXPECT_EQ(keyForScanCode(scanCodeOfKeycode(keycodeKp5) + 128), 0x800035);
    EXPECT_EQ(keyForVirtualKey(layout.virtualKeyOf(keycodeF12), 88, false), 0x1000C);
    EXPECT_EQ(keyForScanCode(scanCodeOfKeycode(keycodeF12)), 0x1000C);
    EXPECT_EQ(keyForVirtualKey(layout.virtualKeyOf(keycodeKpDecimal, true), 83, false), 0x80002C);
    EXPECT_EQ(keyForVirtualKey(layout.virtualKeyOf(50), 42, true), 0); // Shift_L types nothing

    ASSERT_EQ(server.run({"setxkbmap", "de"}), 0);
    // No refreshKeyLayout() follows: handling the event is expected to bring the tables up to date
    // as well as the layout.
    ASSERT_TRUE(waitForKeyboardChange());
    const KeyboardLayoutX11& german = keymapX11()->layout();
    EXPECT_EQ(german.virtualKeyOf(keycode44), 89);
    EXPECT_EQ(keyForVirtualKey(89, 44, false), 'Y');
    EXPECT_EQ(keyForScanCode(scanCodeOfKeycode(keycode44)), 'Z');
    EXPECT_EQ(keyForVirtualKey(german.virtualKeyOf(48), 40, false), 0xC4); // the key of the apostrophe types ä
    EXPECT_EQ(keyForVirtualKey(german.virtualKeyOf(49), 41, false), '^');  // a dead key
    EXPECT_EQ(keyForVirtualKey(german.virtualKeyOf(keycodeKpDecimal, true), 83, false), 0x80002C);
}

// The server goes away while the tables are refreshed: the last layout stays.
TEST_F(KeyboardOnXvfb, TablesOutliveTheDisplay)
{
    REQUIRE_XVFB(server);
    ASSERT_EQ(server.run({"setxkbmap", "de"}), 0);
    ASSERT_TRUE(connectDisplayX11(server.display().c_str()));
    initKeyTables();
    refreshKeyLayout();
    ASSERT_EQ(keyForVirtualKey(89, 44, false), 'Y');
    ASSERT_EQ(keymapX11()->layout().virtualKeyOf(52), 89);

    server.stop();
    // The failed reload is what marks the display as lost, and it must leave the layout as it was.
    EXPECT_FALSE(keymapX11()->reload());
    EXPECT_TRUE(isDisplayLostX11());
    // With the server gone, this refresh can only draw on the layout kept in memory. It drops
    // cached characters, so the lookups below show that they can be found again.
    refreshKeyLayout();
    EXPECT_EQ(keymapX11()->layout().virtualKeyOf(52), 89);
    EXPECT_EQ(keyForVirtualKey(89, 44, false), 'Y');
    EXPECT_EQ(keyForVirtualKey(222, 40, false), 0xC4);
    // A change event now reloads nothing and keeps the tables.
    XEvent event{};
    // Filled in by hand, since the stopped server sends nothing. The true from handleEvent() says
    // that the event was a keyboard change, not that a reload succeeded.
    event.xmapping.type = MappingNotify;
    event.xmapping.request = MappingKeyboard;
    event.xmapping.display = displayX11();
    EXPECT_TRUE(keymapX11()->handleEvent(event));
    EXPECT_EQ(keyForVirtualKey(89, 44, false), 'Y');
}
