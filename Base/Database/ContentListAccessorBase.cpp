/*
 * Walks a content list entry by entry for the decks and writes what they play into a history list.
 * A step converts the list's cursor into a row of the optional order, scans from there for an
 * entry of the wanted type, then converts the row found back to a list row and moves the cursor to
 * it. The position therefore lives in the list, while the order, the pending entry and the visited
 * rows live here. A list has to be set before a step can return anything, and a history list
 * before a play is recorded; the two lists are independent of each other.
 */
#include "Base/Database/ContentListAccessorBase.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "Base/Database/CollectionEngine.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntry.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/ContentListHistory.h"
#include "Base/Utils/Log.h"
#include "libs/gp/DateTime.h"

ContentListAccessorBase::ContentListAccessorBase(IAppBase* engine) : m_engine(engine)
{
    // The three arrays have no initializers in the class, so this loop is what gives them defined
    // values.
    for (int32_t deck = 0; deck < kDeckCount; ++deck) {
        m_historyRow[deck] = -1;
        m_startTime[deck] = 0.0f;
        m_date[deck] = 0;
    }
    std::srand(unsigned(std::time(nullptr)));
}

ContentListAccessorBase::~ContentListAccessorBase()
{
    // The pending entry is released separately because detach leaves it alone.
    ContentListAccessorBase::detach();
    m_pendingEntry.reset();
}

void ContentListAccessorBase::clearVisited()
{
    if (!m_wrapAround) return;
    m_visited.clear();
    m_lastRow = -1;
}

bool ContentListAccessorBase::setList(const SmartPtr<ContentList>& list, const std::vector<int32_t>* order,
                                      bool resetVisited)
{
    m_list = list;
    if (order) {
        m_orderStorage = *order;
        // The pointer refers to the accessor's own copy, so the caller's vector may go away
        // afterwards. Null means no order at all, which differs from an empty order: that one has
        // zero rows even when the list is full.
        m_order = &m_orderStorage;
    } else {
        m_orderStorage.clear();
        m_order = nullptr;
    }
    if (resetVisited) {
        m_visited.clear();
        m_lastRow = -1;
    }
    return true;
}

bool ContentListAccessorBase::setHistoryList(const SmartPtr<ContentList>& list)
{
    m_historyList = list;
    return true;
}

void ContentListAccessorBase::detach()
{
    m_lastRequester = -1;
    // The qualified calls run this class's versions even if a subclass overrides them. Passing
    // true forgets the visited rows regardless of wrap-around, which clearVisited would not do.
    ContentListAccessorBase::setList(nullptr, nullptr, true);
    ContentListAccessorBase::setHistoryList(nullptr);
    char line[64];
    std::snprintf(line, sizeof line, "ContentListAccessorBase (%" PRIxPTR "h) destroyed", uintptr_t(this));
    writeLog(kLogDebug, std::string_view(line));
}

// ---- rows and the order ------------------------------------------------------------

int32_t ContentListAccessorBase::listIndexAt(int32_t row) const
{
    if (!m_order) return row;
    return row >= 0 && size_t(row) < m_order->size() ? (*m_order)[size_t(row)] : -1;
}

int32_t ContentListAccessorBase::rowOf(int32_t listRow) const
{
    if (!m_order) return listRow;
    // A linear search, so its cost grows with the order. For the order {4, 2, 7}, list row 7 gives
    // row 2 and list row 5 gives -1.
    auto found = std::find(m_order->begin(), m_order->end(), listRow);
    return found == m_order->end() ? -1 : int32_t(found - m_order->begin());
}

SmartPtr<ContentEntry> ContentListAccessorBase::entryAtRow(int32_t row) const
{
    if (!m_list) return nullptr;
    if (m_order && (row < 0 || size_t(row) >= m_order->size())) return nullptr;
    return m_list->getEntry(listIndexAt(row));
}

int32_t ContentListAccessorBase::rowCount() const
{
    if (!m_list) return 0;
    return m_order ? int32_t(m_order->size()) : m_list->rowCount();
}

int32_t ContentListAccessorBase::getCursor() const { return m_list ? m_list->getCursor() : -1; }

void ContentListAccessorBase::moveCursor(int32_t listRow)
{
    if (!m_list) return;
    // The list's own manager: a list of another collection (an import
    // source's) is not at its path in the engine's main one.
    SmartPtr<ContentCollectionMgr> manager = m_list->getManager();
    if (!manager) manager = engineCollectionMgr(m_engine);
    if (manager) manager->setListCursor(m_list->getPath(), listRow);
}

// ---- finding rows --------------------------------------------------------------------

int32_t ContentListAccessorBase::scanFrom(int32_t start, int32_t type, bool forward) const
{
    // With an order its size counts, not the list's. Rows that yield no entry are skipped by the
    // null check in the loop.
    const int32_t count = rowCount();
    // A cursor past the end (it does not follow row changes) counts as the
    // end.
    start = std::clamp(start, -1, count);
    // The start row itself is not tested. With 5 rows, a start of 9 becomes 5: backward begins at
    // row 4, forward finds nothing. A start of -1 begins at row 0 going forward.
    const int32_t step = forward ? 1 : -1;
    for (int32_t row = start + step; row >= 0 && row < count; row += step) {
        SmartPtr<ContentEntry> entry = m_list->getEntry(listIndexAt(row));
        if (entry && entry->getType() == type) return row;
    }
    return -1;
}

int32_t ContentListAccessorBase::findRowOfKind(int32_t type, bool forward, bool wrap)
{
    if (!m_list) return -1;
    // The cursor is a list row and has to become a row first. With the order {4, 2, 7} and the
    // cursor at 2, the scan starts from row 1 and forward looks at list row 7 next. A cursor that
    // is absent from the order gives -1, so forward starts at the first row.
    const int32_t found = scanFrom(rowOf(m_list->getCursor()), type, forward);
    if (found >= 0 || !wrap) return found;
    clearVisited();
    moveCursor(-1);
    // From the first row forward; backward from the last, not from -1
    // (before the first row, where a backward search finds nothing).
    return scanFrom(forward ? -1 : rowCount(), type, forward);
}

int32_t ContentListAccessorBase::peekRow(int32_t type, bool forward) const
{
    if (!m_list) return -1;
    const int32_t found = scanFrom(rowOf(m_list->getCursor()), type, forward);
    if (found >= 0 || !m_wrapAround) return found;
    // The second pass covers every row, including the cursor's own, so a sole entry of the type is
    // found again.
    return scanFrom(forward ? -1 : rowCount(), type, forward);
}

int32_t ContentListAccessorBase::findPreviousRow(int32_t type)
{
    if (!m_list) return -1;
    return findRowOfKind(type, false, m_wrapAround != 0);
}

// ---- steps ---------------------------------------------------------------------------

SmartPtr<ContentEntry> ContentListAccessorBase::takeNextEntry(int32_t requester, int32_t type)
{
    if (!m_list) return nullptr;
    if (m_pendingEntry) {
        // Moving it out empties the member before the type is tested, so a pending entry gets one
        // chance only; on a mismatch the step goes on with the list.
        SmartPtr<ContentEntry> pending = std::move(m_pendingEntry);
        if (pending->isType(type)) return pending;
    }
    const int32_t row = findRowOfKind(type, true, m_wrapAround != 0);
    if (row < 0) return nullptr;
    // The cursor takes the list row but the visited set takes the row in the order: with {4, 2,
    // 7}, serving row 2 stores 7 in the cursor and 2 in the set.
    moveCursor(listIndexAt(row));
    m_visited.insert(row);
    m_lastRow = -1;
    SmartPtr<ContentEntry> entry = entryAtRow(row);
    if (entry) m_lastRequester = requester;
    return entry;
}

SmartPtr<ContentEntry> ContentListAccessorBase::peekNextEntry(int32_t type) const
{
    if (!m_list) return nullptr;
    // A pending entry of another type is passed over but kept, since a peek may not change state.
    if (m_pendingEntry && m_pendingEntry->isType(type)) return m_pendingEntry;
    const int32_t row = peekRow(type, true);
    return row >= 0 ? entryAtRow(row) : nullptr;
}

SmartPtr<ContentEntry> ContentListAccessorBase::takePreviousEntry(int32_t requester, int32_t type)
{
    // Also covers the case without a list, for which the search returns -1.
    const int32_t row = findPreviousRow(type);
    if (row < 0) return nullptr;
    moveCursor(listIndexAt(row));
    SmartPtr<ContentEntry> entry = entryAtRow(row);
    m_lastRequester = requester;
    return entry;
}

SmartPtr<ContentEntry> ContentListAccessorBase::peekPreviousEntry(int32_t type) const
{
    const int32_t row = peekRow(type, false);
    return row >= 0 ? entryAtRow(row) : nullptr;
}

SmartPtr<ContentEntry> ContentListAccessorBase::nextTrack(int32_t requester)
{
    return takeNextEntry(requester, ContentEntryTypeTrack);
}

SmartPtr<ContentEntry> ContentListAccessorBase::previousTrack(int32_t requester)
{
    return takePreviousEntry(requester, ContentEntryTypeTrack);
}

bool ContentListAccessorBase::aimAt(int32_t listRow)
{
    if (!m_list || listRow < 0 || listRow >= m_list->rowCount()) return false;
    const int32_t row = rowOf(listRow);
    if (row < 0) return false;
    if (m_rememberRow) m_lastRow = row;
    // A forward scan starts after the cursor, so the cursor goes one row earlier in the order.
    // With {4, 2, 7}, aiming at list row 7 puts the cursor at 2; aiming at 4, the first row, puts
    // it at -1.
    const int32_t target = listIndexAt(row - 1);
    if (target != m_list->getCursor()) moveCursor(target);
    return true;
}

bool ContentListAccessorBase::setPendingEntry(const SmartPtr<ContentEntry>& entry)
{
    // Serving the pending entry does not move the cursor, so from -1 the forward step after it
    // starts at the first row.
    if (m_list) moveCursor(-1);
    m_pendingEntry = entry;
    return true;
}

// ---- the play recorder ------------------------------------------------------------------

void ContentListAccessorBase::setClock(Clock clock) { m_clock = std::move(clock); }

void ContentListAccessorBase::recordPlay(int32_t deck, const SmartPtr<ContentEntry>& entry)
{
    if (!m_historyList || !isDeck(deck)) return;
    if (!entry) {
        m_historyRow[deck] = -1;
        return;
    }
    // The row -1 asks for the end of the list, which setLastPlayPublic relies on when it takes the
    // last row as the latest play.
    const int32_t row = m_historyList->insertEntry(entry, -1, false, false, nullptr, 0);
    if (row >= 0) {
        Hcy::GP::DateTime now;
        if (m_clock) m_clock(now);
        else Hcy::GP::DateTime::now(now);
        // Seconds since midnight: 21:05:30 gives 30 + 300 + 75600 = 75930. The largest value in a
        // day, 86399, is still exact in a float.
        const float start = float(now.second + now.minute * 60 + now.hour * 3600);
        const uint32_t date = uint32_t(Hcy::GP::DateTime::dateKey(now.year, now.month, now.day));
        m_startTime[deck] = start;
        m_date[deck] = date;
        // A new play counts as public; its duration is not known yet.
        if (m_historyList->getKind() == ContentListTypeHistory)
            static_cast<ContentListHistory*>(m_historyList.get())->setPlayRecord(row, start, date, 0.0f, deck, 1);
    }
    // Stored even when the insert failed, so a negative row replaces that of the deck's earlier
    // play.
    m_historyRow[deck] = row;
}

void ContentListAccessorBase::setLastPlayPublic(bool playedPublic)
{
    // The kind test must come before the static_cast, which checks nothing itself.
    if (!m_historyList || m_historyList->getKind() != ContentListTypeHistory) return;
    auto* history = static_cast<ContentListHistory*>(m_historyList.get());
    const int32_t last = history->rowCount() - 1;
    if (last < 0) return;
    // setPlayRecord writes the whole record, so the current one is read first and its other fields
    // are handed back unchanged.
    const PlayRecord record = history->playRecordAt(last);
    history->setPlayRecord(last, record.startTime, record.date, record.duration, record.deck, playedPublic ? 1 : 0);
}

// The deck check keeps the index inside the array. A result of -1 can mean a bad deck number, no
// play yet, or a play cleared by recordPlay without an entry.
int32_t ContentListAccessorBase::historyRowOf(int32_t deck) const { return isDeck(deck) ? m_historyRow[deck] : -1; }
float ContentListAccessorBase::startTimeOf(int32_t deck) const { return isDeck(deck) ? m_startTime[deck] : 0.0f; }
uint32_t ContentListAccessorBase::dateOf(int32_t deck) const { return isDeck(deck) ? m_date[deck] : 0; }
