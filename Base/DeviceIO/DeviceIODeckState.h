#pragma once
// What controllers with displays and many LEDs show of each deck (title,
// artist, times, tempo, pitch), read from the engine once per deck-state
// tick for every device instead of by each of them. Every field carries a
// changed flag, set only when a refresh gives it another value and cleared
// after the devices have had the snapshot (DeviceIOManager::tick), so a
// device sends only what changed, unless it asked for a full refresh.
//
// Times are seconds (floats) and their whole minutes, seconds and
// hundredths; tempo change in percent, pitch in semitones.
//
// Threads: refreshing, reading and clearing the records run on the GUI
// thread; only the refresh requests may come from elsewhere. They are
// atomic words rather than a list under a lock, so that the GUI tick, which
// reads them for every device, neither waits nor allocates: a fixed number
// of device slots, and when they are all taken a request refreshes every
// device. Never on the audio thread.

#include "Base/DeviceIO/DeviceIOAppHost.h"
#include "libs/gp/String.h"

#include <array>
#include <atomic>
#include <cstdint>

class DeviceIOBase;

// A value with its changed flag.
template <class T>
struct DeviceIODeckField {
    bool changed = true;
    T value{};
    // False (and nothing changed) when the value is the one stored.
    bool set(const T& v)
    {
        if (value == v) return false;
        value = v;
        changed = true;
        return true;
    }
};

struct DeviceIODeckRecord {
    DeviceIODeckRecord();
    DeviceIODeckField<bool> loaded;
    DeviceIODeckField<Hcy::GP::String> title;
    DeviceIODeckField<Hcy::GP::String> artist;
    DeviceIODeckField<Hcy::GP::String> album;
    DeviceIODeckField<Hcy::GP::String> genre;
    DeviceIODeckField<float> bpm;
    DeviceIODeckField<int32_t> trackNumber;
    DeviceIODeckField<int32_t> trackCount;
    DeviceIODeckField<float> length;
    DeviceIODeckField<float> elapsed;
    DeviceIODeckField<int32_t> elapsedMinutes;
    DeviceIODeckField<int32_t> elapsedSeconds;
    DeviceIODeckField<int32_t> elapsedHundredths;
    DeviceIODeckField<float> remaining;
    DeviceIODeckField<int32_t> remainingMinutes;
    DeviceIODeckField<int32_t> remainingSeconds;
    DeviceIODeckField<int32_t> remainingHundredths;
    // The length again, kept while no track is loaded.
    DeviceIODeckField<float> loadedLength;
    DeviceIODeckField<float> tempoChange;
    DeviceIODeckField<bool> pitchUnavailable;
    DeviceIODeckField<float> pitch;
    DeviceIODeckField<float> tempo;

    // Whether any field changed since the last clear.
    bool anyChanged() const;
    void clearChanges();
};

class DeviceIODeckState {
public:
    static constexpr int32_t kDecks = 4;
    // Devices that may wait for a full refresh at once.
    static constexpr size_t kRequestSlots = 32;

    // Stores the source (null: the decks read as empty) and asks for a full
    // refresh, so that every device gets everything with the first snapshot.
    void init(DeviceIOAppHost* engine);
    void shutdown();
    // Deck 0..3; any other index gives deck A's record.
    const DeviceIODeckRecord& deck(int32_t index) const;
    // Refreshes one record from the engine (nothing without a source or a
    // track deck), or all four in order.
    void update(int32_t index);
    void updateAll();
    // Null: every device.
    void requestRefresh(DeviceIOBase* device);
    bool isRefreshRequested(DeviceIOBase* device) const;
    // A device that goes is no longer asked after.
    void forgetDevice(DeviceIOBase* device);
    // The requests end and every changed flag is cleared.
    void clearChanges();

    // One record from a deck's facts (the refresh's arithmetic).
    static void apply(DeviceIODeckRecord& record, const DeviceIODeckFacts& facts);

private:
    DeviceIOAppHost* m_engine = nullptr;
    std::atomic<bool> m_refreshAll{false};
    std::array<std::atomic<DeviceIOBase*>, kRequestSlots> m_refresh{};
    std::array<DeviceIODeckRecord, kDecks> m_decks;
    // Reused by every refresh: its texts keep their storage.
    DeviceIODeckFacts m_facts;
};
