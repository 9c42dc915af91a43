#pragma once
// The default list with columns the user hides, shows and reorders. Each
// column has a stable key 0..N-1 fixed when the list is made (what it
// means is the subclass's); the display positions are a view of the
// visible keys. Widths stay indexed by position and the sort keys by
// position: every change of order or visibility moves both with their
// columns. A header cell dragged along the header moves its column.
//
// The layout travels as a short text (getColumnSetup / setColumnSetup):
// the record count, then per record in display order its key and width,
// a hidden column's width negative (the width it comes back with), every
// number followed by one space: "3 0 100 1 -80 2 120 ".
//
// A setup text comes from the settings file and is taken only when it
// names each key once, all below N, no more of them than N, gives every
// pair it promises and leaves one column visible; otherwise the layout
// stays as it is. Records it does not name get the keys it does not use,
// in ascending order, and are visible.
//
// GUI thread only.

#include "libs/tkl/ListControlDefImpl.h"
#include "libs/uia/ClipBoardFormat.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Hcy::TKL::DETAIL {

class ListControlCustomColumns : public ListControlDefImpl {
public:
    struct ColumnRecord {
        uint32_t key = 0;
        // 0 visible; above 0 hidden, the width it comes back with.
        int32_t hiddenWidth = 0;
        friend bool operator==(const ColumnRecord&, const ColumnRecord&) = default;
    };
    // The payload of a header drag.
    struct ColumnDrag : UIA::DragDropData {
        ColumnDrag() : UIA::DragDropData(typeId()) {}
        static uint32_t typeId();
        ListControlCustomColumns* list = nullptr;
        int32_t position = -1;
    };
    static constexpr const char* kDragFormatName = "private.tkl.ListControlCustomColumns";
    static constexpr int32_t kDropBarWidth = 3;

    ListControlCustomColumns(std::string typeName, uint32_t totalColumns, int32_t key = 0);
    ~ListControlCustomColumns() override;

    int32_t getColumnCount() override { return int32_t(m_visibleKeys.size()); }
    int32_t keyAtPosition(int32_t position) override;
    int32_t positionOfKey(int32_t key) override;

    bool isColumnVisible(int32_t key) { return positionOfKey(key) != -1; }
    void setColumnVisible(int32_t key, bool visible);
    void toggleColumn(int32_t key) { setColumnVisible(key, !isColumnVisible(key)); }
    // Positions; `to` may be the visible count (after the last column) and
    // names the place before which the column goes, counted before it is
    // taken out.
    void moveColumn(int32_t from, int32_t to);
    std::string getColumnSetup();
    // False, the layout kept, for a text that does not describe one.
    bool setColumnSetup(const std::string& text);

    const std::vector<ColumnRecord>& columnRecords() const { return m_records; }
    const std::vector<uint32_t>& visibleKeys() const { return m_visibleKeys; }
    uint32_t totalColumns() const { return m_totalColumns; }
    int32_t dropColumn() const { return m_dropColumn; }

    // ---- the header drag ----------------------------------------------------------------
    bool notify(int32_t event, ListNotification& record) override;
    bool canStartDrag(const UIA::MouseEvent& event) override;
    bool handleEvent(int32_t type, void* event) override;
    bool paintRegion(UIA::Picture& picture, const GP::UpdateRegion& region) override;
    // The last header drag began (tests and the drag loop's host read it).
    const ColumnDrag& lastColumnDrag() const { return m_drag; }

protected:
    // Starts the program's drag of the payload; a subclass (or a test)
    // may run it another way.
    virtual void startColumnDrag(ColumnDrag& payload);

private:
    void rebuildVisibleKeys();
    std::vector<std::pair<int32_t, int32_t>> sortKeysAsKeys();
    void sortKeysFromKeys(const std::vector<std::pair<int32_t, int32_t>>& keys);
    ColumnDrag* ownDrag(void* event);

    std::vector<ColumnRecord> m_records;
    std::vector<uint32_t> m_visibleKeys;
    uint32_t m_totalColumns;
    int32_t m_dropColumn = -1;
    ColumnDrag m_drag;
};

} // namespace Hcy::TKL::DETAIL
