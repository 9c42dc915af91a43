#pragma once
// The engine's cursor over a content list and its recorder of the play
// history. Loading the next or the previous entry of a type takes it from
// here; before a deck loads the entry chosen in the browser the engine
// points the accessor at it (the browser's list, its row order and the
// entry's row, or the entry itself as the pending entry, which the next
// step returns first). The position lives in the list's cursor, which only
// the list's manager writes (ContentCollectionMgr::setListCursor). When a
// deck's track is published the accessor appends a row with its play record
// to the history list.
//
// A row is a position in the row order when one is set (the order in which
// the viewer shows the list), else a list row; a list row is a position in
// the list.
//
// GUI thread only, through the engine's commands; the engine owns one
// accessor for the whole run.

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "Base/Utils/RefCount.h"
#include "Base/Utils/SmartPtr.h"

class IAppBase;
class ContentEntry;
class ContentList;
namespace Hcy::GP {
class DateTime;
}

class ContentListAccessorBase : public RefCount {
public:
    static constexpr int32_t kDeckCount = 4;
    // Reads the local date and time; the wall clock unless a test sets one.
    using Clock = std::function<void(Hcy::GP::DateTime&)>;

    // No list, order, history list or pending entry; no wrap-around; every
    // deck without a recorded play. Seeds the process's pseudo-random
    // generator with the current time.
    explicit ContentListAccessorBase(IAppBase* engine);
    // detach, then the references go.
    ~ContentListAccessorBase() override;

    // With wrap-around only: forgets the rows handed out and the aimed row.
    virtual void clearVisited();
    // The list to walk (or none) and the row order (copied; none: the list's
    // own order). resetVisited forgets the rows handed out and the aimed
    // row. True.
    virtual bool setList(const SmartPtr<ContentList>& list, const std::vector<int32_t>* order, bool resetVisited);
    // Where plays are recorded (a history list, or none). True.
    virtual bool setHistoryList(const SmartPtr<ContentList>& list);
    // Lets go of the list, the order and the history list, logging
    // "ContentListAccessorBase (<address>h) destroyed" at debug level.
    virtual void detach();
    // Prepares the next forward step to return this list row (when its
    // entry has the type asked for): the cursor goes to the row before it
    // in the order. False without a list, or for a list row outside the list
    // or the order.
    virtual bool aimAt(int32_t listRow);
    // The next step returns this entry first (when it has the type asked
    // for; else it is dropped). With a list, its cursor goes to -1. True.
    virtual bool setPendingEntry(const SmartPtr<ContentEntry>& entry);
    // The list's cursor; -1 without a list.
    virtual int32_t getCursor() const;
    // The row of the nearest entry of the type after (forward) or before
    // the cursor. With wrap, when there is none, the visited rows are
    // forgotten, the cursor goes to -1 and the search starts again from the
    // first row (forward) or the last (backward). -1 when none.
    virtual int32_t findRowOfKind(int32_t type, bool forward, bool wrap);
    // The pending entry when it has the type; else the next row's entry of
    // the type: the cursor moves to it and the row counts as visited. The
    // requester is kept as the last one served. None without a list or
    // when no row has the type (the cursor stays).
    virtual SmartPtr<ContentEntry> takeNextEntry(int32_t requester, int32_t type);
    // What takeNextEntry would give, changing nothing: no cursor move, the
    // pending entry and the visited rows stay.
    virtual SmartPtr<ContentEntry> peekNextEntry(int32_t type) const;
    // findRowOfKind backward, with the accessor's wrap-around; -1 without a
    // list.
    virtual int32_t findPreviousRow(int32_t type);
    // The previous row's entry of the type; the cursor moves to it. The
    // pending entry and the visited rows are not involved.
    virtual SmartPtr<ContentEntry> takePreviousEntry(int32_t requester, int32_t type);
    // What takePreviousEntry would give, changing nothing.
    virtual SmartPtr<ContentEntry> peekPreviousEntry(int32_t type) const;

    // The list row at a row: the row itself without an order; -1 outside
    // the order.
    int32_t listIndexAt(int32_t row) const;
    // The row of a list row: itself without an order; its first position in
    // the order, -1 when absent.
    int32_t rowOf(int32_t listRow) const;
    // The entry at a row; none without a list, outside the order or when
    // the row does not resolve.
    SmartPtr<ContentEntry> entryAtRow(int32_t row) const;
    // The engine's list commands: the next and previous track.
    SmartPtr<ContentEntry> nextTrack(int32_t requester);
    SmartPtr<ContentEntry> previousTrack(int32_t requester);
    SmartPtr<ContentList> getHistoryList() const { return m_historyList; }

    // ---- the play recorder ----
    // Appends the entry to the history list with a play record of now on
    // that deck (played publicly, no duration yet) and keeps the row for the
    // deck. No entry: the deck has no recorded play any more. Nothing
    // without a history list or for a deck outside 0..3.
    void recordPlay(int32_t deck, const SmartPtr<ContentEntry>& entry);
    // Rewrites the played-publicly byte of the history's last row; nothing
    // without a history list or on an empty one.
    void setLastPlayPublic(bool playedPublic);

    // ---- state others set and read ----
    void setWrapAround(bool on) { m_wrapAround = on ? 1 : 0; }
    bool getWrapAround() const { return m_wrapAround != 0; }
    void setRememberRow(bool on) { m_rememberRow = on ? 1 : 0; }
    int32_t getLastRow() const { return m_lastRow; }
    int32_t getLastRequester() const { return m_lastRequester; }
    const std::set<int32_t>& getVisited() const { return m_visited; }
    const SmartPtr<ContentEntry>& getPendingEntry() const { return m_pendingEntry; }
    const SmartPtr<ContentList>& getList() const { return m_list; }
    // The history row, start (seconds since local midnight) and packed date
    // of the deck's last recorded play; -1, 0, 0 for a deck outside 0..3.
    int32_t historyRowOf(int32_t deck) const;
    float startTimeOf(int32_t deck) const;
    uint32_t dateOf(int32_t deck) const;
    void setClock(Clock clock);

private:
    static bool isDeck(int32_t deck) { return deck >= 0 && deck < kDeckCount; }
    // Rows in the order, or in the list.
    int32_t rowCount() const;
    // The nearest row of the type after (forward) or before `start`,
    // clamped to -1 .. rowCount(); -1 when none.
    int32_t scanFrom(int32_t start, int32_t type, bool forward) const;
    // findRowOfKind without its wrap-around side effects.
    int32_t peekRow(int32_t type, bool forward) const;
    // The list's manager sets its cursor.
    void moveCursor(int32_t listRow);

    IAppBase* m_engine;
    SmartPtr<ContentList> m_list;
    std::vector<int32_t> m_orderStorage;
    const std::vector<int32_t>* m_order = nullptr;
    SmartPtr<ContentList> m_historyList;
    int32_t m_historyRow[kDeckCount];
    float m_startTime[kDeckCount];
    uint32_t m_date[kDeckCount];
    SmartPtr<ContentEntry> m_pendingEntry;
    int32_t m_lastRequester = -1;
    uint8_t m_wrapAround = 0;
    uint8_t m_rememberRow = 0;
    int32_t m_lastRow = -1;
    std::set<int32_t> m_visited;
    Clock m_clock;
};
