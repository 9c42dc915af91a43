#pragma once
// A list of onset times in milliseconds from the start of a track, ascending.
// A track's transient markers are two of them: index 0 the low band (kick
// drums), index 1 the high band (hi-hats, snares), as the live beat detector
// found them while the track was analysed.
//
// A value record owned by its holder; one thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>

class TransientList {
public:
    static constexpr int32_t kLow = 0;
    static constexpr int32_t kHigh = 1;
    // The lists of one track.
    static constexpr int32_t kBands = 2;

    TransientList() = default;
    TransientList(const TransientList& other);
    TransientList& operator=(const TransientList& other);
    TransientList(TransientList&& other) noexcept;
    TransientList& operator=(TransientList&& other) noexcept;
    ~TransientList() = default;

    // When n differs from the count: n values (none for 0 or less), the
    // first min(n, count) kept, the rest 0.0 until written.
    void resize(int32_t n);
    int32_t count() const { return m_count; }
    bool empty() const { return m_count == 0; }

    // Null while empty.
    double* values() { return m_values.get(); }
    const double* values() const { return m_values.get(); }
    // Index 0 .. count - 1; not checked.
    double& operator[](int32_t index) { return m_values[size_t(index)]; }
    double operator[](int32_t index) const { return m_values[size_t(index)]; }

private:
    std::unique_ptr<double[]> m_values;
    int32_t m_count = 0;
};
