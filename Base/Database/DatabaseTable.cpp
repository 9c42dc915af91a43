#include "Base/Database/DatabaseTable.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <new>
#include <string_view>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Base/Database/ContentEntry.h"
#include "Base/Database/DatabaseTableTime.h"
#include "Base/Database/SearchExpression.h"

using Hcy::GP::String;

namespace {

// Containers grow in large steps: a collection is indexed one entry at a
// time, and a step per entry would copy the tables over and over. Below one
// step they double from a small start instead: most tables hold a few dozen
// distinct values (genres, years, ratings, keys), and a whole step of room
// in each of some fifty tables and their id lists came to about 10 MB that
// no value ever used.
constexpr size_t kGrowthStep = 8192;
constexpr size_t kSmallestRoom = 16;

template <class Vector>
void growTo(Vector& v, size_t index)
{
    if (v.capacity() >= index + 1) return;
    v.reserve(index < kGrowthStep ? std::max(kSmallestRoom, std::bit_ceil(index + 1)) : index + kGrowthStep);
}

// Adds ascending ids to an ordered set. Each id is tried next to the one
// added before it, so a run of new ids above everything held costs constant
// time each.
template <class Ids>
void insertAscending(std::set<uint32_t>& into, const Ids& ids)
{
    auto hint = into.end();
    for (uint32_t id : ids) {
        hint = into.insert(hint, id);
        ++hint;
    }
}

// Gathers the ids of the values a search matched and adds them to the
// caller's set in ascending order once the search is done: a node per id
// is unavoidable in an ordered set, but inserting in order lets each one go
// next to the one before instead of searching the tree.
class MatchedIds {
public:
    explicit MatchedIds(std::set<uint32_t>& into) : m_into(into) { m_ids.clear(); }
    MatchedIds(const MatchedIds&) = delete;
    MatchedIds& operator=(const MatchedIds&) = delete;

    void add(const SortedIds& ids)
    {
        if (ids.empty()) return;
        if (!m_ids.empty() && m_ids.back() > *ids.begin()) m_inOrder = false;
        ids.appendTo(m_ids);
    }
    // Hands the ids to the caller's set. Not left to a destructor: growing
    // the set may fail for want of memory, and that failure is the caller's.
    void flush()
    {
        if (!m_inOrder) std::sort(m_ids.begin(), m_ids.end());
        insertAscending(m_into, m_ids);
        m_ids.clear();
        m_inOrder = true;
    }

private:
    std::set<uint32_t>& m_into;
    // One buffer per thread: searches run often, on any thread.
    static inline thread_local std::vector<uint32_t> m_ids;
    bool m_inOrder = true;
};

// Whether the units after the first and before the last of `needle` (at
// least two units long) stand at `at`. A loop rather than memcmp: the needle
// is a word or two, and a library call in the scan's inner loop costs more
// than the compare and makes the scan keep its registers on the stack.
inline bool innerUnitsEqual(const char16_t* at, std::u16string_view needle)
{
    for (size_t k = 1; k + 1 < needle.size(); ++k)
        if (at[k] != needle[k]) return false;
    return true;
}

// The first occurrence of `needle` (not empty) in `haystack` at or after
// `from`, or npos: std::u16string_view::find's answer, found faster. Sixteen
// places are tested at once for the needle's first and last unit, and only
// places where both agree are compared in full, so common letters cost
// little.
size_t findUnits(std::u16string_view haystack, std::u16string_view needle, size_t from)
{
    const size_t n = needle.size();
    if (haystack.size() < n || from > haystack.size() - n) return std::u16string_view::npos;
    const char16_t* const base = haystack.data();
    const size_t lastStart = haystack.size() - n;
    size_t i = from;
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi16(short(needle[0]));
    const __m128i last = _mm_set1_epi16(short(needle[n - 1]));
    // Two blocks of eight a step: the loads of the second overlap the
    // compares of the first.
    for (; i + 16 <= lastStart + 1; i += 16) {
        const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i));
        const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i + n - 1));
        const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i + 8));
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i + 8 + n - 1));
        const __m128i both0 = _mm_and_si128(_mm_cmpeq_epi16(a0, first), _mm_cmpeq_epi16(b0, last));
        const __m128i both1 = _mm_and_si128(_mm_cmpeq_epi16(a1, first), _mm_cmpeq_epi16(b1, last));
        // Two mask bits per unit; keep one.
        uint32_t mask = (uint32_t(_mm_movemask_epi8(both0)) | (uint32_t(_mm_movemask_epi8(both1)) << 16)) & 0x55555555u;
        while (mask) {
            const size_t at = i + size_t(__builtin_ctz(mask)) / 2;
            if (innerUnitsEqual(base + at, needle)) return at;
            mask &= mask - 1;
        }
    }
#endif
    for (; i <= lastStart; ++i)
        if (base[i] == needle[0] && base[i + n - 1] == needle[n - 1] && innerUnitsEqual(base + i, needle)) return i;
    return std::u16string_view::npos;
}

} // namespace

// ---- DatabaseTable ------------------------------------------------------------

template <class T>
DatabaseTable<T>::DatabaseTable()
{
    m_values.emplace_back();
}

template <class T>
DatabaseTable<T>::~DatabaseTable()
{
    m_lock.closeEvent();
}

template <class T>
void DatabaseTable<T>::set(uint32_t id, const T& value)
{
    TableLock::WriteSection write(m_lock);
    if (!write.held()) return;
    growTo(m_values, id);
    if (m_values.size() < size_t(id) + 1) m_values.resize(size_t(id) + 1);
    m_values[id] = value;
}

template <class T>
T DatabaseTable<T>::get(uint32_t id) const
{
    TableLock::ReadSection read(m_lock);
    if (id < m_values.size()) return m_values[id];
    if (!m_values.empty()) return m_values[0];
    return T();
}

template <class T>
bool DatabaseTable<T>::contains(uint32_t id) const
{
    TableLock::ReadSection read(m_lock);
    return id < m_values.size();
}

template <class T>
void DatabaseTable<T>::remove(uint32_t)
{
}

template <class T>
void DatabaseTable<T>::clear()
{
    TableLock::WriteSection write(m_lock);
    if (!write.held()) return;
    m_values.clear();
}

template <class T>
size_t DatabaseTable<T>::size() const
{
    TableLock::ReadSection read(m_lock);
    return m_values.size();
}

// ---- SortedIds ------------------------------------------------------------------

namespace {
static_assert(std::endian::native == std::endian::little && sizeof(void*) == 8,
              "the inline tag sits in the high half of a block address");
} // namespace

uint32_t SortedIds::encode(uint32_t value, uint8_t* out)
{
    uint32_t length = 0;
    while (value >= 0x80) {
        out[length++] = uint8_t(value | 0x80);
        value >>= 7;
    }
    out[length++] = uint8_t(value);
    return length;
}

uint32_t SortedIds::encodedLength(uint32_t value)
{
    uint32_t length = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++length;
    }
    return length;
}

SortedIds::Iterator SortedIds::begin() const
{
    if (m_words[1] == kEmpty) return {};
    if (m_words[1] == kOne) return Iterator(nullptr, m_words[0], 1);
    const uint32_t* held = block();
    const uint8_t* at = bytes(const_cast<uint32_t*>(held));
    const uint32_t first = decode(at);
    return Iterator(at, first, held[kCount]);
}

void SortedIds::appendTo(std::vector<uint32_t>& out) const
{
    const size_t count = size();
    if (count == 0) return;
    const size_t start = out.size();
    out.resize(start + count);
    if (count == 1) {
        out[start] = m_words[0];
        return;
    }
    const uint8_t* at = bytes(block());
    uint32_t value = 0;
    for (size_t i = start; i < start + count; ++i) {
        value += decode(at);
        out[i] = value;
    }
}

SortedIds::SortedIds(const SortedIds& other)
{
    if (!other.onHeap()) {
        m_words[0] = other.m_words[0];
        m_words[1] = other.m_words[1];
        return;
    }
    const uint32_t* from = other.block();
    uint32_t* held = newBlock(from[kUsed]);
    std::copy(from, from + kHeader, held);
    held[kRoom] = from[kUsed];
    std::memcpy(bytes(held), bytes(const_cast<uint32_t*>(from)), from[kUsed]);
    setBlock(held);
}

SortedIds& SortedIds::operator=(const SortedIds& other)
{
    if (this == &other) return *this;
    SortedIds copy(other);
    return *this = std::move(copy);
}

SortedIds& SortedIds::operator=(SortedIds&& other) noexcept
{
    if (this == &other) return *this;
    release();
    takeFrom(other);
    return *this;
}

void SortedIds::release()
{
    if (onHeap()) delete[] block();
    m_words[1] = kEmpty;
}

uint32_t* SortedIds::newBlock(uint32_t room)
{
    uint32_t* held = new uint32_t[kHeader + (size_t(room) + 3) / 4];
    // A user-space block's address never carries a tag in its high half;
    // the check costs nothing beside the allocation.
    if (uint32_t(reinterpret_cast<uintptr_t>(held) >> 32) >= kOne) {
        delete[] held;
        throw std::bad_alloc();
    }
    return held;
}

void SortedIds::reserveBytes(uint32_t more)
{
    uint32_t* held = block();
    const uint32_t used = held[kUsed];
    if (used + more <= held[kRoom]) return;
    const uint32_t room = std::max(used + more, held[kRoom] * 2);
    uint32_t* grown = newBlock(room);
    std::copy(held, held + kHeader, grown);
    grown[kRoom] = room;
    std::memcpy(bytes(grown), bytes(held), used);
    delete[] held;
    setBlock(grown);
}

void SortedIds::insert(uint32_t id)
{
    if (m_words[1] == kEmpty) {
        setOne(id);
        return;
    }
    if (m_words[1] == kOne) {
        const uint32_t held = m_words[0];
        if (held == id) return;
        const uint32_t low = std::min(held, id), high = std::max(held, id);
        uint8_t encoded[10];
        uint32_t length = encode(low, encoded);
        length += encode(high - low, encoded + length);
        // Room for a few more, the usual growth of a value held twice.
        uint32_t* grown = newBlock(length + 6);
        grown[kCount] = 2;
        grown[kUsed] = length;
        grown[kRoom] = length + 6;
        grown[kLast] = high;
        std::memcpy(bytes(grown), encoded, length);
        setBlock(grown);
        return;
    }
    uint32_t* held = block();
    if (id > held[kLast]) {
        const uint32_t delta = id - held[kLast];
        reserveBytes(encodedLength(delta));
        held = block();
        held[kUsed] += encode(delta, bytes(held) + held[kUsed]);
        held[kLast] = id;
        ++held[kCount];
        return;
    }
    // Inside the list: the distance of the first id above splits in two.
    const uint8_t* start = bytes(held);
    const uint8_t* at = start;
    uint32_t previous = 0;
    for (;;) {
        const uint8_t* here = at;
        const uint32_t value = previous + decode(at);
        if (value == id) return;
        if (value > id) {
            const uint32_t offset = uint32_t(here - start);
            const uint32_t oldLength = uint32_t(at - here);
            uint8_t encoded[10];
            uint32_t length = encode(id - previous, encoded);
            length += encode(value - id, encoded + length);
            reserveBytes(length - oldLength);
            held = block();
            uint8_t* data = bytes(held);
            std::memmove(data + offset + length, data + offset + oldLength, held[kUsed] - offset - oldLength);
            std::memcpy(data + offset, encoded, length);
            held[kUsed] += length - oldLength;
            ++held[kCount];
            return;
        }
        previous = value;
    }
}

void SortedIds::erase(uint32_t id)
{
    if (!onHeap()) {
        if (m_words[1] == kOne && m_words[0] == id) m_words[1] = kEmpty;
        return;
    }
    uint32_t* held = block();
    const uint32_t count = held[kCount];
    uint8_t* data = bytes(held);
    const uint8_t* at = data;
    uint32_t previous = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* here = at;
        const uint32_t value = previous + decode(at);
        if (value > id) return;
        if (value < id) {
            previous = value;
            continue;
        }
        if (count == 2) {
            // One id left: it goes back into the object.
            const uint32_t other = i == 0 ? value + decode(at) : previous;
            setOne(other);
            return;
        }
        const uint32_t offset = uint32_t(here - data);
        if (i + 1 == count) {
            held[kUsed] = offset;
            held[kLast] = previous;
        } else {
            // The next id's distance now runs from the id before this one.
            const uint32_t merged = value - previous + decode(at);
            const uint32_t oldLength = uint32_t(at - here);
            uint8_t encoded[5];
            const uint32_t length = encode(merged, encoded);
            std::memcpy(data + offset, encoded, length);
            std::memmove(data + offset + length, data + offset + oldLength, held[kUsed] - offset - oldLength);
            held[kUsed] -= oldLength - length;
        }
        held[kCount] = count - 1;
        return;
    }
}

void SortedIds::shrinkToFit()
{
    if (!onHeap()) return;
    uint32_t* held = block();
    if (held[kRoom] == held[kUsed]) return;
    uint32_t* fitted = newBlock(held[kUsed]);
    std::copy(held, held + kHeader, fitted);
    fitted[kRoom] = held[kUsed];
    std::memcpy(bytes(fitted), bytes(held), held[kUsed]);
    delete[] held;
    setBlock(fitted);
}

// ---- FreePositionList -------------------------------------------------------------

void FreePositionList::grow(uint32_t position)
{
    if (m_member.size() > position) return;
    const size_t size = size_t(position) + 1;
    growTo(m_member, position);
    growTo(m_previous, position);
    growTo(m_next, position);
    m_member.resize(size, 0);
    m_previous.resize(size, kNone);
    m_next.resize(size, kNone);
}

void FreePositionList::push(uint32_t position)
{
    if (contains(position)) return;
    grow(position);
    m_member[position] = 1;
    m_previous[position] = m_last;
    m_next[position] = kNone;
    if (m_last != kNone) m_next[m_last] = position;
    m_last = position;
    ++m_count;
}

uint32_t FreePositionList::pop()
{
    const uint32_t position = m_last;
    erase(position);
    return position;
}

void FreePositionList::erase(uint32_t position)
{
    if (!contains(position)) return;
    const uint32_t before = m_previous[position], after = m_next[position];
    if (before != kNone) m_next[before] = after;
    if (after != kNone) m_previous[after] = before;
    else m_last = before;
    m_member[position] = 0;
    m_previous[position] = m_next[position] = kNone;
    --m_count;
}

void FreePositionList::clear()
{
    m_previous.clear();
    m_next.clear();
    m_member.clear();
    m_last = kNone;
    m_count = 0;
}

std::vector<uint32_t> FreePositionList::inOrder() const
{
    std::vector<uint32_t> order;
    order.reserve(m_count);
    for (uint32_t p = m_last; p != kNone; p = m_previous[p]) order.push_back(p);
    std::reverse(order.begin(), order.end());
    return order;
}

// ---- UpperCaseCopies ---------------------------------------------------------------

void UpperCaseCopies::ensureBuilt(const std::vector<String>& values) const
{
    if (built()) return;
    std::lock_guard<std::mutex> building(m_building);
    if (m_built.load(std::memory_order_relaxed)) return;
    // The copies are a cache of the values: making them changes nothing a
    // reader of the table sees but the time its first search takes.
    auto& self = const_cast<UpperCaseCopies&>(*this);
    size_t units = 0;
    for (const String& value : values) units += value.size();
    self.m_units.reserve(units);
    self.m_ranges.reserve(values.size());
    self.m_rangeOf.reserve(values.size());
    for (uint32_t p = 0; p < uint32_t(values.size()); ++p) self.assignBuilt(p, values[p]);
    m_built.store(true, std::memory_order_release);
}

void UpperCaseCopies::ensureBuilt(const std::vector<std::u16string_view>& values) const
{
    if (built()) return;
    std::lock_guard<std::mutex> building(m_building);
    if (m_built.load(std::memory_order_relaxed)) return;
    auto& self = const_cast<UpperCaseCopies&>(*this);
    size_t units = 0;
    for (std::u16string_view value : values) units += value.size();
    self.m_units.reserve(units);
    self.m_ranges.reserve(values.size());
    self.m_rangeOf.reserve(values.size());
    String value;
    for (uint32_t p = 0; p < uint32_t(values.size()); ++p) {
        value.assign(values[p]);
        self.assignBuilt(p, value);
    }
    m_built.store(true, std::memory_order_release);
}

void UpperCaseCopies::assign(uint32_t position, const String& value)
{
    if (m_built.load(std::memory_order_relaxed)) assignBuilt(position, value);
}

void UpperCaseCopies::assignBuilt(uint32_t position, const String& value)
{
    if (position < m_rangeOf.size()) {
        Range& old = m_ranges[m_rangeOf[position]];
        old.position = kDead;
        m_deadUnits += old.length;
        ++m_deadRanges;
    } else {
        growTo(m_rangeOf, position);
        m_rangeOf.resize(size_t(position) + 1, kDead);
    }
    const size_t offset = m_units.size();
    // A quarter more at a time: amortised like doubling, but a buffer of a
    // large collection's texts never holds nearly as much room as texts.
    if (m_units.capacity() < offset + value.size())
        m_units.reserve(offset + value.size() + (offset + value.size()) / 4 + 4096);
    m_units.resize(offset + value.size());
    for (uint32_t i = 0; i < uint32_t(value.size()); ++i) m_units[offset + i] = upperCaseUnit(value, i);
    growTo(m_ranges, m_ranges.size());
    m_rangeOf[position] = uint32_t(m_ranges.size());
    m_ranges.push_back({uint32_t(offset), uint32_t(value.size()), position});
    if (m_deadUnits > m_units.size() / 2 + 4096 || m_deadRanges > m_ranges.size() / 2 + 1024) compact();
}

std::u16string_view UpperCaseCopies::at(uint32_t position) const
{
    if (position >= m_rangeOf.size() || m_rangeOf[position] == kDead) return {};
    const Range& r = m_ranges[m_rangeOf[position]];
    return std::u16string_view(m_units.data() + r.offset, r.length);
}

void UpperCaseCopies::truncate(uint32_t first)
{
    if (!m_built.load(std::memory_order_relaxed) || first >= m_rangeOf.size()) return;
    while (!m_ranges.empty() && m_ranges.back().position != kDead && m_ranges.back().position >= first) {
        m_units.resize(m_ranges.back().offset);
        m_ranges.pop_back();
    }
    m_rangeOf.resize(first);
}

void UpperCaseCopies::collectContaining(const String& text, std::vector<uint32_t>& positions) const
{
    if (text.empty()) return;
    const std::u16string_view all(m_units.data(), m_units.size());
    const std::u16string_view needle(text);
    const size_t ranges = m_ranges.size();
    // The copy a hit lies in is the first whose end is beyond the hit.
    const auto endsAfter = [this](size_t range, size_t at) {
        return size_t(m_ranges[range].offset) + m_ranges[range].length > at;
    };
    size_t range = 0, from = 0;
    for (;;) {
        const size_t hit = findUnits(all, needle, from);
        if (hit == std::u16string_view::npos) return;
        // Copies lie in buffer order. Hits are often many copies apart (a
        // word in one title of fifteen): steps of doubling length pass the
        // copies between, and a halving search finds the one.
        if (range < ranges && !endsAfter(range, hit)) {
            size_t below = range, step = 1;
            while (below + step < ranges && !endsAfter(below + step, hit)) {
                below += step;
                step *= 2;
            }
            // endsAfter is false at `below` and true at `below + step` (or
            // that lies past the last copy).
            size_t above = std::min(below + step, ranges);
            while (above - below > 1) {
                const size_t middle = below + (above - below) / 2;
                if (endsAfter(middle, hit)) above = middle;
                else below = middle;
            }
            range = above;
        }
        if (range == ranges) return;
        const Range& r = m_ranges[range];
        const size_t end = size_t(r.offset) + r.length;
        if (r.position != kDead && hit >= r.offset && hit + needle.size() <= end) {
            // One hit per copy is enough: go on after it.
            positions.push_back(r.position);
            from = end;
            ++range;
        } else {
            // A run across the end of a copy, or inside a dead one.
            from = hit + 1;
        }
    }
}

void UpperCaseCopies::clear()
{
    m_units.clear();
    m_ranges.clear();
    m_rangeOf.clear();
    m_deadUnits = 0;
    m_deadRanges = 0;
    // Cleared, the buffers give their room back too: the copies come again
    // with the next search.
    m_units.shrink_to_fit();
    m_ranges.shrink_to_fit();
    m_rangeOf.shrink_to_fit();
    m_built.store(false, std::memory_order_release);
}

void UpperCaseCopies::shrinkToFit()
{
    if (!m_built.load(std::memory_order_relaxed)) return;
    if (m_deadRanges != 0) compact();
    m_units.shrink_to_fit();
    m_ranges.shrink_to_fit();
    m_rangeOf.shrink_to_fit();
}

size_t UpperCaseCopies::capacityBytes() const
{
    return m_units.capacity() * sizeof(char16_t) + m_ranges.capacity() * sizeof(Range) +
           m_rangeOf.capacity() * sizeof(uint32_t);
}

void UpperCaseCopies::compact()
{
    std::vector<char16_t> units;
    units.reserve(m_units.size() - m_deadUnits + 4096);
    std::vector<Range> ranges;
    ranges.reserve(m_ranges.size() - m_deadRanges + 1024);
    for (const Range& r : m_ranges) {
        if (r.position == kDead) continue;
        m_rangeOf[r.position] = uint32_t(ranges.size());
        ranges.push_back({uint32_t(units.size()), r.length, r.position});
        units.insert(units.end(), m_units.begin() + r.offset, m_units.begin() + r.offset + r.length);
    }
    m_units.swap(units);
    m_ranges.swap(ranges);
    m_deadUnits = 0;
    m_deadRanges = 0;
}

// ---- DatabaseTableIndexedMap ------------------------------------------------------

template <class T, class Compare>
DatabaseTableIndexedMap<T, Compare>::DatabaseTableIndexedMap()
{
    storeAt(0, T());
}

template <class T, class Compare>
DatabaseTableIndexedMap<T, Compare>::~DatabaseTableIndexedMap()
{
    m_lock.closeEvent();
}

template <class T, class Compare>
bool DatabaseTableIndexedMap<T, Compare>::sameValue(const T& a, const T& b)
{
    if constexpr (std::is_same_v<T, float>) return a == b || (std::isnan(a) && std::isnan(b));
    else return a == b;
}

template <class T, class Compare>
uint32_t DatabaseTableIndexedMap<T, Compare>::findPosition(uint32_t id) const
{
    const uint32_t stored = m_positionById.get(id);
    return stored == 0 ? kNoPosition : stored - 1;
}

namespace {
// The order of two borrowed texts as Compare orders the held ones.
template <class Compare>
bool textLess(std::u16string_view a, std::u16string_view b)
{
    if constexpr (std::is_same_v<Compare, lesscasecmp>) return Hcy::GP::compareTextsLocale(a, b, false) == -1;
    else return a < b;
}
} // namespace

template <class T, class Compare>
T DatabaseTableIndexedMap<T, Compare>::copyAt(uint32_t position) const
{
    if constexpr (kText)
        if (m_borrowing) return T(m_views[position]);
    return m_values[position];
}

template <class T, class Compare>
std::u16string_view DatabaseTableIndexedMap<T, Compare>::textAt(uint32_t position) const
    requires kDatabaseText<T>
{
    if constexpr (kDatabaseText<T>) {
        if (m_borrowing) return m_views[position];
        return std::u16string_view(m_values[position]);
    } else {
        (void)position;
        return {};
    }
}

template <class T, class Compare>
bool DatabaseTableIndexedMap<T, Compare>::lessAt(uint32_t a, uint32_t b) const
{
    if constexpr (kText)
        if (m_borrowing) return textLess<Compare>(m_views[a], m_views[b]);
    return Compare()(m_values[a], m_values[b]);
}

template <class T, class Compare>
bool DatabaseTableIndexedMap<T, Compare>::lessThanAt(const T& value, uint32_t position) const
{
    if constexpr (kText)
        if (m_borrowing) return textLess<Compare>(std::u16string_view(value), m_views[position]);
    return Compare()(value, m_values[position]);
}

template <class T, class Compare>
bool DatabaseTableIndexedMap<T, Compare>::lessAtThan(uint32_t position, const T& value) const
{
    if constexpr (kText)
        if (m_borrowing) return textLess<Compare>(m_views[position], std::u16string_view(value));
    return Compare()(m_values[position], value);
}

template <class T, class Compare>
int32_t DatabaseTableIndexedMap<T, Compare>::compareAt(uint32_t a, uint32_t b) const
{
    if constexpr (kText) {
        if (m_borrowing) {
            if constexpr (std::is_same_v<Compare, lesscasecmp>) {
                const int32_t c = Hcy::GP::compareTextsLocale(m_views[a], m_views[b], false);
                return c < 0 ? -1 : c == 0 ? 0 : 1;
            } else {
                return textLess<Compare>(m_views[a], m_views[b]) ? -1 : textLess<Compare>(m_views[b], m_views[a]);
            }
        }
    }
    return compareValues(m_values[a], m_values[b]);
}

template <class T, class Compare>
bool DatabaseTableIndexedMap<T, Compare>::sameAt(uint32_t position, const T& value) const
{
    if constexpr (kText)
        if (m_borrowing) return m_views[position] == std::u16string_view(value);
    return sameValue(m_values[position], value);
}

template <class T, class Compare>
std::u16string_view DatabaseTableIndexedMap<T, Compare>::keepCopy(const T& value)
{
    if constexpr (kText) {
        if (value.empty()) return {};
        m_keptCopies.push_back(value);
        return std::u16string_view(m_keptCopies.back());
    } else {
        (void)value;
        return {};
    }
}

template <class T, class Compare>
void DatabaseTableIndexedMap<T, Compare>::putValue(uint32_t position, const T& value,
                                                   const Lent* lent)
{
    if constexpr (kText) {
        if (m_borrowing) {
            // The reference first: the view is of the text it keeps.
            if (lent && !lent->holder.get().empty()) {
                if (m_holders.size() <= position) {
                    growTo(m_holders, position);
                    m_holders.resize(size_t(position) + 1);
                }
                m_holders[position] = lent->holder;
            } else if (position < m_holders.size()) {
                m_holders[position] = PooledText();
            }
            const std::u16string_view view = lent ? lent->text : keepCopy(value);
            if (position < m_views.size()) {
                m_views[position] = view;
            } else {
                growTo(m_views, position);
                m_views.push_back(view);
            }
            return;
        }
    }
    (void)lent;
    if (position < m_values.size()) {
        m_values[position] = value;
    } else {
        growTo(m_values, position);
        m_values.push_back(value);
    }
}

template <class T, class Compare>
void DatabaseTableIndexedMap<T, Compare>::borrowTexts()
    requires kDatabaseText<T>
{
    if constexpr (kDatabaseText<T>) {
        TableLock::WriteSection write(m_lock);
        if (!write.held() || m_borrowing) return;
        std::vector<std::u16string_view> views;
        views.reserve(m_values.size());
        for (const T& value : m_values) views.push_back(keepCopy(value));
        m_views.swap(views);
        std::vector<T>().swap(m_values);
        m_borrowing = true;
    }
}

template <class T, class Compare>
void DatabaseTableIndexedMap<T, Compare>::setBorrowed(uint32_t id, std::u16string_view text)
    requires kDatabaseText<T>
{
    if constexpr (kDatabaseText<T>) {
        const T value(text);
        const Lent lent{text, PooledText()};
        TableLock::WriteSection write(m_lock);
        if (!write.held()) return;
        setLocked(id, value, m_borrowing ? &lent : nullptr);
    }
}

template <class T, class Compare>
void DatabaseTableIndexedMap<T, Compare>::setHeld(uint32_t id, const PooledText& text)
    requires kDatabaseText<T>
{
    if constexpr (kDatabaseText<T>) {
        const Lent lent{std::u16string_view(text.get()), text};
        TableLock::WriteSection write(m_lock);
        if (!write.held()) return;
        setLocked(id, text.get(), m_borrowing ? &lent : nullptr);
    }
}

namespace {
size_t exactHash(std::u16string_view text) { return std::hash<std::u16string_view>()(text); }
} // namespace

template <class T, class Compare>
uint32_t DatabaseTableIndexedMap<T, Compare>::lookUp(const T& value) const
{
    if constexpr (kText) {
        const uint32_t exact = findExact(value, exactHash(value));
        if (exact != kNoPosition) return exact;
    }
    const auto found = std::lower_bound(m_order.begin(), m_order.end(), Probe{&value}, m_less);
    return found == m_order.end() || lessThanAt(value, *found) ? kNoPosition : *found;
}

template <class T, class Compare>
typename DatabaseTableIndexedMap<T, Compare>::OrderIterator
DatabaseTableIndexedMap<T, Compare>::orderPlaceOf(uint32_t position) const
{
    // Held values are distinct under Compare: the first place not below the
    // position's value is the position's own.
    const auto found = std::lower_bound(m_order.begin(), m_order.end(), position, m_less);
    if (found != m_order.end() && *found == position) return found;
    return std::find(m_order.begin(), m_order.end(), position);
}

template <class T, class Compare>
uint32_t DatabaseTableIndexedMap<T, Compare>::findExact(const T& value, size_t hash) const
    requires kDatabaseText<T>
{
    if constexpr (kDatabaseText<T>) {
        const std::vector<uint64_t>& slots = m_exact.slots;
        if (slots.empty()) return kNoPosition;
        const size_t mask = slots.size() - 1;
        const uint64_t tag = uint64_t(uint32_t(hash >> 32)) << 32;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const uint64_t slot = slots[i];
            if (slot == 0) return kNoPosition;
            if ((slot & 0xFFFFFFFF00000000ull) != tag) continue;
            const uint32_t position = uint32_t(slot) - 1;
            if (position < heldCount() && textAt(position) == std::u16string_view(value)) return position;
        }
    } else {
        return kNoPosition;
    }
}

template <class T, class Compare>
void DatabaseTableIndexedMap<T, Compare>::addExact(uint32_t position, size_t hash)
    requires kDatabaseText<T>
{
    if constexpr (kDatabaseText<T>) {
        std::vector<uint64_t>& slots = m_exact.slots;
        const auto put = [&slots](uint32_t at, size_t h) {
            const size_t mask = slots.size() - 1;
            size_t i = h & mask;
            while (slots[i] != 0) i = (i + 1) & mask;
            slots[i] = (uint64_t(uint32_t(h >> 32)) << 32) | (uint64_t(at) + 1);
        };
        // At most half full, so that a search for a missing text ends soon.
        // Growing rebuilds from the values as they stand, which also drops the
        // slots of positions that took another value. The rebuilt table is
        // the smallest power of two that is half full at most: at 100,000
        // values twice the room (4 MB a table, for the titles and the paths
        // each) was only ever a quarter used.
        if ((m_exact.filled + 1) * 2 > slots.size()) {
            size_t size = 1024;
            const uint32_t held = uint32_t(heldCount());
            while (size < (size_t(held) + 1) * 2) size *= 2;
            slots.assign(size, 0);
            m_exact.filled = 0;
            for (uint32_t p = 0; p < held; ++p) {
                if (p == position) continue;
                put(p, exactHash(textAt(p)));
                ++m_exact.filled;
            }
        }
        put(position, hash);
        ++m_exact.filled;
    }
}

template <class T, class Compare>
void DatabaseTableIndexedMap<T, Compare>::storeAt(uint32_t position, const T& value, const OrderIterator* place,
                                                  const Lent* lent)
{
    // The ordered index compares through the values, so a position leaves it
    // before its value changes and enters it again afterwards.
    if (position < heldCount()) {
        const OrderIterator held = orderPlaceOf(position);
        if (held != m_order.end()) m_order.erase(held);
        // The erased node may have been the place: not used then.
        place = nullptr;
    }
    putValue(position, value, lent);
    if constexpr (kText) {
        m_upper.assign(position, value);
        addExact(position, exactHash(value));
    }
    if (place)
        m_order.insert(*place, position);
    else
        m_order.insert(std::upper_bound(m_order.begin(), m_order.end(), position, m_less), position);
}

template <class T, class Compare>
uint32_t DatabaseTableIndexedMap<T, Compare>::insertValue(const T& value, const OrderIterator* place,
                                                          const Lent* lent)
{
    const uint32_t position = m_free.empty() ? uint32_t(heldCount()) : m_free.pop();
    storeAt(position, value, place, lent);
    m_changed.store(true, std::memory_order_release);
    return position;
}

template <class T, class Compare>
void DatabaseTableIndexedMap<T, Compare>::removeIdLocked(uint32_t id)
{
    const uint32_t position = findPosition(id);
    if (position == kNoPosition) return;
    SortedIds& ids = m_idsByPosition[position];
    if (ids.size() == 1 && position != 0) m_free.push(position);
    ids.erase(id);
    m_positionById.set(id, 0);
    m_changed.store(true, std::memory_order_release);
}

template <class T, class Compare>
class DatabaseTableIndexedMap<T, Compare>::SettledRead {
public:
    explicit SettledRead(const DatabaseTableIndexedMap& table) : m_lock(table.m_lock)
    {
        // A value deferred between the settling and the lock (the owner
        // storing on) is settled on the next round.
        for (;;) {
            table.settle();
            m_lock.lockRead();
            if (table.m_deferred.empty()) return;
            m_lock.unlockRead();
        }
    }
    ~SettledRead() { m_lock.unlockRead(); }
    SettledRead(const SettledRead&) = delete;
    SettledRead& operator=(const SettledRead&) = delete;

private:
    TableLock& m_lock;
};

template <class T, class Compare>
void DatabaseTableIndexedMap<T, Compare>::settle() const
{
    if (m_deferredCount.load(std::memory_order_acquire) == 0) return;
    TableLock::WriteSection write(m_lock);
    if (write.held()) const_cast<DatabaseTableIndexedMap*>(this)->settleLocked();
}

template <class T, class Compare>
int32_t DatabaseTableIndexedMap<T, Compare>::compareValues(const T& a, const T& b)
{
    if constexpr (std::is_same_v<Compare, lesscasecmp>) {
        const int32_t c = Hcy::GP::compareStringsLocale(a.c_str(), b.c_str(), false);
        return c < 0 ? -1 : c == 0 ? 0 : 1;
    } else {
        return Compare()(a, b) ? -1 : Compare()(b, a) ? 1 : 0;
    }
}

template <class T, class Compare>
bool DatabaseTableIndexedMap<T, Compare>::sortByCollationKeys(std::vector<uint32_t>& positions, bool& equal) const
{
    if constexpr (std::is_same_v<Compare, lesscasecmp>) {
        // Each text's collation key made once, then compared as bytes: a
        // sort compares every value some twenty times.
        std::string keys;
        std::vector<std::pair<size_t, uint32_t>> keyed;
        keyed.reserve(positions.size());
        for (uint32_t position : positions) {
            const size_t offset = keys.size();
            const bool made = m_borrowing ? Hcy::GP::appendCollationKeyOfText(m_views[position], false, keys)
                                          : Hcy::GP::appendCollationKeyLocale(m_values[position].c_str(), false, keys);
            if (!made) return false;
            keyed.emplace_back(offset, position);
        }
        const char* const base = keys.data();
        std::sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
            const int c = std::strcmp(base + a.first, base + b.first);
            if (c != 0) return c < 0;
            equal = true;
            return a.second < b.second;
        });
        for (size_t i = 0; i < keyed.size(); ++i) positions[i] = keyed[i].second;
        return true;
    } else {
        (void)positions;
        (void)equal;
        return false;
    }
}

template <class T, class Compare>
void DatabaseTableIndexedMap<T, Compare>::settleLocked()
{
    if constexpr (kText) {
        if (m_deferred.empty()) return;
        const size_t count = m_deferred.size();
        // A few values among many held find their places faster one by one;
        // a collation that cannot even tell a text equal to itself (none to
        // be had) is left to the one-by-one rules as well.
        const uint32_t sample = m_deferred.front();
        if (m_order.size() > 4 * count || compareAt(sample, sample) != 0) {
            replayDeferredLocked();
            return;
        }
        // Equal values under Compare sort next to each other, and a correct
        // sort compares every two neighbours: a comparison that found two
        // equal is all it takes to know that two deferred values are one.
        std::vector<uint32_t> sorted(m_deferred);
        bool equal = false;
        if (!sortByCollationKeys(sorted, equal)) {
            std::sort(sorted.begin(), sorted.end(), [&](uint32_t a, uint32_t b) {
                const int32_t c = compareAt(a, b);
                if (c != 0) return c < 0;
                equal = true;
                return a < b;
            });
        }
        if (equal) {
            replayDeferredLocked();
            return;
        }
        // One walk through the index beside the sorted values: each value's
        // place, and every position's rank in the order they make together.
        std::vector<uint32_t> ranks(heldCount());
        uint32_t next = 0;
        auto held = m_order.begin();
        for (uint32_t position : sorted) {
            for (; held != m_order.end(); ++held) {
                const int32_t c = compareAt(*held, position);
                if (c > 0) break;
                if (c == 0) {
                    replayDeferredLocked();
                    return;
                }
                ranks[*held] = next++;
            }
            ranks[position] = next++;
        }
        for (; held != m_order.end(); ++held) ranks[*held] = next++;
        // Every position's rank is its place in the merged order.
        std::vector<uint32_t> merged(m_order.size() + count);
        for (uint32_t position : m_order) merged[ranks[position]] = position;
        for (uint32_t position : sorted) merged[ranks[position]] = position;
        m_order.swap(merged);
        m_deferred.clear();
        m_deferredCount.store(0, std::memory_order_release);
    }
}

template <class T, class Compare>
void DatabaseTableIndexedMap<T, Compare>::replayDeferredLocked()
{
    if constexpr (kText) {
        // The deferred positions are the last ones, and only entries without
        // a value before joined them: taken out, the table is as it was
        // before they came, and storing them again in the order their
        // positions were handed out gives what storing them one by one gave.
        const uint32_t first = m_deferred.front();
        struct Taken {
            T value;
            SortedIds ids;
            Lent lent;
        };
        std::vector<Taken> taken;
        taken.reserve(m_deferred.size());
        for (uint32_t position : m_deferred) {
            SortedIds ids;
            if (position < m_idsByPosition.size()) std::swap(ids, m_idsByPosition[position]);
            for (uint32_t id : ids) m_positionById.set(id, 0);
            if (m_borrowing) {
                PooledText holder;
                if (position < m_holders.size()) holder = std::move(m_holders[position]);
                taken.push_back({T(m_views[position]), std::move(ids), {m_views[position], std::move(holder)}});
            } else {
                taken.push_back({std::move(m_values[position]), std::move(ids), {}});
            }
        }
        m_deferred.clear();
        m_deferredCount.store(0, std::memory_order_release);
        if (m_borrowing) {
            m_views.resize(first);
            if (m_holders.size() > first) m_holders.resize(first);
        } else {
            m_values.resize(first);
        }
        if (m_idsByPosition.size() > first) m_idsByPosition.resize(first);
        m_upper.truncate(first);
        m_exact = ExactPositions();
        if (heldCount() != 0) addExact(uint32_t(heldCount() - 1), exactHash(textAt(uint32_t(heldCount() - 1))));
        const bool bulk = m_bulk;
        m_bulk = false;
        for (const Taken& t : taken)
            for (uint32_t id : t.ids) setLocked(id, t.value, m_borrowing ? &t.lent : nullptr);
        m_bulk = bulk;
    }
}

template <class T, class Compare>
void DatabaseTableIndexedMap<T, Compare>::beginBulk()
{
    TableLock::WriteSection write(m_lock);
    if (write.held()) m_bulk = true;
}

template <class T, class Compare>
void DatabaseTableIndexedMap<T, Compare>::endBulk()
{
    TableLock::WriteSection write(m_lock);
    if (!write.held()) return;
    settleLocked();
    m_bulk = false;
    // A bulk load is the collection's read: what it built is what the
    // table holds from now on, so its spare room goes.
    if constexpr (kText) m_upper.shrinkToFit();
    for (SortedIds& ids : m_idsByPosition) ids.shrinkToFit();
    m_idsByPosition.shrink_to_fit();
    m_values.shrink_to_fit();
    m_views.shrink_to_fit();
    m_holders.shrink_to_fit();
    m_order.shrink_to_fit();
    m_positionById.shrinkToFit();
    // Settled: the list of positions to order is empty for good.
    if (m_deferred.empty()) std::vector<uint32_t>().swap(m_deferred);
}

template <class T, class Compare>
void DatabaseTableIndexedMap<T, Compare>::set(uint32_t id, const T& value)
{
    TableLock::WriteSection write(m_lock);
    if (!write.held()) return;
    setLocked(id, value);
}

template <class T, class Compare>
void DatabaseTableIndexedMap<T, Compare>::setLocked(uint32_t id, const T& value, const Lent* lent)
{
    // An entry with a value may hold a deferred one, which may yet turn out
    // to be another's spelling: settled first.
    if (!m_deferred.empty() && findPosition(id) != kNoPosition) settleLocked();
    const uint32_t current = findPosition(id);
    if (current != kNoPosition && sameAt(current, value)) return;
    removeIdLocked(id);

    uint32_t position = kNoPosition;
    [[maybe_unused]] size_t hash = 0;
    if constexpr (kText) {
        hash = exactHash(value);
        position = findExact(value, hash);
    }
    if (position != kNoPosition) {
        m_free.erase(position);
    } else if (kText && m_bulk && current == kNoPosition && m_free.empty()) {
        // The new position insertValue would hand out; the order later.
        position = uint32_t(heldCount());
        putValue(position, value, lent);
        if constexpr (kText) {
            m_upper.assign(position, value);
            addExact(position, hash);
        }
        growTo(m_deferred, m_deferred.size());
        m_deferred.push_back(position);
        m_deferredCount.store(uint32_t(m_deferred.size()), std::memory_order_release);
        m_changed.store(true, std::memory_order_release);
    } else {
        settleLocked();
        // One search serves both: the value's place, where a new value goes
        // in.
        const OrderIterator place = std::lower_bound(m_order.begin(), m_order.end(), Probe{&value}, m_less);
        if (place != m_order.end() && !lessThanAt(value, *place)) {
            position = *place;
            m_free.erase(position);
        } else {
            position = insertValue(value, &place, lent);
        }
    }

    growTo(m_idsByPosition, position);
    if (m_idsByPosition.size() < size_t(position) + 1) m_idsByPosition.resize(size_t(position) + 1);
    m_idsByPosition[position].insert(id);
    m_positionById.set(id, position + 1);
}

template <class T, class Compare>
T DatabaseTableIndexedMap<T, Compare>::get(uint32_t id) const
{
    SettledRead read(*this);
    const uint32_t position = findPosition(id);
    if (position != kNoPosition) return copyAt(position);
    if (heldCount() != 0) return copyAt(0);
    return T();
}

template <class T, class Compare>
bool DatabaseTableIndexedMap<T, Compare>::contains(uint32_t id) const
{
    TableLock::ReadSection read(m_lock);
    return findPosition(id) != kNoPosition;
}

template <class T, class Compare>
void DatabaseTableIndexedMap<T, Compare>::remove(uint32_t id)
{
    TableLock::WriteSection write(m_lock);
    if (!write.held()) return;
    settleLocked();
    removeIdLocked(id);
}

template <class T, class Compare>
void DatabaseTableIndexedMap<T, Compare>::clear()
{
    TableLock::WriteSection write(m_lock);
    if (!write.held()) return;
    m_free.clear();
    m_positionById.clear();
    m_idsByPosition.clear();
    m_order.clear();
    m_values.clear();
    m_views.clear();
    m_holders.clear();
    m_keptCopies.clear();
    m_deferred.clear();
    m_deferredCount.store(0, std::memory_order_release);
    if constexpr (kText) {
        m_upper.clear();
        m_exact = ExactPositions();
    }
    m_changed.store(true, std::memory_order_release);
}

template <class T, class Compare>
int32_t DatabaseTableIndexedMap<T, Compare>::countValues() const
{
    SettledRead read(*this);
    return int32_t(heldCount() - m_free.size());
}


template <class T, class Compare>
void DatabaseTableIndexedMap<T, Compare>::collectValueCounts(std::map<String, int32_t>& counts) const
    requires kDatabaseText<T>
{
    if constexpr (kDatabaseText<T>) {
        SettledRead read(*this);
        for (size_t p = 0; p < m_idsByPosition.size(); ++p)
            if (!m_idsByPosition[p].empty()) counts.emplace(copyAt(uint32_t(p)), int32_t(m_idsByPosition[p].size()));
    }
}

template <class T, class Compare>
void DatabaseTableIndexedMap<T, Compare>::collectIdsWithValue(const T& value, std::vector<uint32_t>& ids) const
    requires kDatabaseText<T>
{
    if constexpr (kDatabaseText<T>) {
        SettledRead read(*this);
        const uint32_t position = lookUp(value);
        if (position == kNoPosition || position >= m_idsByPosition.size()) return;
        const SortedIds& held = m_idsByPosition[position];
        held.appendTo(ids);
    }
}

template <class T, class Compare>
void DatabaseTableIndexedMap<T, Compare>::collectIds(IdBitSet& ids) const
{
    TableLock::ReadSection read(m_lock);
    ids.reserveIds(uint32_t(m_positionById.size()));
    for (uint32_t id = 0; id < uint32_t(m_positionById.size()); ++id)
        if (m_positionById.get(id) != 0) ids.insert(id);
}

template <class T, class Compare>
template <class Add>
void DatabaseTableIndexedMap<T, Compare>::searchTextWith(const String& text, int32_t op, Add&& add) const
    requires kDatabaseText<T>
{
    const size_t positions = std::min(m_idsByPosition.size(), heldCount());
    const auto at = [&](uint32_t position) -> const SortedIds& {
        static const SortedIds none{};
        return position < positions ? m_idsByPosition[position] : none;
    };
    // Equality under Compare is one ordered look-up where Compare is the
    // collation the condition asks for.
    if (op == SearchExpression::OpEqual && std::is_same_v<Compare, lesscasecmp>) {
        add(at(lookUp(text)));
        return;
    }
    // The empty value is looked up, never assumed at position 0: after a
    // clear, position 0 holds whatever value was stored first.
    if (text.empty() && (op == SearchExpression::OpContains || op == SearchExpression::OpNotEqual)) {
        const uint32_t emptyAt = lookUp(String());
        if (op == SearchExpression::OpContains) {
            add(at(emptyAt));
            return;
        }
        for (size_t p = 0; p < positions; ++p)
            if (p != emptyAt) add(m_idsByPosition[p]);
        return;
    }
    if (op < SearchExpression::OpEqual || op > SearchExpression::OpContains || op == SearchExpression::OpNear) return;
    if (m_borrowing) m_upper.ensureBuilt(m_views);
    else m_upper.ensureBuilt(m_values);
    // Every distinct value once, in position order: the result is a set,
    // so the order of the visit does not show, and the vectors are walked
    // faster than the ordered index.
    if (op == SearchExpression::OpContains || op == SearchExpression::OpNotEqual) {
        // One scan of all the copies gives the values it hit; for "<>" the
        // values it missed are the rest. The buffers are kept per thread:
        // a search of every field runs this for thirteen tables.
        thread_local std::vector<uint32_t> found;
        found.clear();
        m_upper.collectContaining(text, found);
        if (op == SearchExpression::OpNotEqual) {
            thread_local std::vector<uint8_t> hit;
            hit.assign(positions, 0);
            for (uint32_t p : found)
                if (p < positions) hit[p] = 1;
            found.clear();
            for (size_t p = 0; p < positions; ++p)
                if (!hit[p]) found.push_back(uint32_t(p));
        } else {
            // A position without an id vector holds no ids.
            found.erase(std::remove_if(found.begin(), found.end(), [&](uint32_t p) { return p >= positions; }),
                        found.end());
        }
        // Each value's ids are two cache misses (the id vector, then its
        // ids): fetched a few values ahead, so that many overlap.
        constexpr size_t kVectorAhead = 16, kIdsAhead = 8;
        for (size_t i = 0; i < found.size(); ++i) {
            if (i + kVectorAhead < found.size()) __builtin_prefetch(&m_idsByPosition[found[i + kVectorAhead]]);
            if (i + kIdsAhead < found.size()) {
                const SortedIds& ahead = m_idsByPosition[found[i + kIdsAhead]];
                if (!ahead.empty()) __builtin_prefetch(ahead.storage());
            }
            add(m_idsByPosition[found[i]]);
        }
        return;
    }
    for (size_t p = 0; p < positions; ++p) {
        if (m_idsByPosition[p].empty()) continue;
        const bool holds = m_borrowing ? searchTextHolds(copyAt(uint32_t(p)), m_upper.at(uint32_t(p)), text, op)
                                       : searchTextHolds(m_values[p], m_upper.at(uint32_t(p)), text, op);
        if (holds) add(m_idsByPosition[p]);
    }
}

template <class T, class Compare>
size_t DatabaseTableIndexedMap<T, Compare>::upperCaseCopyBytes() const
    requires kDatabaseText<T>
{
    if constexpr (kDatabaseText<T>) {
        TableLock::ReadSection read(m_lock);
        return m_upper.capacityBytes();
    }
    return 0;
}

template <class T, class Compare>
void DatabaseTableIndexedMap<T, Compare>::searchText(const String& text, int32_t op, std::set<uint32_t>& ids) const
    requires kDatabaseText<T>
{
    if constexpr (kDatabaseText<T>) {
        SettledRead read(*this);
        MatchedIds matched(ids);
        searchTextWith(text, op, [&](const SortedIds& found) { matched.add(found); });
        matched.flush();
    }
}

template <class T, class Compare>
void DatabaseTableIndexedMap<T, Compare>::searchText(const String& text, int32_t op, IdBitSet& ids) const
    requires kDatabaseText<T>
{
    if constexpr (kDatabaseText<T>) {
        SettledRead read(*this);
        ids.reserveIds(uint32_t(m_positionById.size()));
        searchTextWith(text, op, [&](const SortedIds& found) {
            for (uint32_t id : found) ids.insert(id);
        });
    }
}

template <class T, class Compare>
template <class Add>
void DatabaseTableIndexedMap<T, Compare>::searchNumberWith(float number, int32_t op, Add&& add) const
    requires kDatabaseNumber<T>
{
    const size_t positions = std::min(m_idsByPosition.size(), m_values.size());
    if (op == SearchExpression::OpEqual) {
        // One look-up: only a value equal to the number as a float can
        // match, and for an integer table that needs a whole number.
        if (std::isnan(number)) return;
        uint32_t position;
        if constexpr (std::is_same_v<T, int32_t>) {
            if (number != std::trunc(number) || number < -2147483648.0f || number >= 2147483648.0f) return;
            position = lookUp(int32_t(number));
        } else {
            position = lookUp(number);
        }
        if (position < positions) add(m_idsByPosition[position]);
        return;
    }
    for (size_t p = 0; p < positions; ++p)
        if (!m_idsByPosition[p].empty() && searchNumberHolds(float(m_values[p]), number, op))
            add(m_idsByPosition[p]);
}

template <class T, class Compare>
void DatabaseTableIndexedMap<T, Compare>::searchNumber(float number, int32_t op, std::set<uint32_t>& ids) const
    requires kDatabaseNumber<T>
{
    if constexpr (kDatabaseNumber<T>) {
        TableLock::ReadSection read(m_lock);
        MatchedIds matched(ids);
        searchNumberWith(number, op, [&](const SortedIds& found) { matched.add(found); });
        matched.flush();
    }
}

template <class T, class Compare>
void DatabaseTableIndexedMap<T, Compare>::searchNumber(float number, int32_t op, IdBitSet& ids) const
    requires kDatabaseNumber<T>
{
    if constexpr (kDatabaseNumber<T>) {
        TableLock::ReadSection read(m_lock);
        ids.reserveIds(uint32_t(m_positionById.size()));
        searchNumberWith(number, op, [&](const SortedIds& found) {
            for (uint32_t id : found) ids.insert(id);
        });
    }
}

template <class T, class Compare>
void DatabaseTableIndexedMap<T, Compare>::sortPositions(const std::vector<uint32_t>& listIds,
                                                        std::vector<uint32_t>& positions, bool ascending) const
    requires kDatabaseSortable<T>
{
    if constexpr (kDatabaseSortable<T>) {
        // Each row's key is the rank of its entry's value in Compare order: the
        // table's own order is walked once, and no value is compared here.
        constexpr uint64_t kNoValue = uint64_t(1) << 32;
        std::vector<std::pair<uint64_t, uint32_t>> keyed;
        keyed.reserve(positions.size());
        {
            SettledRead read(*this);
            std::vector<uint32_t> rank(heldCount());
            uint32_t next = 0;
            for (uint32_t position : m_order) rank[position] = next++;
            for (uint32_t row : positions) {
                const uint32_t position = row < listIds.size() ? findPosition(listIds[row]) : kNoPosition;
                keyed.emplace_back(position == kNoPosition ? kNoValue : rank[position], row);
            }
        }
        std::sort(keyed.begin(), keyed.end());
        if (!ascending) std::reverse(keyed.begin(), keyed.end());
        for (size_t i = 0; i < keyed.size(); ++i) positions[i] = keyed[i].second;
    }
}

template <class T, class Compare>
uint32_t DatabaseTableIndexedMap<T, Compare>::positionOf(uint32_t id) const
{
    SettledRead read(*this);
    return findPosition(id);
}

template <class T, class Compare>
T DatabaseTableIndexedMap<T, Compare>::valueAt(uint32_t position) const
{
    SettledRead read(*this);
    return position < heldCount() ? copyAt(position) : T();
}

template <class T, class Compare>
uint32_t DatabaseTableIndexedMap<T, Compare>::valuesHeld() const
{
    SettledRead read(*this);
    return uint32_t(heldCount());
}

template <class T, class Compare>
std::vector<uint32_t> DatabaseTableIndexedMap<T, Compare>::freePositions() const
{
    SettledRead read(*this);
    return m_free.inOrder();
}

template class DatabaseTable<EContentEntryTypes>;
template class DatabaseTable<Hcy::GP::FileName>;
template class DatabaseTable<std::vector<ContentEntryTrackCue>>;
// Each constrained member's body is wrapped in `if constexpr` on its own
// constraint: clang (Debian's 14) instantiates every member of a class
// instantiated here, constraints failing or not, so each body must compile
// for every T; gcc instantiates only those whose constraints hold.
template class DatabaseTableIndexedMap<String>;
template class DatabaseTableIndexedMap<String, lesscasecmp>;
template class DatabaseTableIndexedMap<int32_t>;
template class DatabaseTableIndexedMap<float>;
template class DatabaseTableIndexedMap<bool>;
template class DatabaseTableIndexedMap<boost::posix_time::ptime>;
