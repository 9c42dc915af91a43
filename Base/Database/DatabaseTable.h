#pragma once
// The attribute tables of a collection: one table per indexed attribute,
// keyed by entry id (the entry's location id, handed out densely from 1 by
// the location registry). A table answers an entry's value, whether an entry
// has one, the distinct values with their counts, the entries matching a
// search condition, and the order of a list's rows by the attribute.
//
// DatabaseTable keeps one value per id in a vector indexed by the id.
// DatabaseTableIndexedMap is an inverted index: each distinct value (under
// the table's Compare) is stored once at a stable position; each position
// has the ordered set of ids holding that value. Searches and sorts work on
// the distinct values (one artist for all their tracks), not on the entries.
//
// Each table carries its own TableLock: reads take the read side, changes
// the write side, and no operation calls out of the table while holding it,
// so searches and sorts on query threads run beside indexing on the owner's
// thread. Containers the caller passes in are filled under the read lock and
// must not be shared with another thread during the call.
//
// The instances are compiled once, in DatabaseTable.cpp (the date-time
// tables: DatabaseTableTime.h):
//   DatabaseTable of EContentEntryTypes, Hcy::GP::FileName and cue vectors;
//   DatabaseTableIndexedMap of Hcy::GP::String (natural order and
//   lesscasecmp), int32_t, float and bool.

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Base/Database/ContentEntryTrackCue.h"
#include "Base/Database/IdBitSet.h"
#include "Base/Database/PositionsById.h"
#include "libs/gp/TableLock.h"
#include "libs/gp/FileName.h"
#include "libs/gp/String.h"

enum EContentEntryTypes : int32_t;

// The order of the text tables: the user's locale collation with case
// ignored (compareStringsLocale). Accents and other marks still tell values
// apart; ABBA, Abba and abba are one value.
struct lesscasecmp {
    bool operator()(const Hcy::GP::String& a, const Hcy::GP::String& b) const
    {
        return Hcy::GP::compareStringsLocale(a.c_str(), b.c_str(), false) == -1;
    }
};

// The natural order of a value type. Floats order a NaN after every number
// and equal to another NaN: with the bare less-than a NaN would count as
// equal to every value and break the ordered index.
template <class T>
struct NaturalLess {
    bool operator()(const T& a, const T& b) const { return a < b; }
};
template <>
struct NaturalLess<float> {
    bool operator()(float a, float b) const
    {
        if (std::isnan(a)) return false;
        if (std::isnan(b)) return true;
        return a < b;
    }
};

template <class T>
class DatabaseTableBase {
public:
    // Makes `value` the id's value.
    virtual void set(uint32_t id, const T& value) = 0;
    // The id's value, copied under the lock (see the tables for unknown ids).
    virtual T get(uint32_t id) const = 0;
    virtual bool contains(uint32_t id) const = 0;
    virtual void remove(uint32_t id) = 0;
    // Empties the table.
    virtual void clear() = 0;

protected:
    // Tables are destroyed through their own class.
    ~DatabaseTableBase() = default;
};

// One value per id, in a vector indexed by the id.
template <class T>
class DatabaseTable : public DatabaseTableBase<T> {
public:
    // One value, the default T, at index 0.
    DatabaseTable();
    ~DatabaseTable();
    DatabaseTable(const DatabaseTable&) = delete;
    DatabaseTable& operator=(const DatabaseTable&) = delete;

    // Grows the vector to the id (doubling up to 8192, then in steps of
    // 8192) with default values.
    void set(uint32_t id, const T& value) override;
    // Beyond the end: element 0; after clear: the default T.
    T get(uint32_t id) const override;
    // The id is below the vector's size.
    bool contains(uint32_t id) const override;
    // Does nothing: the vector keeps every id's slot.
    void remove(uint32_t id) override;
    // Erases every element, element 0 too.
    void clear() override;

    size_t size() const;

private:
    mutable TableLock m_lock;
    std::vector<T> m_values;
};

// Ids in ascending order. Most values are held by a handful of entries, and
// entries are indexed in ascending id order, so appending is the usual
// insertion. The object is eight bytes, one per position of every table: in
// a large collection most values (titles, paths, catalogue numbers) have one
// entry, kept in the object itself. Two ids or more live in one heap block,
// each id as its distance from the one before in 7-bit groups (the high bit
// of a byte: another group follows): the number tables hold nearly every
// entry under a few values, whose ids lie a few apart, a byte each where the
// plain number took four (at 100,000 tracks some 13 MB of the tables' 57).
//
// The object is either the inline form (the id in its first half, a tag in
// its second) or the block's address. The tags are values the high half of a
// user-space address on a 64-bit little-endian Linux never takes.
class SortedIds {
public:
    // The ids in ascending order, decoded as it goes. Iterators of one list
    // compare by how many ids are left.
    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = uint32_t;
        using difference_type = std::ptrdiff_t;
        using pointer = const uint32_t*;
        using reference = uint32_t;

        Iterator() = default;
        uint32_t operator*() const { return m_value; }
        Iterator& operator++()
        {
            if (--m_left != 0) m_value += decode(m_next);
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator was = *this;
            ++*this;
            return was;
        }
        bool operator==(const Iterator& other) const { return m_left == other.m_left; }

    private:
        friend class SortedIds;
        Iterator(const uint8_t* next, uint32_t value, uint32_t left) : m_next(next), m_value(value), m_left(left) {}
        const uint8_t* m_next = nullptr;
        uint32_t m_value = 0;
        uint32_t m_left = 0;
    };

    SortedIds() = default;
    SortedIds(const SortedIds& other);
    SortedIds(SortedIds&& other) noexcept { takeFrom(other); }
    SortedIds& operator=(const SortedIds& other);
    SortedIds& operator=(SortedIds&& other) noexcept;
    ~SortedIds() { release(); }

    void insert(uint32_t id);
    void erase(uint32_t id);
    // Gives back the room insertions doubled into once a bulk load has
    // placed them all.
    void shrinkToFit();
    bool empty() const { return m_words[1] == kEmpty; }
    size_t size() const { return m_words[1] == kEmpty ? 0 : m_words[1] == kOne ? 1 : block()[kCount]; }
    Iterator begin() const;
    Iterator end() const { return {}; }
    // Appends the ids to `out`, ascending.
    void appendTo(std::vector<uint32_t>& out) const;
    // Where the ids are kept, for a prefetch.
    const void* storage() const { return onHeap() ? static_cast<const void*>(block()) : m_words; }
    // Heap bytes the ids take (the block's room and header).
    size_t heapBytes() const { return onHeap() ? kHeader * 4 + block()[kRoom] : 0; }

private:
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
    static constexpr uint32_t kOne = 0xFFFFFFFEu;
    // The block's header words, then the encoded distances.
    static constexpr uint32_t kCount = 0, kUsed = 1, kRoom = 2, kLast = 3, kHeader = 4;
    static uint32_t decode(const uint8_t*& at)
    {
        uint32_t value = 0;
        for (uint32_t shift = 0;; shift += 7) {
            const uint8_t byte = *at++;
            value |= uint32_t(byte & 0x7F) << shift;
            if (!(byte & 0x80)) return value;
        }
    }
    static uint32_t encode(uint32_t value, uint8_t* out);
    static uint32_t encodedLength(uint32_t value);
    bool onHeap() const { return m_words[1] != kEmpty && m_words[1] != kOne; }
    uint32_t* block() const
    {
        uint32_t* held;
        std::memcpy(&held, m_words, sizeof held);
        return held;
    }
    static uint8_t* bytes(uint32_t* held) { return reinterpret_cast<uint8_t*>(held + kHeader); }
    void setBlock(uint32_t* held) { std::memcpy(m_words, &held, sizeof held); }
    void setOne(uint32_t id)
    {
        release();
        m_words[0] = id;
        m_words[1] = kOne;
    }
    void release();
    // A block with room for `room` bytes holding the held block's bytes
    // (none when there is none); the caller fills the header.
    static uint32_t* newBlock(uint32_t room);
    // Makes room for `more` bytes beyond those used in the held block.
    void reserveBytes(uint32_t more);
    // Takes over the other's ids, leaving it empty; this holds none.
    void takeFrom(SortedIds& other)
    {
        m_words[0] = other.m_words[0];
        m_words[1] = other.m_words[1];
        other.m_words[1] = kEmpty;
    }

    alignas(8) uint32_t m_words[2] = {0, kEmpty};
};
static_assert(sizeof(SortedIds) == 8);

// The free positions of an indexed table: a stack (the last position freed
// is reused first) from which a position can also be taken out of the
// middle in constant time, when its value is stored again.
class FreePositionList {
public:
    void push(uint32_t position);
    // The last position pushed, removed from the list.
    uint32_t pop();
    bool contains(uint32_t position) const { return position < m_member.size() && m_member[position]; }
    void erase(uint32_t position);
    void clear();
    bool empty() const { return m_count == 0; }
    uint32_t size() const { return m_count; }
    // From the first pushed to the last.
    std::vector<uint32_t> inOrder() const;

private:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;
    void grow(uint32_t position);

    std::vector<uint32_t> m_previous;
    std::vector<uint32_t> m_next;
    std::vector<uint8_t> m_member;
    uint32_t m_last = kNone;
    uint32_t m_count = 0;
};

// The values of a text table upper-cased unit by unit (upperCaseUnits), kept
// end to end in one buffer: a contains search is then one forward scan of
// contiguous memory rather than a visit to every value's own allocation.
// A replaced value's old copy stays behind until the dead copies outweigh
// the live ones, when the buffer is compacted.
//
// The copies are made by the first search that needs them, not as values
// arrive: a collection of 100,000 tracks holds about 20 MB of them, and a
// session that never searches a field never pays for its copies. Until
// then assign, truncate and shrinkToFit do nothing; clear returns to that
// state.
class UpperCaseCopies {
public:
    UpperCaseCopies() = default;
    UpperCaseCopies(const UpperCaseCopies&) = delete;
    UpperCaseCopies& operator=(const UpperCaseCopies&) = delete;

    // Whether the copies exist (a search has needed them since the last
    // clear).
    bool built() const { return m_built.load(std::memory_order_acquire); }
    // Makes the copies of `values` (position n: values[n]) unless they
    // exist. Called by searches under the table's read lock: several may
    // race, one builds while the others wait for it; no writer runs then.
    void ensureBuilt(const std::vector<Hcy::GP::String>& values) const;
    // The same for values held as views.
    void ensureBuilt(const std::vector<std::u16string_view>& values) const;
    // Makes the copy of `value` the one at `position` (a new position is the
    // next one: positions are assigned densely).
    void assign(uint32_t position, const Hcy::GP::String& value);
    std::u16string_view at(uint32_t position) const;
    // Drops the copies of the positions from `first` on, which must be the
    // last ones assigned, each once.
    void truncate(uint32_t first);
    // Appends every position whose copy contains `text` (nothing for an
    // empty text), each once, in buffer order (not position order).
    void collectContaining(const Hcy::GP::String& text, std::vector<uint32_t>& positions) const;
    void clear();
    // Drops the dead copies and the buffers' spare room: after a load, the
    // copies stay as they are until the user edits.
    void shrinkToFit();
    // Bytes the buffers hold (their capacities).
    size_t capacityBytes() const;

private:
    static constexpr uint32_t kDead = 0xFFFFFFFFu;
    struct Range {
        uint32_t offset;
        uint32_t length;
        uint32_t position; // kDead once replaced
    };
    void compact();
    void assignBuilt(uint32_t position, const Hcy::GP::String& value);

    mutable std::atomic<bool> m_built{false};
    mutable std::mutex m_building;
    std::vector<char16_t> m_units;
    // In buffer order.
    std::vector<Range> m_ranges;
    // Index into m_ranges by position.
    std::vector<uint32_t> m_rangeOf;
    size_t m_deadUnits = 0;
    size_t m_deadRanges = 0;
};

// What an indexed table of T offers: text searches, number searches,
// sorting. At namespace scope, so that the members constrained by them read
// the same in their declarations and out-of-class definitions for every
// compiler (clang does not find a class's own constant in the constraint of
// an out-of-class definition).
template <class T>
inline constexpr bool kDatabaseText = std::is_same_v<T, Hcy::GP::String>;
template <class T>
inline constexpr bool kDatabaseNumber = std::is_same_v<T, int32_t> || std::is_same_v<T, float>;
template <class T>
inline constexpr bool kDatabaseSortable = kDatabaseText<T> || kDatabaseNumber<T> || std::is_same_v<T, bool>;

template <class T, class Compare = NaturalLess<T>>
class DatabaseTableIndexedMap : public DatabaseTableBase<T> {
public:
    static constexpr bool kText = kDatabaseText<T>;
    static constexpr bool kNumber = kDatabaseNumber<T>;
    static constexpr bool kSortable = kDatabaseSortable<T>;
    static constexpr uint32_t kNoPosition = 0xFFFFFFFFu;

    // The default T at position 0; the changed flag false.
    DatabaseTableIndexedMap();
    ~DatabaseTableIndexedMap();
    DatabaseTableIndexedMap(const DatabaseTableIndexedMap&) = delete;
    DatabaseTableIndexedMap& operator=(const DatabaseTableIndexedMap&) = delete;

    // The same value again (texts: the same code units, also where Compare
    // ignores case) changes nothing. Otherwise the id leaves its value and
    // joins the value equal to `value` under Compare, whose stored spelling
    // stays; a value not held yet takes a free position or a new one.
    void set(uint32_t id, const T& value) override;
    // Many sets under one hold of the write lock: `visit` gets a setter
    // (id, value), which does what set does, and calls it for each value of
    // the run. A bulk load's table pass takes the lock once per run rather
    // than once per value; nothing is set when the lock cannot be had.
    template <class Visit>
    void setRun(Visit&& visit)
    {
        TableLock::WriteSection write(m_lock);
        if (!write.held()) return;
        visit([this](uint32_t id, const T& value) { setLocked(id, value); });
    }
    // setRun for texts a borrowing table views: the setter takes (id, text)
    // and does what setBorrowed does.
    template <class Visit>
    void setBorrowedRun(Visit&& visit)
        requires kDatabaseText<T>
    {
        TableLock::WriteSection write(m_lock);
        if (!write.held()) return;
        visit([this](uint32_t id, std::u16string_view text) {
            const Lent lent{text, PooledText()};
            setLocked(id, T(text), m_borrowing ? &lent : nullptr);
        });
    }
    // setRun for held texts: the setter takes (id, PooledText) and does what
    // setHeld does.
    template <class Visit>
    void setHeldRun(Visit&& visit)
        requires kDatabaseText<T>
    {
        TableLock::WriteSection write(m_lock);
        if (!write.held()) return;
        visit([this](uint32_t id, const PooledText& text) {
            const Lent lent{std::u16string_view(text.get()), text};
            setLocked(id, text.get(), m_borrowing ? &lent : nullptr);
        });
    }
    // An id without a value gets the value at position 0; an empty table
    // (after clear) the default T.
    T get(uint32_t id) const override;
    // The id has a position.
    bool contains(uint32_t id) const override;
    // The id leaves its value; a position other than 0 left without ids is
    // freed for reuse.
    void remove(uint32_t id) override;
    // Empties the table, the value at position 0 too: the next value stored
    // takes position 0.
    void clear() override;

    // Text tables, while many values arrive at once (a collection file is
    // read): a value not held yet by its exact text is stored at once, but
    // takes its place in the Compare order only when the load ends, every
    // such value in one sort, instead of one walk down the ordered index per
    // value. Nothing else shows the difference: every operation that reads
    // the order, the positions or the values first brings the deferred
    // values in (and a value that turns out equal under Compare to one held
    // joins it, exactly as a value stored alone would have).
    void beginBulk();
    // Brings the deferred values in and stores one by one again.
    void endBulk();

    // Text tables whose values live elsewhere already (the paths, which the
    // location registry keeps for the whole run): from now on the table
    // holds each value as a view of the text setBorrowed hands over rather
    // than a copy of its own, some 170 bytes a value less at a path's
    // length. What the table answers is the same either way; set still
    // works and keeps a copy of that value for the table's lifetime (until
    // clear). Values held already become such copies.
    void borrowTexts()
        requires kDatabaseText<T>;
    bool isBorrowing() const { return m_borrowing; }
    // Copies a borrowing table keeps of values set as copies (set, or values
    // held before it borrowed): 0 when every value is a view.
    size_t keptCopies() const { return m_keptCopies.size(); }
    // set with a text that stays valid and unchanged while the table
    // holds it; on a table that does not borrow, set of a copy.
    void setBorrowed(uint32_t id, std::u16string_view text)
        requires kDatabaseText<T>;
    // setBorrowed of a track's text held by reference: the table keeps the
    // reference while the value's position holds it, so the text stays
    // alive and in place however the track changes meanwhile.
    void setHeld(uint32_t id, const PooledText& text)
        requires kDatabaseText<T>;

    // Values held minus free positions; position 0 counts while it holds a
    // value, even with no ids.
    int32_t countValues() const;

    // Set when a value is added or reused, an id leaves a value, or the table
    // is cleared; not when an id joins a value already held.
    bool isChanged() const { return m_changed.load(std::memory_order_acquire); }
    // The flag, cleared in the same atomic step.
    bool takeChanged() { return m_changed.exchange(false, std::memory_order_acq_rel); }

    // Text tables: (value, number of ids) for every value that has ids, in
    // position order; a key already in the map is left as it is.
    void collectValueCounts(std::map<Hcy::GP::String, int32_t>& counts) const
        requires kDatabaseText<T>;
    // Text tables: appends the ids of the value equal to `value` under
    // Compare, ascending; nothing when there is none.
    void collectIdsWithValue(const T& value, std::vector<uint32_t>& ids) const
        requires kDatabaseText<T>;
    // Text tables: adds to `ids` the ids of every value for which the text
    // condition holds (searchTextHolds, SearchExpression.h).
    void searchText(const Hcy::GP::String& text, int32_t op, std::set<uint32_t>& ids) const
        requires kDatabaseText<T>;
    void searchText(const Hcy::GP::String& text, int32_t op, IdBitSet& ids) const
        requires kDatabaseText<T>;
    // Adds to `ids` every id that has a value here.
    void collectIds(IdBitSet& ids) const;
    // Integer and float tables: adds the ids of every value for which the
    // number condition holds (searchNumberHolds), the value read as a float.
    void searchNumber(float number, int32_t op, std::set<uint32_t>& ids) const
        requires kDatabaseNumber<T>;
    void searchNumber(float number, int32_t op, IdBitSet& ids) const
        requires kDatabaseNumber<T>;
    // Reorders `positions`, row numbers of a list whose entry ids are
    // `listIds`, by the value of each row's entry in Compare order; rows with
    // equal values in ascending row order (descending: the whole order
    // reversed). Rows whose entry has no value here (or that lie beyond
    // `listIds`) sort after every value.
    void sortPositions(const std::vector<uint32_t>& listIds, std::vector<uint32_t>& positions, bool ascending) const
        requires kDatabaseSortable<T>;

    // Inspection: the id's position (kNoPosition when none), the value at a
    // position, the number of values held (free ones included) and the free
    // positions from the first freed to the last.
    uint32_t positionOf(uint32_t id) const;
    T valueAt(uint32_t position) const;
    uint32_t valuesHeld() const;
    std::vector<uint32_t> freePositions() const;
    // Text tables: the bytes the upper-cased copies hold now (0 until a
    // search has needed them).
    size_t upperCaseCopyBytes() const
        requires kDatabaseText<T>;

private:
    // Looks a value up in the ordered index without making a position.
    struct Probe {
        const T* value;
    };
    struct ValueOrder {
        using is_transparent = void;
        const DatabaseTableIndexedMap* table;
        bool operator()(uint32_t a, uint32_t b) const { return table->lessAt(a, b); }
        bool operator()(const Probe& a, uint32_t b) const { return table->lessThanAt(*a.value, b); }
        bool operator()(uint32_t a, const Probe& b) const { return table->lessAtThan(a, *b.value); }
    };
    struct NoUpperCopies {};
    using UpperCopies = std::conditional_t<kText, UpperCaseCopies, NoUpperCopies>;
    // Text tables: the positions by the exact text of their values (open
    // addressing; a slot holds the text's hash in its high half and
    // position + 1 in its low half, 0 when empty, so that a search compares
    // only texts whose hash matches). A value held already is
    // found there without a walk down the ordered index, whose every level
    // compares texts by the collation: reading a collection of 100,000
    // tracks looks up sixteen texts per track, most of them held already.
    // A slot whose position has since taken another value is passed over.
    struct ExactPositions {
        std::vector<uint64_t> slots;
        size_t filled = 0;
    };
    struct NoExactPositions {};
    using ExactIndex = std::conditional_t<kText, ExactPositions, NoExactPositions>;

    uint32_t findPosition(uint32_t id) const;
    void removeIdLocked(uint32_t id);
    // A text a borrowing table views: the text, and what keeps it alive
    // while the table holds it (nothing for a text that outlives the table).
    struct Lent {
        std::u16string_view text;
        PooledText holder;
    };
    // `lent`, when given, is `value`'s text as setBorrowed or setHeld handed
    // it.
    void setLocked(uint32_t id, const T& value, const Lent* lent = nullptr);
    // The values by position, whether held or borrowed: how many there are,
    // a copy of one, a text's units, the order of two and of a value
    // against one, and whether one is exactly `value`.
    size_t heldCount() const
    {
        if constexpr (kText)
            if (m_borrowing) return m_views.size();
        return m_values.size();
    }
    T copyAt(uint32_t position) const;
    std::u16string_view textAt(uint32_t position) const
        requires kDatabaseText<T>;
    bool lessAt(uint32_t a, uint32_t b) const;
    bool lessThanAt(const T& value, uint32_t position) const;
    bool lessAtThan(uint32_t position, const T& value) const;
    int32_t compareAt(uint32_t a, uint32_t b) const;
    bool sameAt(uint32_t position, const T& value) const;
    // Stores the value at a held position or the next new one; borrowed
    // tables keep the view, or a copy of a value given without one.
    void putValue(uint32_t position, const T& value, const Lent* lent);
    // Borrowing tables: the view of a copy of `value` the table keeps.
    std::u16string_view keepCopy(const T& value);
    // Compare as a three-way comparison (-1, 0, 1), one collation per pair.
    static int32_t compareValues(const T& a, const T& b);
    // Sorts positions by their values' collation keys where Compare is the
    // collation (false, nothing done, elsewhere or without a collation);
    // `equal` becomes true when two values compared equal.
    bool sortByCollationKeys(std::vector<uint32_t>& positions, bool& equal) const;
    // The deferred values into the ordered index (under the write lock).
    void settleLocked();
    // Takes the deferred values out again and stores them one by one, in
    // the order they came.
    void replayDeferredLocked();
    // Before a read: the write lock once, when values are deferred.
    void settle() const;
    // The read lock, with no value deferred while it is held.
    class SettledRead;
    using OrderIterator = std::vector<uint32_t>::const_iterator;
    // The place of a held position in m_order (end() when it is not there).
    OrderIterator orderPlaceOf(uint32_t position) const;
    // `place`, when given, is the value's place in the ordered index (its
    // lower bound), found already.
    uint32_t insertValue(const T& value, const OrderIterator* place = nullptr,
                         const Lent* lent = nullptr);
    void storeAt(uint32_t position, const T& value, const OrderIterator* place = nullptr,
                 const Lent* lent = nullptr);
    uint32_t lookUp(const T& value) const;
    // Text tables: the position holding exactly this text, or kNoPosition.
    uint32_t findExact(const T& value, size_t hash) const
        requires kDatabaseText<T>;
    void addExact(uint32_t position, size_t hash)
        requires kDatabaseText<T>;
    static bool sameValue(const T& a, const T& b);
    // The searches, each matching value's ids handed to add(const
    // SortedIds&), under the read lock.
    template <class Add>
    void searchTextWith(const Hcy::GP::String& text, int32_t op, Add&& add) const
        requires kDatabaseText<T>;
    template <class Add>
    void searchNumberWith(float number, int32_t op, Add&& add) const
        requires kDatabaseNumber<T>;

    std::atomic<bool> m_changed{false};
    mutable TableLock m_lock;
    FreePositionList m_free;
    // Position + 1 by entry id, 0 for none: the ids are dense, so the
    // id -> position map is an array, as narrow as the positions allow.
    PositionsById m_positionById;
    std::vector<SortedIds> m_idsByPosition;
    // The distinct values by position, and their positions in Compare order.
    std::vector<T> m_values;
    // The held positions in Compare order: a sorted array rather than a
    // tree, four bytes a value instead of a node of some forty (the title
    // and path tables hold one value per track). A value added alone moves
    // the positions after it; a bulk load merges its values in one pass.
    std::vector<uint32_t> m_order;
    ValueOrder m_less{this};
    // Borrowing text tables: the values as views (m_values stays empty), and
    // the copies of values stored without a view of their own.
    bool m_borrowing = false;
    std::vector<std::u16string_view> m_views;
    // By position, where a held text was stored (setHeld): its reference.
    std::vector<PooledText> m_holders;
    std::deque<T> m_keptCopies;
    // Text tables in a bulk load: the positions stored but not yet in the
    // ordered index, ascending (always the last positions), and their count
    // for readers that look before they lock.
    bool m_bulk = false;
    std::vector<uint32_t> m_deferred;
    std::atomic<uint32_t> m_deferredCount{0};
    // Text tables: each value upper-cased unit by unit, so that searches scan
    // prepared texts (upperCaseUnits).
    [[no_unique_address]] UpperCopies m_upper;
    [[no_unique_address]] ExactIndex m_exact;
};

extern template class DatabaseTable<EContentEntryTypes>;
extern template class DatabaseTable<Hcy::GP::FileName>;
extern template class DatabaseTable<std::vector<ContentEntryTrackCue>>;
extern template class DatabaseTableIndexedMap<Hcy::GP::String>;
extern template class DatabaseTableIndexedMap<Hcy::GP::String, lesscasecmp>;
extern template class DatabaseTableIndexedMap<int32_t>;
extern template class DatabaseTableIndexedMap<float>;
extern template class DatabaseTableIndexedMap<bool>;
