/*
 * Keeps buffer and count in step through copies, moves and resizes, so that a count of 0 goes with
 * a null buffer.
 */
#include "Base/Analysis/TransientList.h"

#include <algorithm>
#include <cstring>

TransientList::TransientList(const TransientList& other) { *this = other; }

TransientList& TransientList::operator=(const TransientList& other)
{
    if (this == &other) return *this;
    std::unique_ptr<double[]> values;
    if (other.m_count > 0) {
        // The new buffer is filled before the members change, so a failed allocation leaves this
        // list as it was.
        values = std::make_unique<double[]>(size_t(other.m_count));
        std::memcpy(values.get(), other.m_values.get(), sizeof(double) * size_t(other.m_count));
    }
    m_values = std::move(values);
    m_count = other.m_count;
    return *this;
}

TransientList::TransientList(TransientList&& other) noexcept
    : m_values(std::move(other.m_values)), m_count(other.m_count)
{
    // Moving the pointer nulls the source's, but its count is a plain integer and has to be zeroed
    // by hand.
    other.m_count = 0;
}

TransientList& TransientList::operator=(TransientList&& other) noexcept
{
    if (this == &other) return *this;
    m_values = std::move(other.m_values);
    m_count = other.m_count;
    other.m_count = 0;
    return *this;
}

void TransientList::resize(int32_t n)
{
    if (n < 0) n = 0;
    if (n == m_count) return;
    std::unique_ptr<double[]> values;
    if (n > 0) {
        // make_unique value-initialises: the values not copied read 0.0.
        values = std::make_unique<double[]>(size_t(n));
        // Growing from 3 to 5 copies 3 values; shrinking from 5 to 3 copies the first 3.
        const int32_t kept = std::min(n, m_count);
        if (kept > 0) std::memcpy(values.get(), m_values.get(), sizeof(double) * size_t(kept));
    }
    m_values = std::move(values);
    m_count = n;
}
