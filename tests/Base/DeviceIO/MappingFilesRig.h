/*
 * Builds mapped devices in memory and moves their mappings in and out as byte vectors.
 * Construction registers settings keys, controls and device factories, then scans the ports.
 * makeKeyboard and makeMidi get a device from the manager and fill it through bind and element;
 * tree turns mappings into bytes, read feeds bytes back, and describe flattens the device list
 * into strings to compare.
 */
#pragma once
// A device-I/O manager with the two generic device types over the accessor
// test table, and the mappings the mapping-storage tests write: a keyboard
// device with three keys and a generic MIDI device with ten bindings.

#include "Base/DeviceIO/DeviceIOBase.h"
#include "Base/DeviceIO/DeviceIOControl.h"
#include "Base/DeviceIO/DeviceIOControlBridge.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/DeviceIO/DeviceIO_GenericKeyboard.h"
#include "Base/DeviceIO/DeviceIO_GenericMIDI.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "libs/gp/BinaryStream.h"
#include "tests/Base/Controls/AccessorFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace MappingFiles {

using namespace AccessorTest;

// The control the first mapping format stored with another type.
constexpr int32_t kOldTypeControl = 2392;

struct Rig {
    // Declared ahead of manager, which is given a pointer into it, so the table is built first and
    // destroyed last.
    Table t;
    DeviceIOManager manager{&t.manager};

    Rig()
    {
        // The mapping values of controller-settings files are registered keys.
        initSettingsRegistry();
        for (int32_t id : {kFader, kLevel, kSwitch, kRing, kList, kTrigger, kHold, kWide, kBend, kLamp})
            t.manager.addToCategory(u"Test", id);
        t.manager.addControl(1, u"Old Type", kOldTypeControl, 4, 1, I(0), I(1), I(0));
        t.manager.addToCategory(u"Test", kOldTypeControl);
        manager.registerFactories(
            {{DeviceIOManager::kGenericMidi, [](ControlManager* c) { return std::make_unique<DeviceIO_GenericMIDI>(c); }},
             {DeviceIOManager::kGenericKeyboard,
              [](ControlManager* c) { return std::make_unique<DeviceIO_GenericKeyboard>(c); }}});
        manager.rescanPorts();
    }

    // Looks the name up and adds the element only when it is missing, so binding the same name and
    // direction again reuses it. A refused add is recorded as a test failure, and the second
    // lookup still decides what is returned.
    static DeviceIOControl* element(DeviceIOBase* d, int32_t direction, const char16_t* name)
    {
        if (DeviceIOControl* e = d->findElement(direction, name)) return e;
        EXPECT_TRUE(d->addUnknownControl(direction, name, direction == DeviceIOControl::Output ? 0 : 1)) << Hcy::GP::toUtf8(Hcy::GP::String(name));
        return d->findElement(direction, name);
    }
    static void bind(DeviceIOBase* d, int32_t direction, int32_t control, const char16_t* name)
    {
        ControlAccessor* a = d->bridge().addAccessor(direction, control);
        // ASSERT_NE needs a function returning void; on failure it leaves only bind, and the
        // calling builder carries on with its next binding.
        ASSERT_NE(a, nullptr) << Hcy::GP::toUtf8(Hcy::GP::String(name));
        EXPECT_TRUE(d->bridge().bindAccessor(a, element(d, direction, name))) << Hcy::GP::toUtf8(Hcy::GP::String(name));
    }

    DeviceIOBase* makeKeyboard()
    {
        DeviceIOBase* d = manager.findOrCreateDevice(DeviceIOManager::kGenericKeyboard);
        EXPECT_NE(d, nullptr);
        bind(d, DeviceIOControl::Input, kTrigger, u"Ctrl+Shift+K");
        bind(d, DeviceIOControl::Input, kSwitch, u"F5");
        bind(d, DeviceIOControl::Input, kLevel, u"Alt+Q");
        d->setComment(u"laptop");
        // Comes after the bindings and the comment, so that the device starts a test with no
        // change marked.
        d->clearMappingModified();
        return d;
    }

    // Note, control change, pitch bend, a 14-bit pair and an LED output
    // among them; deck B, a comment, "All Ports".
    DeviceIOBase* makeMidi()
    {
        DeviceIOBase* d = manager.findOrCreateDevice(DeviceIOManager::kGenericMidi);
        EXPECT_NE(d, nullptr);
        // Added before the binds, so the kWide bind below finds this element and adds none.
        EXPECT_TRUE(d->addUnknownControl(DeviceIOControl::Input, u"Ch01.CC.018+Ch01.CC.050", 1));
        bind(d, DeviceIOControl::Input, kTrigger, u"Ch01.Note.C4");
        bind(d, DeviceIOControl::Input, kFader, u"Ch01.CC.007");
        bind(d, DeviceIOControl::Input, kBend, u"Ch01.PitchBend");
        bind(d, DeviceIOControl::Input, kWide, u"Ch01.CC.018+Ch01.CC.050");
        // Shares its name with the kTrigger input; the direction passed to the lookup keeps the
        // two apart.
        bind(d, DeviceIOControl::Output, kLamp, u"Ch01.Note.C4");
        bind(d, DeviceIOControl::Input, kLevel, u"Ch02.CC.010");
        bind(d, DeviceIOControl::Input, kSwitch, u"Ch02.Note.D3");
        bind(d, DeviceIOControl::Input, kRing, u"Ch03.CC.020");
        bind(d, DeviceIOControl::Input, kList, u"Ch03.Note.E2");
        bind(d, DeviceIOControl::Input, kHold, u"Ch10.Note.C#3");
        d->setDeckAssignment(DeviceIOBase::DeckB);
        d->setComment(u"left hand");
        d->clearMappingModified();
        return d;
    }

    std::vector<uint8_t> tree(int32_t selection, DeviceIOBase* device = nullptr)
    {
        Hcy::GP::MemoryStream s;
        s.memory().allocate(Hcy::GP::StorageModeReadWrite, 1024, 1024);
        EXPECT_TRUE(manager.writeMappingTree(s, selection, device));
        // The bytes end at the stream's position, not at the size allocated above, and are copied
        // because the stream is local.
        return std::vector<uint8_t>(s.memory().data(), s.memory().data() + s.memory().position());
    }
    int32_t read(const std::vector<uint8_t>& bytes, DeviceIOBase* into = nullptr)
    {
        // bytes is const and attach is given a plain pointer, hence the copy; declared before the
        // stream, it outlives it.
        std::vector<uint8_t> copy = bytes;
        Hcy::GP::MemoryStream s;
        s.memory().attach(Hcy::GP::StorageModeRead, copy.data(), uint32_t(copy.size()));
        return manager.readMappingTree(s, false, into);
    }
    // What a device list says, device by device: type, comment, deck,
    // ports, binding count.
    std::vector<std::u16string> describe()
    {
        std::vector<std::u16string> out;
        // The deck is one character counted up from '0', so only values 0 to 9 give a digit. The
        // device from makeMidi ends in |10, the one from makeKeyboard in |3.
        for (DeviceIOBase* d : manager.devices())
            out.push_back(d->typeName() + u"|" + d->comment() + u"|" +
                          Hcy::GP::String(1, char16_t(u'0' + int32_t(d->deckAssignment()))) + u"|" + d->inPortName() + u"|" +
                          d->outPortName() + u"|" + Hcy::GP::toWideString(std::to_string(d->bridge().bindingCount())));
        return out;
    }
};

} // namespace MappingFiles
