#pragma once
// The delay memory of the reverb models: one 16-byte-aligned float array,
// allocated by the constructor only and zeroed by clear(), so that a model
// can own its lines without a heap call on the audio thread.

#include <cstddef>
#include <cstring>
#include <new>

#include "libs/gp/RegularAllocator.h"

namespace Hcy::FXCORE {

class ReverbLines {
public:
    // count floats, zeroed; std::bad_alloc when the heap refuses.
    explicit ReverbLines(size_t count) : m_count(count)
    {
        m_floats = static_cast<float*>(Hcy::GP::alignedOperatorNew(count * sizeof(float)));
        if (!m_floats) throw std::bad_alloc();
        clear();
    }
    ~ReverbLines() { Hcy::GP::alignedOperatorDelete(m_floats); }
    ReverbLines(const ReverbLines&) = delete;
    ReverbLines& operator=(const ReverbLines&) = delete;

    // Audio thread allowed: no allocation.
    void clear() { std::memset(m_floats, 0, m_count * sizeof(float)); }

    float* data() { return m_floats; }
    const float* data() const { return m_floats; }
    size_t size() const { return m_count; }

private:
    float* m_floats = nullptr;
    size_t m_count;
};

} // namespace Hcy::FXCORE
