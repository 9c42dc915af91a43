#pragma once
// Counted pointer to a RefCount object: collection entries and lists, the
// nodes of the iTunes library reader, and other shared records.
//
// Unlike RefPtr it never forces a reference. Storing an object takes the
// non-forcing addRef, and the object is kept only when that answers 2 or more;
// an object whose count is 0 (queued for deletion, or new and not yet given
// its creator's forced first reference) is refused: the pointer holds null and
// RefCount has logged the check failure. So a new object is held like this:
//
//     auto* entry = new Entry;      // count 0
//     entry->addRef(true);          // 1: the creator's reference
//     SmartPtr<Entry> held(entry);  // 2
//     entry->release();             // 1: held by the pointer alone
//
// Every change of the held pointer is one atomic exchange, and whatever was
// exchanged out is released once, so two threads assigning to one SmartPtr at
// once neither leak nor release an object twice. The last release hands the
// object to the deferred-deletion thread; the releasing thread never runs the
// destructor, so dropping a SmartPtr is allowed on the audio thread. Taking a
// reference there is too (a refusal is then not logged).
//
// The pointer guards only its own word: what the object guards is its own
// business, and reading get() while another thread assigns yields either
// value, valid as long as some reference keeps it.

#include <atomic>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "Base/Utils/RefCount.h"

template <class T>
class SmartPtr {
public:
    SmartPtr() noexcept = default;
    SmartPtr(std::nullptr_t) noexcept {}
    // Holds `object` when its non-forcing addRef answers 2 or more.
    explicit SmartPtr(T* object) : m_object(acquire(object)) {}
    SmartPtr(const SmartPtr& other) : m_object(acquire(other.get())) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    SmartPtr(const SmartPtr<U>& other) : m_object(acquire(other.get()))
    {
    }
    // Takes over the other's reference; the count does not change.
    SmartPtr(SmartPtr&& other) noexcept : m_object(other.detach()) {}
    ~SmartPtr() { reset(); }

    SmartPtr& operator=(const SmartPtr& other)
    {
        assign(other);
        return *this;
    }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    SmartPtr& operator=(const SmartPtr<U>& other)
    {
        assign(other.get());
        return *this;
    }
    SmartPtr& operator=(SmartPtr&& other) noexcept
    {
        if (&other != this) store(other.detach());
        return *this;
    }
    SmartPtr& operator=(T* object)
    {
        assign(object);
        return *this;
    }
    SmartPtr& operator=(std::nullptr_t)
    {
        reset();
        return *this;
    }

    // Holds what `source` holds, when a reference to it can still be taken.
    // Assigning a pointer to itself keeps the object and its count.
    void assign(const SmartPtr& source) { assign(source.get()); }
    void assign(T* object) { store(acquire(object)); }
    // Holds nothing afterwards; the previous object, if any, is released.
    void reset() { store(nullptr); }

    T* get() const noexcept { return m_object.load(std::memory_order_acquire); }
    T* operator->() const noexcept { return get(); }
    T& operator*() const noexcept { return *get(); }
    explicit operator bool() const noexcept { return get() != nullptr; }

    friend bool operator==(const SmartPtr& a, const SmartPtr& b) noexcept { return a.get() == b.get(); }
    friend bool operator==(const SmartPtr& a, const T* b) noexcept { return a.get() == b; }
    friend bool operator==(const SmartPtr& a, std::nullptr_t) noexcept { return a.get() == nullptr; }

private:
    // The value to store for `object`: the object when a non-forcing
    // reference could be taken, else null (RefCount logs the refusal).
    static T* acquire(T* object)
    {
        static_assert(std::is_base_of_v<RefCount, T>, "SmartPtr holds RefCount objects only");
        if (!object) return nullptr;
        return static_cast<RefCount*>(object)->addRef(false) >= 2 ? object : nullptr;
    }
    // Exchanges `value` in and releases what was held before.
    void store(T* value)
    {
        T* previous = m_object.exchange(value, std::memory_order_acq_rel);
        if (previous) static_cast<RefCount*>(previous)->release();
    }
    T* detach() noexcept { return m_object.exchange(nullptr, std::memory_order_acq_rel); }

    std::atomic<T*> m_object{nullptr};
};
