#pragma once
// A keyboard mapping made in the test's process as the controller manager
// makes one, for the program's settings ("DeviceIO.Config.Keyboard").
//
// The end-to-end tests are built as one unit, where X11's headers may come
// first: their Bool and None macros would rename the control value's types
// here, so they are taken away for these headers and given back after.

#undef Bool
#undef None
#include "Base/Controls/ControlManager.h"
#include "Base/DeviceIO/DeviceIOBase.h"
#include "Base/DeviceIO/DeviceIOControl.h"
#include "Base/DeviceIO/DeviceIOControlBridge.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/DeviceIO/DeviceIO_GenericKeyboard.h"
#if defined(X_H) && !defined(None)
#define None 0L
#endif
#if defined(_X11_XLIB_H_) && !defined(Bool)
#define Bool int
#endif

#include <memory>
#include <string>
#include <vector>

namespace KeyboardMapping {

constexpr int32_t kLoadSelected = 3076;
constexpr int32_t kLoadLoopPlay = 2395;

// A key of a mapping: the key, the command it works (its name, id, the
// decks it has and its category) and the deck it works on.
struct Key {
    const char16_t* key;
    const char16_t* name;
    int32_t id;
    uint32_t decks;
    const char16_t* category;
    int32_t deck;
};

// The keyboard mapping of the keys, made in the test's process as the
// controller manager makes one; "" when it cannot be made.
inline std::string keysBlob(const std::vector<Key>& keys)
{
    ControlManager controls;
    for (const Key& k : keys) controls.addControlByKind(ControlManager::kUIList, k.name, k.id, k.decks, 1);
    for (const Key& k : keys) controls.addToCategory(k.category, k.id);
    DeviceIOManager manager(&controls);
    manager.registerFactories({{DeviceIOManager::kGenericKeyboard, [](ControlManager* c) {
                                    return std::make_unique<DeviceIO_GenericKeyboard>(c);
                                }}});
    manager.rescanPorts();
    DeviceIOBase* keyboard = manager.findOrCreateDevice(DeviceIOManager::kGenericKeyboard);
    if (!keyboard) return "";
    DeviceIOControlBridge& bridge = keyboard->bridge();
    for (const Key& k : keys) {
        keyboard->addUnknownControl(DeviceIOControl::Input, k.key, 0);
        ControlAccessor* accessor = bridge.addAccessor(DeviceIOControl::Input, k.id);
        if (!accessor || !accessor->setAssignment(k.deck) ||
            !bridge.bindAccessor(accessor, keyboard->findElement(DeviceIOControl::Input, k.key)))
            return "";
    }
    Hcy::GP::String text;
    if (!manager.writeMappingBlob(text, 0)) return "";
    return Hcy::GP::toUtf8(text);
}

// F5 is deck A's "Load Selected", F6 deck B's "Load Loop Play".
inline std::string loadKeysBlob()
{
    return keysBlob({{u"F5", u"Load Selected", kLoadSelected, 4, u"Browser", 0},
                     {u"F6", u"Load Loop Play", kLoadLoopPlay, 4, u"Browser", 1}});
}

} // namespace KeyboardMapping
