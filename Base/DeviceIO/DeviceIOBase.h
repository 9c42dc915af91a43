#pragma once
// A controller device as its mapping entries see it: the deck setting that
// resolves entries assigned to the device's target deck, the flag that
// says its mapping changed since it was last saved, and the flag that
// blocks its input (while a value edit has the keyboard focus, say).
//
// Threads: the deck setting and the flags are single atomic words; input
// threads read them while the GUI thread changes them.

#include <atomic>
#include <cstdint>

class DeviceIOBase {
public:
    // Deck settings: which deck the entries on the device target follow.
    enum DeckSetting : int32_t { FocusDeck = 0, DeckA = 1, DeckB = 2, DeckC = 3, DeckD = 4 };

    DeviceIOBase() = default;
    virtual ~DeviceIOBase() = default;
    DeviceIOBase(const DeviceIOBase&) = delete;
    DeviceIOBase& operator=(const DeviceIOBase&) = delete;

    int32_t deckSetting() const { return m_deckSetting.load(std::memory_order_relaxed); }
    void setDeckSetting(int32_t setting) { m_deckSetting.store(setting, std::memory_order_relaxed); }

    // The mapping-changed notification: called after every change of the
    // device's entries or their bindings; marks the mapping modified.
    virtual void mappingChanged() { m_modified.store(true, std::memory_order_release); }
    bool isMappingModified() const { return m_modified.load(std::memory_order_acquire); }
    // After the mapping was saved.
    void clearMappingModified() { m_modified.store(false, std::memory_order_release); }

    bool isInputBlocked() const { return m_inputBlocked.load(std::memory_order_acquire); }
    void setInputBlocked(bool on) { m_inputBlocked.store(on, std::memory_order_release); }

private:
    std::atomic<int32_t> m_deckSetting{FocusDeck};
    std::atomic<bool> m_modified{false};
    std::atomic<bool> m_inputBlocked{false};
};
