// The keyboard device: key names of codes and modifiers, keys reaching its
// elements through the manager's keyboard messages, learning the last key.
#include "Base/DeviceIO/DeviceIO_GenericKeyboard.h"

#include "Base/Controls/ControllerInputGate.h"
#include "Base/DeviceIO/DeviceIOControl.h"
#include "Base/DeviceIO/DeviceIOControlBridge.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "tests/Base/Controls/AccessorFixture.h"

#include <gtest/gtest.h>

using namespace AccessorTest;

namespace {

constexpr int32_t Alt = 1, Ctrl = 2, Cmd = 4, Shift = 8;

TEST(GenericKeyboardNames, NamesOfCodesAndModifiers)
{
    DeviceIO_GenericKeyboard keyboard(nullptr);
    struct Case {
        int32_t code;
        int32_t flags;
        const char16_t* name; // null: no name
    };
    const Case cases[] = {
        {0x10005, Ctrl | Shift, u"Ctrl+Shift+F5"},
        {0x800035, Alt, u"Alt+Numpad-5"},
        {0x41, 0, u"A"},
        {0x20, 0, u"Space"},          // in the table before the white-space test
        {0x0D, 0, u"PageDown"},       // the key code 13, not a carriage return
        {0x1B, 0, nullptr},           // a control character without a name
        {0x7F, Ctrl, nullptr},
        {0x09 + 0, 0, u"Delete"},     // 9 is a named key, not a tab character
        {0x1000C, 0, u"F12"},
        {0x800005, 0, u"Numpad-Enter"},
        {5, Alt | Ctrl | Cmd | Shift, u"Alt+Ctrl+Cmd+Shift+Enter"},
        {0x5C, Cmd, u"Cmd+\\"},
        {0x800041, 0, u"A"},          // keypad bit, no table entry: the character
        {0x03A9, 0, u"\u03A9"},       // beyond Latin-1: the character itself
        {0, 0, nullptr},
        {-1, Ctrl, nullptr},
    };
    for (const Case& c : cases) {
        Hcy::GP::String name = u"unchanged";
        const bool has = DeviceIO_GenericKeyboard::keyName(name, c.code, c.flags);
        EXPECT_EQ(has, c.name != nullptr) << std::hex << c.code;
        EXPECT_EQ(name, c.name ? Hcy::GP::String(c.name) : Hcy::GP::String(u"unchanged")) << std::hex << c.code;
    }
    EXPECT_EQ(DeviceIO_GenericKeyboard::modifierText(0), u"");
    EXPECT_EQ(DeviceIO_GenericKeyboard::modifierText(Shift | Alt), u"Alt+Shift");
    EXPECT_EQ(DeviceIO_GenericKeyboard::codeOfName(u"Numpad-Enter"), 0x800005);
    EXPECT_EQ(DeviceIO_GenericKeyboard::codeOfName(u"F12"), 0x1000C);
    EXPECT_EQ(DeviceIO_GenericKeyboard::codeOfName(u"Numpad-9"), 0x800039);
    EXPECT_EQ(DeviceIO_GenericKeyboard::codeOfName(u"Return"), -1);
    EXPECT_EQ(keyboard.typeName(), u"Generic Keyboard");
}

struct KeyboardRig : ::testing::Test {
    Table t;
    DeviceIOManager manager{&t.manager};
    DeviceIO_GenericKeyboard* keyboard = nullptr;
    KeyboardRig()
    {
        t.manager.addToCategory(u"Test", kFader);
        manager.registerFactories({{DeviceIOManager::kGenericKeyboard, [](ControlManager* c) {
                                        return std::make_unique<DeviceIO_GenericKeyboard>(c);
                                    }}});
        manager.rescanPorts();
        keyboard = static_cast<DeviceIO_GenericKeyboard*>(manager.findOrCreateDevice(DeviceIOManager::kGenericKeyboard));
        manager.setInputActive(true);
        keyboard->setDeckAssignment(DeviceIOBase::DeckA);
    }
};

// A mapped combination sets its element to 1 while down and 0 when up, also
// when its modifiers went up first; an unmapped key is not used but is
// what learning offers; learning with create makes the element; blocked or
// while a value edit holds the keyboard nothing arrives.
TEST_F(KeyboardRig, MappedKeysReachTheirControlsAndLearningTakesTheLastKey)
{
    ASSERT_NE(keyboard, nullptr);
    EXPECT_EQ(keyboard->inPortId(), manager.keyboardPortId()) << "listens to the keyboard";
    constexpr uint32_t CtrlBit = 1u << 29, ShiftBit = 1u << 28;

    ASSERT_TRUE(keyboard->addUnknownControl(DeviceIOControl::Output, u"Ctrl+Shift+K", 0));
    DeviceIOControl* element = keyboard->findElement(DeviceIOControl::Input, u"Ctrl+Shift+K");
    ASSERT_NE(element, nullptr) << "an input, whatever the direction asked";
    EXPECT_EQ(element->supportedTypes, DeviceIOControl::SupportsButton);
    EXPECT_EQ(element->deviceKey, uintptr_t(-1));
    ControlAccessor* fader = keyboard->bridge().addAccessor(DeviceIOControl::Input, kFader);
    ASSERT_TRUE(keyboard->bridge().bindAccessor(fader, element));

    EXPECT_TRUE(manager.handleKey(true, 'K' | CtrlBit | ShiftBit, true));
    EXPECT_FLOAT_EQ(t.value(kFader, 0).payload.f, 1.0f);
    EXPECT_EQ(keyboard->lastKeyText(), u"Ctrl+Shift+K");
    // Ctrl and Shift up first: K's release still names Ctrl+Shift+K.
    EXPECT_TRUE(manager.handleKey(false, 'K', false));
    EXPECT_FLOAT_EQ(t.value(kFader, 0).payload.f, 0.0f);

    // K alone is another combination, not mapped.
    EXPECT_FALSE(manager.handleKey(true, 'K', true));
    EXPECT_EQ(keyboard->lastKeyText(), u"K");
    EXPECT_EQ(keyboard->lastTouchedControl(0), nullptr);
    DeviceIOControl* learned = keyboard->lastTouchedControl(1);
    ASSERT_NE(learned, nullptr);
    EXPECT_EQ(learned->name, u"K");
    EXPECT_EQ(learned->rangeHigh.payload.f, 1.0f);
    EXPECT_EQ(keyboard->lastTouchedControl(1), learned) << "made once";
    // A key without a name leaves the last key's name.
    EXPECT_FALSE(manager.handleKey(true, 0x1B | CtrlBit, true));
    EXPECT_EQ(keyboard->lastKeyText(), u"K");
    keyboard->clearLastTouchedControl();
    EXPECT_EQ(keyboard->lastTouchedControl(1), nullptr);

    manager.setDeviceIOFlag(1);
    EXPECT_FALSE(manager.handleKey(true, 'K' | CtrlBit | ShiftBit, true));
    manager.setDeviceIOFlag(0);
    keyboard->setInputBlocked(true);
    EXPECT_FALSE(manager.handleKey(true, 'K' | CtrlBit | ShiftBit, true));
    EXPECT_FLOAT_EQ(t.value(kFader, 0).payload.f, 0.0f);
    EXPECT_TRUE(keyboard->lastKeyText().empty());

    DeviceIOMessage none;
    none.kind = DeviceIOPort::Keyboard;
    none.keyCode = 0;
    keyboard->setInputBlocked(false);
    EXPECT_FALSE(keyboard->handleInput(DeviceIOPort{}, none));
    EXPECT_FALSE(keyboard->selectOutPortByName(u"Keyboard")) << "no output";
}

} // namespace
