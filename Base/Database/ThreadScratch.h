#pragma once
// Working vectors that stay with a thread between calls. A list view build
// needs several arrays the size of the list; allocated anew each build they
// come straight from the system as fresh pages (large blocks are mapped and
// unmapped whole), and first touching those pages cost more than the work
// done in them. A LentVector takes the thread's kept vector for its life,
// empty but with its capacity, and gives it back at the end, unless it grew
// past a bound: a thread keeps at most that much per vector.

#include <cstddef>
#include <vector>

template <class T>
class LentVector {
public:
    static constexpr size_t kMostKeptBytes = size_t(32) << 20;

    explicit LentVector(std::vector<T>& home) : m_home(home)
    {
        // A nested lender on the same thread finds the home empty and starts
        // from nothing, which is correct, only slower.
        m_vector.swap(home);
        m_vector.clear();
    }
    ~LentVector()
    {
        if (m_vector.capacity() * sizeof(T) > kMostKeptBytes || m_vector.capacity() <= m_home.capacity()) return;
        m_vector.clear();
        m_home.swap(m_vector);
    }
    LentVector(const LentVector&) = delete;
    LentVector& operator=(const LentVector&) = delete;

    std::vector<T>& operator*() { return m_vector; }
    std::vector<T>* operator->() { return &m_vector; }

private:
    std::vector<T>& m_home;
    std::vector<T> m_vector;
};
