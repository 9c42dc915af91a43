#pragma once
// MemoryStorage: bytes in memory, either owned and growable or borrowed from
// the caller. The capacity is the end of the data for reading and seeking: a
// grown storage ends at its (rounded) capacity, not at the last byte written,
// so writers take getPosition() after writing as the length they wrote.

#include "libs/gp/Storage.h"

namespace Hcy::GP {

class MemoryStorage : public IStorage {
public:
    MemoryStorage() = default;
    ~MemoryStorage() override;

    // Borrows the caller's buffer: not owned, never grows; position 0,
    // state 1. Always true.
    bool attach(int32_t mode, void* data, uint32_t size);
    // An owned buffer of initialCapacity bytes (of step bytes when
    // initialCapacity is 0) that grows in multiples of step. False, storage
    // unchanged, when the allocation fails.
    bool allocate(int32_t mode, uint32_t initialCapacity, uint32_t step);
    // An owned buffer of capacity bytes that grows geometrically by factor
    // (capacity += trunc(capacity * factor) until the data fits). False,
    // storage unchanged, when the allocation fails.
    bool allocateGrowing(int32_t mode, uint32_t capacity, float factor);
    // Frees an owned buffer and clears every field (mode and state 0).
    void release();

    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t write(const void* data, uint32_t count) override;
    int64_t getPosition64() override;
    void seek64(int64_t offset, int origin) override;

    bool isOwned() const { return m_owned; }
    // The buffer. After growth, bytes beyond the last one written are not
    // cleared in it (read() gives them as zeros); take getPosition() after
    // writing as the length.
    unsigned char* data() const { return m_data; }
    uint32_t capacity() const { return m_capacity; }
    uint32_t growthStep() const { return m_step; }
    float growthFactor() const { return m_factor; }
    uint32_t position() const { return m_position; }

private:
    bool grow(uint64_t need);
    void updateEndState();

    bool m_owned = false;
    unsigned char* m_data = nullptr;
    uint32_t m_capacity = 0;
    uint32_t m_step = 0;
    float m_factor = 0.0f;
    uint32_t m_position = 0;
    // Bytes below this were allocated zeroed or written; a grown buffer's
    // tail above it holds whatever the allocator left and reads as zeros.
    uint32_t m_initialised = 0;
};

} // namespace Hcy::GP
