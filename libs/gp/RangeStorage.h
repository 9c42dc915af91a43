#pragma once
// RangeLimitingStorage: a window [start, start + length] onto another storage
// ([start, end of the inner storage] when length is 0). Positions are
// relative to the window's start. Position the inner storage at the window's
// start (or inside the window) before opening.

#include "libs/gp/Storage.h"

namespace Hcy::GP {

class RangeLimitingStorage : public IStorage {
public:
    RangeLimitingStorage() = default;
    ~RangeLimitingStorage() override;

    // Takes the inner storage's mode and state 1. False when the inner
    // position is not inside the window: the storage is then cleared and an
    // owned inner storage deleted.
    bool open(uint32_t windowStart, uint32_t windowLength, IStorage* inner, bool ownsInner);
    // Deletes an owned inner storage, forgets it, mode and state 0.
    void close();

    // Reads are cut at the window's end; they do not change the window's
    // own state.
    uint32_t read(void* buffer, uint32_t count) override;
    // Writes go to the inner storage without window checks.
    uint32_t write(const void* data, uint32_t count) override;
    // The inner position minus the start, -1 outside the window.
    int64_t getPosition64() override;
    // Origin 2 counts the offset back from the window's end.
    void seek64(int64_t offset, int origin) override;

    IStorage* inner() const { return m_inner; }
    uint32_t windowStart() const { return m_start; }
    uint32_t windowLength() const { return m_length; }

private:
    IStorage* m_inner = nullptr;
    bool m_ownsInner = false;
    uint32_t m_start = 0;
    uint32_t m_length = 0;
};

} // namespace Hcy::GP
