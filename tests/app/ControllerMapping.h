#pragma once
// Controller mappings made in the test's process for the program's settings:
// a control table with deck A's "Deck Play" as the program has it, and a
// device-I/O manager whose generic MIDI devices are made on it.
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
#include "Base/DeviceIO/DeviceIO_GenericMIDI.h"
#include "Base/DeviceIO/Devices/SorvanePlexton/Tarn.h"
#if defined(X_H) && !defined(None)
#define None 0L
#endif
#if defined(_X11_XLIB_H_) && !defined(Bool)
#define Bool int
#endif

#include <memory>
#include <string>

namespace ControllerMapping {

// "Deck Play", in the program's "Transport" category of mappable controls.
constexpr int32_t kDeckPlay = 100;
// "Volume Fader", each deck's channel fader, as the program's engine table
// has it (float 0..1, 1 at start, four decks).
constexpr int32_t kVolumeFader = 102;

// A control table with deck A's "Deck Play" as the program has it, and a
// manager whose generic MIDI devices are made on it.
struct MappingMaker {
    ControlManager controls;
    DeviceIOManager manager{&controls};
    MappingMaker()
    {
        controls.addControl(1, u"Deck Play", kDeckPlay, 4, 2, ControlValue::fromInt(0), ControlValue::fromInt(1),
                            ControlValue::fromInt(0));
        controls.addToCategory(u"Test", kDeckPlay);
        controls.addControl(1, u"Volume Fader", kVolumeFader, 4, 4, ControlValue::fromFloat(0.0f),
                            ControlValue::fromFloat(1.0f), ControlValue::fromFloat(1.0f));
        controls.addToCategory(u"Test", kVolumeFader);
        manager.registerFactories({{DeviceIOManager::kGenericMidi,
                                    [](ControlManager* c) { return std::make_unique<DeviceIO_GenericMIDI>(c); }},
                                   {DeviceIOManager::kGenericKeyboard,
                                    [](ControlManager* c) { return std::make_unique<DeviceIO_GenericKeyboard>(c); }}});
        manager.rescanPorts();
    }
    // Note C4 of channel 1 plays and stops deck A, a press each (a note
    // bound to "Deck Play" holds it by default: the deck would play only
    // while the note is held); its LED follows deck A's play state.
    std::string blob()
    {
        DeviceIOBase* device = manager.findOrCreateDevice(DeviceIOManager::kGenericMidi);
        if (!device) return "";
        device->setDeckAssignment(DeviceIOBase::DeckA);
        DeviceIOControlBridge& bridge = device->bridge();
        ControlAccessor* play = bridge.addAccessor(DeviceIOControl::Input, kDeckPlay);
        ControlAccessor* led = bridge.addAccessor(DeviceIOControl::Output, kDeckPlay);
        if (!play || !led || !bridge.bindAccessor(play, device->findElement(DeviceIOControl::Input, u"Ch01.Note.C4")) ||
            !bridge.bindAccessor(led, device->findElement(DeviceIOControl::Output, u"Ch01.Note.C4")) ||
            !play->trySetInteractionMode(InteractionToggle))
            return "";
        Hcy::GP::String text;
        if (!manager.writeMappingBlob(text, 1)) return "";
        return Hcy::GP::toUtf8(text);
    }
    // Control change 7 of channel 1 moves deck A's volume fader, and the
    // fader's value goes back out as the same control change (feedback),
    // the device listening to the port named `in` and sending to `out`
    // (ports that need not exist yet: the names are kept).
    std::string faderBlob(const std::string& in, const std::string& out)
    {
        DeviceIOBase* device = manager.findOrCreateDevice(DeviceIOManager::kGenericMidi);
        if (!device) return "";
        device->setDeckAssignment(DeviceIOBase::DeckA);
        device->selectInPortByName(Hcy::GP::toWideString(in));
        device->selectOutPortByName(Hcy::GP::toWideString(out));
        DeviceIOControlBridge& bridge = device->bridge();
        ControlAccessor* fader = bridge.addAccessor(DeviceIOControl::Input, kVolumeFader);
        ControlAccessor* feedback = bridge.addAccessor(DeviceIOControl::Output, kVolumeFader);
        if (!fader || !feedback ||
            !bridge.bindAccessor(fader, device->findElement(DeviceIOControl::Input, u"Ch01.CC.007")) ||
            !bridge.bindAccessor(feedback, device->findElement(DeviceIOControl::Output, u"Ch01.CC.007")))
            return "";
        Hcy::GP::String text;
        if (!manager.writeMappingBlob(text, 1)) return "";
        return Hcy::GP::toUtf8(text);
    }
    // The computer keyboard: the key (by default Ctrl+Shift+K) plays and
    // stops deck A.
    std::string keyboardBlob(const char16_t* key = u"Ctrl+Shift+K")
    {
        DeviceIOBase* device = manager.findOrCreateDevice(DeviceIOManager::kGenericKeyboard);
        if (!device || !device->addUnknownControl(DeviceIOControl::Input, key, 0)) return "";
        device->setDeckAssignment(DeviceIOBase::DeckA);
        ControlAccessor* play = device->bridge().addAccessor(DeviceIOControl::Input, kDeckPlay);
        if (!play || !device->bridge().bindAccessor(play, device->findElement(DeviceIOControl::Input, key)))
            return "";
        // Each press plays or stops (a held key would play only while held).
        if (!play->trySetInteractionMode(InteractionToggle)) return "";
        Hcy::GP::String text;
        if (!manager.writeMappingBlob(text, 0)) return "";
        return Hcy::GP::toUtf8(text);
    }
    // The maker's effects controller: its left PLAY button plays and stops
    // deck A, and its LED follows deck A's play state.
    std::string tarnBlob()
    {
        using DeviceIO::Devices::SorvanePlexton::Tarn;
        manager.registerFactory(Tarn::kTypeName, [](ControlManager* c) { return std::make_unique<Tarn>(c); });
        DeviceIOBase* device = manager.findOrCreateDevice(Tarn::kTypeName);
        if (!device) return "";
        device->setDeckAssignment(DeviceIOBase::DeckA);
        DeviceIOControlBridge& bridge = device->bridge();
        ControlAccessor* play = bridge.addAccessor(DeviceIOControl::Input, kDeckPlay);
        ControlAccessor* led = bridge.addAccessor(DeviceIOControl::Output, kDeckPlay);
        if (!play || !led || !bridge.bindAccessor(play, device->findElement(DeviceIOControl::Input, u"Norm.Left.PLAY")) ||
            !bridge.bindAccessor(led, device->findElement(DeviceIOControl::Output, u"Norm.Left.PLAY")) ||
            !play->trySetInteractionMode(InteractionToggle))
            return "";
        Hcy::GP::String text;
        if (!manager.writeMappingBlob(text, 1)) return "";
        return Hcy::GP::toUtf8(text);
    }
};

} // namespace ControllerMapping
