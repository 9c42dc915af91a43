#include "Base/Database/EntryAttributeOrder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "Base/Database/ThreadScratch.h"
#include "libs/tkl/EditValue.h"

using Hcy::GP::String;
using Hcy::TKL::EditValue;

namespace {
constexpr int32_t kChainEqual = -1;
constexpr int32_t kChainPositions = -2;

// A row's sort numbers packed into 128 bits, with the row.
struct PackedRow {
    uint64_t high, low;
    int32_t row;
};
} // namespace

struct EntryAttributeOrder::TextKeys {
    // Beyond these the texts are forgotten, when no order of the thread is
    // alive: a long session of many views keeps a bounded amount.
    static constexpr size_t kMostTexts = 1u << 18;
    static constexpr size_t kMostKeyBytes = size_t(64) << 20;

    std::unordered_map<std::u16string_view, uint32_t> indexOfText;
    // The texts by index; their characters live in `chunks`, blocks that
    // never move, and their keys one after the other in keyBytes: one heap
    // block each would cost more in the allocator than the keys cost to make.
    std::vector<std::u16string_view> texts;
    std::vector<std::unique_ptr<char16_t[]>> chunks;
    size_t chunkUsed = 0, chunkSize = 0;
    std::string keyBytes;
    std::vector<size_t> keyOffsets;
    // Which order last numbered each text, and the number it gave it.
    std::vector<uint64_t> numberedBy;
    std::vector<uint32_t> numberIn;
    int32_t liveOrders = 0;
    uint64_t nextSerial = 1;
    // The cached rows' arrays of the thread's last order, emptied, kept for
    // its next (see LentVector: fresh pages cost more than the caching).
    std::vector<int32_t> rowsHome, slotOfRowHome;
    std::vector<Cell> cellsHome;
    std::vector<uint32_t> ranksHome;

    template <class T>
    static void lend(std::vector<T>& home, std::vector<T>& to)
    {
        to.swap(home);
        to.clear();
    }
    template <class T>
    static void giveBack(std::vector<T>& from, std::vector<T>& home)
    {
        if (from.capacity() * sizeof(T) > LentVector<T>::kMostKeptBytes || from.capacity() <= home.capacity()) return;
        from.clear();
        home.swap(from);
    }

    static TextKeys& ofThisThread()
    {
        thread_local TextKeys keys;
        return keys;
    }
    const char* keyAt(uint32_t shared) const { return keyBytes.data() + keyOffsets[shared]; }
    void forgetIfLarge()
    {
        if (liveOrders > 0 || (texts.size() <= kMostTexts && keyBytes.size() <= kMostKeyBytes)) return;
        // Swapped with empty ones: clear() would keep the memory.
        decltype(indexOfText)().swap(indexOfText);
        decltype(texts)().swap(texts);
        decltype(chunks)().swap(chunks);
        chunkUsed = chunkSize = 0;
        decltype(keyBytes)().swap(keyBytes);
        decltype(keyOffsets)().swap(keyOffsets);
        decltype(numberedBy)().swap(numberedBy);
        decltype(numberIn)().swap(numberIn);
    }
    std::u16string_view keep(std::u16string_view text)
    {
        constexpr size_t kChunk = 16384;
        const size_t need = text.size() + 1;
        if (chunks.empty() || chunkSize - chunkUsed < need) {
            chunkSize = std::max(kChunk, need);
            chunks.push_back(std::make_unique_for_overwrite<char16_t[]>(chunkSize));
            chunkUsed = 0;
        }
        char16_t* at = chunks.back().get() + chunkUsed;
        std::copy(text.begin(), text.end(), at);
        at[text.size()] = u'\0';
        chunkUsed += need;
        return {at, text.size()};
    }
    // The text's number in the order `serial`, given on its first meeting
    // (its shared index appended to `sharedOfText`). Two orders alive on one
    // thread at once may number one text twice; equal texts have equal keys,
    // so their cells still compare equal.
    uint32_t localIndex(const String& text, uint64_t serial, bool withKeys, std::vector<uint32_t>& sharedOfText)
    {
        auto found = indexOfText.find(std::u16string_view(text));
        if (found == indexOfText.end()) {
            const std::u16string_view kept = keep(text);
            found = indexOfText.emplace(kept, uint32_t(texts.size())).first;
            texts.push_back(kept);
            numberedBy.push_back(0);
            numberIn.push_back(0);
            // The key's own terminator is part of it; a text without a key
            // gets the empty one.
            const size_t offset = keyBytes.size();
            keyOffsets.push_back(offset);
            if (!withKeys || !Hcy::GP::appendCollationKeyLocale(kept.data(), false, keyBytes)
                || keyBytes.size() == offset || keyBytes.back() != '\0')
                keyBytes.push_back('\0');
        }
        const uint32_t shared = found->second;
        if (numberedBy[shared] != serial) {
            numberedBy[shared] = serial;
            numberIn[shared] = uint32_t(sharedOfText.size());
            sharedOfText.push_back(shared);
        }
        return numberIn[shared];
    }
};

EntryAttributeOrder::EntryAttributeOrder(const SmartPtr<ContentList>& list, const ListSortOrder& order)
    : m_list(list), m_order(order)
{
    for (const ListSortKey& key : m_order) {
        for (int32_t column = key.column; column >= 0; column = nextColumn(column)) {
            if (std::find(m_columns.begin(), m_columns.end(), column) != m_columns.end()) break;
            m_columns.push_back(column);
        }
    }
    m_useKeys = Hcy::GP::appendCollationKeyLocale(u"", false, m_emptyKey);
    m_textKeys = &TextKeys::ofThisThread();
    m_textKeys->forgetIfLarge();
    ++m_textKeys->liveOrders;
    m_serial = m_textKeys->nextSerial++;
    TextKeys::lend(m_textKeys->rowsHome, m_rows);
    TextKeys::lend(m_textKeys->cellsHome, m_cells);
    TextKeys::lend(m_textKeys->slotOfRowHome, m_slotOfRow);
    if (m_list) m_slotOfRow.assign(size_t(m_list->rowCount()), -1);
}

EntryAttributeOrder::~EntryAttributeOrder()
{
    TextKeys::giveBack(m_rows, m_textKeys->rowsHome);
    TextKeys::giveBack(m_cells, m_textKeys->cellsHome);
    TextKeys::giveBack(m_slotOfRow, m_textKeys->slotOfRowHome);
    --m_textKeys->liveOrders;
}

int32_t EntryAttributeOrder::nextColumn(int32_t column)
{
    switch (column) {
    case 3:
    case 8:
    case 16: return 20;
    case 9: return 8;
    case 20: return 7;
    case 7: return 6;
    case 0:
    case 1: return kChainEqual;
    default: return kChainPositions;
    }
}

int32_t EntryAttributeOrder::slotOfColumn(int32_t column) const
{
    auto it = std::find(m_columns.begin(), m_columns.end(), column);
    return it == m_columns.end() ? -1 : int32_t(it - m_columns.begin());
}

void EntryAttributeOrder::storeCell(Cell& cell, const EditValue& value)
{
    cell.text = value.isText();
    switch (value.type()) {
    case EditValue::TypeFloat: cell.number = value.floatValue(); break;
    case EditValue::TypeDouble: cell.number = value.doubleValue(); break;
    case EditValue::TypeText: cell.number = 0.0; break;
    default: cell.number = value.intValue(); break;
    }
    if (!cell.text) return;
    cell.keyIndex = m_textKeys->localIndex(value.text(), m_serial, m_useKeys, m_sharedOfText);
}

const char* EntryAttributeOrder::keyAt(uint32_t index) const { return m_textKeys->keyAt(m_sharedOfText[index]); }

std::u16string_view EntryAttributeOrder::textAt(uint32_t index) const
{
    return m_textKeys->texts[m_sharedOfText[index]];
}

void EntryAttributeOrder::reserveRows(size_t rows)
{
    m_rows.reserve(rows);
    m_cells.reserve(rows * m_columns.size());
}

void EntryAttributeOrder::cacheRowWith(int32_t row, const ContentEntry* entry, bool fromList, int32_t sameAs)
{
    if (!m_list || row < 0 || size_t(row) >= m_slotOfRow.size() || m_slotOfRow[size_t(row)] >= 0) return;
    const bool copyable = sameAs >= 0 && size_t(sameAs) < m_slotOfRow.size() && m_slotOfRow[size_t(sameAs)] >= 0;
    const size_t from = copyable ? size_t(m_slotOfRow[size_t(sameAs)]) * m_columns.size() : 0;
    m_slotOfRow[size_t(row)] = int32_t(m_rows.size());
    m_rows.push_back(row);
    EditValue value;
    for (size_t slot = 0; slot < m_columns.size(); ++slot) {
        const int32_t column = m_columns[slot];
        if (copyable && !m_list->cellDependsOnRow(column)) {
            // The vector may grow: copy, then append.
            Cell copy = m_cells[from + slot];
            m_cells.push_back(std::move(copy));
            continue;
        }
        if (fromList) m_list->getCellValue(row, column, value);
        else m_list->cellValueOfEntry(entry, row, column, value);
        m_cells.emplace_back();
        storeCell(m_cells.back(), value);
    }
}

void EntryAttributeOrder::cacheRow(int32_t row, const ContentEntry* entry) { cacheRowWith(row, entry, false, -1); }

void EntryAttributeOrder::cacheRowLike(int32_t row, int32_t sameAs, const ContentEntry* entry)
{
    cacheRowWith(row, entry, false, sameAs);
}

void EntryAttributeOrder::cacheRowFromList(int32_t row) { cacheRowWith(row, nullptr, true, -1); }

const EntryAttributeOrder::Cell& EntryAttributeOrder::cell(int32_t row, int32_t slot) const
{
    return m_cells[size_t(m_slotOfRow[size_t(row)]) * m_columns.size() + size_t(slot)];
}

bool EntryAttributeOrder::less(const Cell& a, const Cell& b) const
{
    // EditValue's less-than goes by a's kind.
    if (!a.text) return a.number < b.number;
    if (m_useKeys) {
        return std::strcmp(keyAt(a.keyIndex), b.text ? keyAt(b.keyIndex) : m_emptyKey.c_str()) < 0;
    }
    return Hcy::GP::compareStringsLocale(textAt(a.keyIndex).data(), b.text ? textAt(b.keyIndex).data() : u"",
                                         false)
        < 0;
}

int32_t EntryAttributeOrder::compareColumn(int32_t a, int32_t b, int32_t column) const
{
    const int32_t slot = slotOfColumn(column);
    if (slot < 0) return Equal;
    const Cell& ca = cell(a, slot);
    const Cell& cb = cell(b, slot);
    if (ca.text && cb.text && m_useKeys) {
        // Both texts: one comparison of the keys answers both less-thans.
        const int c = std::strcmp(keyAt(ca.keyIndex), keyAt(cb.keyIndex));
        return c < 0 ? Before : c > 0 ? After : Equal;
    }
    if (less(ca, cb)) return Before;
    if (less(cb, ca)) return After;
    return Equal;
}

bool EntryAttributeOrder::beforeRanked(int32_t a, int32_t b, const std::vector<uint32_t>& ranks) const
{
    // before() with compareColumn's key comparison of two texts answered by
    // their keys' ranks; everything else as there.
    const size_t width = m_columns.size();
    const size_t rowA = size_t(m_slotOfRow[size_t(a)]) * width;
    const size_t rowB = size_t(m_slotOfRow[size_t(b)]) * width;
    for (const ListSortKey& key : m_order) {
        int32_t result = Equal;
        for (int32_t column = key.column;;) {
            const int32_t slot = slotOfColumn(column);
            if (slot >= 0) {
                const Cell& ca = m_cells[rowA + size_t(slot)];
                const Cell& cb = m_cells[rowB + size_t(slot)];
                if (ca.text && cb.text) {
                    const uint32_t ra = ranks[rowA + size_t(slot)], rb = ranks[rowB + size_t(slot)];
                    result = ra < rb ? Before : ra > rb ? After : Equal;
                } else {
                    result = less(ca, cb) ? Before : less(cb, ca) ? After : Equal;
                }
            }
            if (result != Equal) break;
            column = nextColumn(column);
            if (column == kChainEqual) break;
            if (column == kChainPositions) {
                result = a < b ? Before : a > b ? After : Equal;
                break;
            }
        }
        if (result == Equal) continue;
        const bool descending = key.direction != 0;
        return (result == Before) != descending;
    }
    return false;
}

int32_t EntryAttributeOrder::compareWithTieBreak(int32_t a, int32_t b, int32_t column) const
{
    for (;;) {
        const int32_t result = compareColumn(a, b, column);
        if (result != Equal) return result;
        column = nextColumn(column);
        if (column == kChainEqual) return Equal;
        if (column == kChainPositions) return a < b ? Before : a > b ? After : Equal;
    }
}

bool EntryAttributeOrder::before(int32_t a, int32_t b) const
{
    for (const ListSortKey& key : m_order) {
        const int32_t result = compareWithTieBreak(a, b, key.column);
        if (result == Equal) continue;
        // Direction words as the collection's table sort reads them: 0
        // ascending, any other value descending.
        const bool descending = key.direction != 0;
        return (result == Before) != descending;
    }
    return false;
}

std::vector<uint32_t> EntryAttributeOrder::rankKeys() const
{
    // The keys in order, compared by their first eight bytes as one number
    // (most keys differ there) and by strcmp only where those are equal.
    struct Entry {
        uint64_t head;
        uint32_t index;
    };
    std::vector<Entry> order(m_sharedOfText.size());
    for (uint32_t i = 0; i < order.size(); ++i) {
        const char* key = keyAt(i);
        uint64_t head = 0;
        // The bytes from the terminator on count as zero, as strcmp ends there.
        bool ended = false;
        for (size_t b = 0; b < 8; ++b) {
            ended = ended || key[b] == 0;
            head = head << 8 | (ended ? 0 : uint8_t(key[b]));
        }
        order[i] = {head, i};
    }
    const auto compare = [this](const Entry& a, const Entry& b) {
        if (a.head != b.head) return a.head < b.head ? -1 : 1;
        // Equal heads that end in zero: both keys ended within them.
        if ((a.head & 0xFF) == 0) return 0;
        return std::strcmp(keyAt(a.index) + 8, keyAt(b.index) + 8);
    };
    std::sort(order.begin(), order.end(), [&](const Entry& a, const Entry& b) { return compare(a, b) < 0; });
    std::vector<uint32_t> ranks(m_sharedOfText.size(), 0);
    uint32_t rank = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        // Texts whose keys are equal share a place.
        if (i > 0 && compare(order[i - 1], order[i]) != 0) ++rank;
        ranks[order[i].index] = rank;
    }
    return ranks;
}

bool EntryAttributeOrder::sortByRankRecords(std::vector<int32_t>& rows, const std::vector<uint32_t>& keyRanks) const
{
    const size_t width = m_columns.size();
    const size_t cached = m_rows.size();
    // Each slot's kind, and the rank of every cached cell in it.
    LentVector<uint32_t> lentRanks(m_textKeys->ranksHome);
    std::vector<uint32_t>& rankOfCell = *lentRanks;
    rankOfCell.assign(m_cells.size(), 0);
    std::vector<double> numbers;
    for (size_t slot = 0; slot < width; ++slot) {
        bool texts = false, others = false;
        for (size_t r = 0; r < cached; ++r) {
            const Cell& c = m_cells[r * width + slot];
            (c.text ? texts : others) = true;
            if (!c.text && std::isnan(c.number)) return false;
        }
        if (texts && others) return false;
        if (texts) {
            for (size_t r = 0; r < cached; ++r)
                rankOfCell[r * width + slot] = keyRanks[m_cells[r * width + slot].keyIndex];
            continue;
        }
        numbers.clear();
        for (size_t r = 0; r < cached; ++r) numbers.push_back(m_cells[r * width + slot].number);
        std::sort(numbers.begin(), numbers.end());
        // Values equal under less-than (0 and -0) share a rank.
        numbers.erase(std::unique(numbers.begin(), numbers.end(), [](double a, double b) { return !(a < b); }),
                      numbers.end());
        for (size_t r = 0; r < cached; ++r) {
            const double v = m_cells[r * width + slot].number;
            rankOfCell[r * width + slot] = uint32_t(std::lower_bound(numbers.begin(), numbers.end(), v) - numbers.begin());
        }
    }

    // The comparisons before() makes, in its order: the slots along each
    // key's chain (a column without a slot compares equal), descending keys
    // reversed; a chain that ends with the positions decides there, as the
    // positions differ. Equal rows keep their order (ascending positions).
    struct Step {
        int32_t slot; // -1: the position
        bool descending;
    };
    std::vector<Step> steps;
    bool decided = false;
    for (const ListSortKey& key : m_order) {
        const bool descending = key.direction != 0;
        for (int32_t column = key.column;;) {
            const int32_t slot = slotOfColumn(column);
            if (slot >= 0) steps.push_back({slot, descending});
            column = nextColumn(column);
            if (column == kChainEqual) break;
            if (column == kChainPositions) {
                steps.push_back({-1, descending});
                decided = true;
                break;
            }
        }
        if (decided) break;
    }
    if (!decided) steps.push_back({-1, false});

    // The step's number of cached row r.
    const auto stepValue = [&](size_t r, const Step& step) {
        return step.slot < 0 ? uint32_t(m_rows[r]) : rankOfCell[r * width + size_t(step.slot)];
    };
    // Most orders fit each row's numbers into 128 bits, each number in as
    // many bits as its largest value needs, reversed ones counted down from
    // that value: the rows are then sorted as plain pairs of words, without
    // an indirection per comparison. The positions come last and differ, so
    // no two keys are equal and the order is the records' order.
    std::vector<uint32_t> largest(steps.size(), 0);
    for (size_t r = 0; r < cached; ++r)
        for (size_t s = 0; s < steps.size(); ++s) largest[s] = std::max(largest[s], stepValue(r, steps[s]));
    int bits = 0;
    for (uint32_t value : largest) bits += std::bit_width(value);
    if (bits <= 128) {
        thread_local std::vector<PackedRow> packedHome;
        LentVector<PackedRow> lentPacked(packedHome);
        std::vector<PackedRow>& packed = *lentPacked;
        packed.resize(cached);
        for (size_t r = 0; r < cached; ++r) {
            uint64_t high = 0, low = 0;
            for (size_t s = 0; s < steps.size(); ++s) {
                const int width = std::bit_width(largest[s]);
                if (width == 0) continue;
                const uint32_t raw = stepValue(r, steps[s]);
                const uint64_t value = steps[s].descending ? largest[s] - raw : raw;
                // Shift the 128-bit (high, low) left by width and add value.
                high = width == 64 ? low : (high << width) | (low >> (64 - width));
                low = (low << width) | value;
            }
            packed[r] = {high, low, m_rows[r]};
        }
        std::sort(packed.begin(), packed.end(), [](const PackedRow& a, const PackedRow& b) {
            return a.high != b.high ? a.high < b.high : a.low < b.low;
        });
        rows.clear();
        for (const PackedRow& p : packed) rows.push_back(p.row);
        return true;
    }

    // One record per row: the steps' numbers, reversed ones complemented.
    const size_t length = steps.size();
    std::vector<uint32_t> records(cached * length);
    std::vector<uint32_t> order(cached);
    for (size_t r = 0; r < cached; ++r) {
        order[r] = uint32_t(r);
        uint32_t* record = &records[r * length];
        for (size_t s = 0; s < length; ++s) {
            const uint32_t value =
                steps[s].slot < 0 ? uint32_t(m_rows[r]) : rankOfCell[r * width + size_t(steps[s].slot)];
            record[s] = steps[s].descending ? ~value : value;
        }
    }
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        const uint32_t* ra = &records[size_t(a) * length];
        const uint32_t* rb = &records[size_t(b) * length];
        for (size_t s = 0; s < length; ++s)
            if (ra[s] != rb[s]) return ra[s] < rb[s];
        return false;
    });
    rows.clear();
    for (uint32_t r : order) rows.push_back(m_rows[r]);
    return true;
}

void EntryAttributeOrder::sortCachedRows(std::vector<uint32_t>& out) const
{
    std::vector<int32_t> rows = m_rows;
    std::sort(rows.begin(), rows.end());
    if (!m_useKeys) {
        std::stable_sort(rows.begin(), rows.end(), [this](int32_t a, int32_t b) { return before(a, b); });
    } else {
        // Each distinct key's place among all of them, so that the sort
        // compares two numbers where before() compares two keys: the keys
        // are put in order once, the cells' keys many times each.
        const std::vector<uint32_t> keyRanks = rankKeys();
        if (!sortByRankRecords(rows, keyRanks)) {
            std::vector<uint32_t> ranks(m_cells.size(), 0);
            for (size_t c = 0; c < m_cells.size(); ++c)
                if (m_cells[c].text) ranks[c] = keyRanks[m_cells[c].keyIndex];
            std::stable_sort(rows.begin(), rows.end(),
                             [this, &ranks](int32_t a, int32_t b) { return beforeRanked(a, b, ranks); });
        }
    }
    out.reserve(out.size() + rows.size());
    for (int32_t row : rows) out.push_back(uint32_t(row));
}
