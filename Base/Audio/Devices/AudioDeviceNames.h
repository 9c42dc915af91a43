#pragma once
// Two process-wide lookup tables of the audio-interface control:
//
// AudioDeviceNames numbers the kinds of audio device the program knows by
// name (the maker's interfaces, the audio parts of controllers with a
// built-in interface, and "Generic" for every other device). Code that must
// recognise an interface asks for the display name of a type and compares
// names; the type number itself is never stored.
//
// AudioDeviceIDMediator pairs the device id under which the audio-interface
// control knows a device (a facade's name, an id of the automatic audio
// configuration) with the name under which the audio driver lists it (the
// OS name, which the audio settings store). The configuration's
// "drivermapping" entries fill it; any other device acquires the identity
// pair the first time it is translated. Pairs are unique on both sides and
// the first pair wins.
//
// The mediator is changed from the GUI thread and from facades that report
// a departure on another thread, so its pairs are guarded by a lock.

#include "libs/gp/String.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace Audio::DeviceControlling {

class AudioDeviceNames {
public:
    enum Type : int32_t {
        TiberDJ = 0,
        SorvaneTiber = 1,
        SorvaneElbe = 2,
        SorvaneDrava = 3,
        RhoneDJ = 4,
        MeuseDJ = 5,
        PlextonMesa = 6,
        PlextonButte = 7,
        CorvidKestrelQX1 = 8,
        CorvidEgretQX1 = 9,
        CorvidEgret60 = 10,
        TallisTessel = 11,
        Generic = 12,
        TypeCount = 13
    };

    AudioDeviceNames();
    // The display name; the empty text for an unknown number.
    const Hcy::GP::String& getName(int32_t type) const;
    // True when the text equals a display name exactly.
    bool contains(const Hcy::GP::String& text) const;

private:
    std::unordered_map<int32_t, Hcy::GP::String> m_names;
    Hcy::GP::String m_empty;
};

// Built on first use; read-only afterwards.
const AudioDeviceNames& getAudioDeviceTypeNames();

class AudioDeviceIDMediator {
public:
    // Inserts the pair unless the id or the OS name is already in a pair.
    void addMapping(const Hcy::GP::String& deviceId, const Hcy::GP::String& osName);
    // The OS name paired with the id; an unmapped id gets its identity pair
    // (refused when the id is another pair's OS name) and comes back.
    Hcy::GP::String toOsName(const Hcy::GP::String& deviceId);
    // The reverse, with the same rule for a miss.
    Hcy::GP::String toDeviceId(const Hcy::GP::String& osName);
    // The device ids of the current driver's audio devices, in the bridge's
    // order, devices without a name skipped. Returns true.
    bool collectDeviceIds(std::vector<Hcy::GP::String>& ids);
    // Tests: forget every pair.
    void clear();

private:
    void insertUnlocked(const Hcy::GP::String& deviceId, const Hcy::GP::String& osName);
    // The partner of `name` in one direction's map; a miss as toOsName says.
    Hcy::GP::String translate(const std::map<Hcy::GP::String, Hcy::GP::String>& pairs, const Hcy::GP::String& name);

    std::mutex m_lock;
    std::map<Hcy::GP::String, Hcy::GP::String> m_byId;
    std::map<Hcy::GP::String, Hcy::GP::String> m_byOsName;
};

// Created on first use, kept for the whole run.
AudioDeviceIDMediator& getAudioDeviceIDMediator();

} // namespace Audio::DeviceControlling
