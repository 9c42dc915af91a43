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

namespace KeyboardMapping {

constexpr int32_t kLoadSelected = 3076;
constexpr int32_t kLoadLoopPlay = 2395;

// The keyboard mapping, made in the test's process as the controller
// manager makes one: F5 is deck A's "Load Selected", F6 deck B's "Load
// Loop Play".
inline std::string loadKeysBlob()
{
    ControlManager controls;
    controls.addControlByKind(ControlManager::kUIList, u"Load Selected", kLoadSelected, 4, 1);
    controls.addControlByKind(ControlManager::kUIList, u"Load Loop Play", kLoadLoopPlay, 4, 1);
    controls.addToCategory(u"Browser", kLoadSelected);
    controls.addToCategory(u"Browser", kLoadLoopPlay);
    DeviceIOManager manager(&controls);
    manager.registerFactories({{DeviceIOManager::kGenericKeyboard, [](ControlManager* c) {
                                    return std::make_unique<DeviceIO_GenericKeyboard>(c);
                                }}});
    manager.rescanPorts();
    DeviceIOBase* keyboard = manager.findOrCreateDevice(DeviceIOManager::kGenericKeyboard);
    if (!keyboard) return "";
    DeviceIOControlBridge& bridge = keyboard->bridge();
    const auto bind = [&](const char16_t* key, int32_t id, int32_t deck) {
        keyboard->addUnknownControl(DeviceIOControl::Input, key, 0);
        ControlAccessor* accessor = bridge.addAccessor(DeviceIOControl::Input, id);
        if (!accessor || !accessor->setAssignment(deck)) return false;
        return bridge.bindAccessor(accessor, keyboard->findElement(DeviceIOControl::Input, key));
    };
    if (!bind(u"F5", kLoadSelected, 0) || !bind(u"F6", kLoadLoopPlay, 1)) return "";
    Hcy::GP::String text;
    if (!manager.writeMappingBlob(text, 0)) return "";
    return Hcy::GP::toUtf8(text);
}

} // namespace KeyboardMapping
