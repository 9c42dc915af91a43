#pragma once
// The toolkit's cascading popup menu: a tree of menu entries (MenuEntry.h)
// shown as a cascade of list levels (MenuControl.h) that the toolkit draws
// itself inside the window. The first level opens at a point; hovering a
// sub-menu entry opens its level beside it after openDelay ticks; choosing
// an entry tells the listeners, runs its callback and closes the cascade; a
// press outside every level closes it and is left to whoever is below.
//
// The popup is a sub-form control: each open level is a control of its
// inner form with its index in the cascade as its id. While open it is the
// control shown alone in the overlay form of a form manager
// (FormManager::showTooltipControl), over the whole window, and holds the
// mouse there so it sees presses outside its levels. Its own rectangle is
// the union of its levels'.
//
// Sub-menus open to the right of their parent level; one that would reach
// the window's right edge turns to the left, and once a chain has turned
// its deeper levels keep opening to the left until they meet the left edge.
// Every level is then shifted into the window.
//
// Notifications to the listeners (a MenuPathEvent each):
//   100001 an entry is chosen, before its callback runs;
//   100101 a level was created, before it is placed (with the level);
//   100102 a level is destroyed;
//   100103 an entry is highlighted in a level.
//
// Paths in events and calls that leave the tree address nothing and are
// ignored.
//
// PopupMenuControl holds the tree itself (it is the root node) and the
// fonts its levels use.
//
// GUI thread only.

#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/MenuControl.h"
#include "libs/tkl/MenuEntry.h"
#include "libs/tkl/SubFormControl.h"
#include "libs/uia/Geometry.h"

#include <cstdint>
#include <memory>

namespace Hcy::TKL {

class FormManager;

// The record of the popup's notifications.
struct MenuPathEvent : ValueEvent {
    DETAIL::MenuPath path;
    // 100101: the level just made.
    Control* level = nullptr;
};

class PopupMenuControlBase : public SubFormControl {
public:
    static constexpr int32_t kControlId = 0xFFFABC;
    static constexpr int32_t kDefaultOverlap = -10;
    static constexpr int32_t kDefaultOpenDelay = 10;
    enum Event : int32_t {
        EventEntryChosen = 100001,
        EventLevelCreated = 100101,
        EventLevelDestroyed = 100102,
        EventEntryHighlighted = 100103,
    };

    PopupMenuControlBase();
    // The levels go first, while the popup can still hear them close.
    ~PopupMenuControlBase() override;

    // ---- the tree, as the subclass holds it ----
    virtual int32_t childCount(const DETAIL::MenuPath& path) = 0;
    // 0 for a path that addresses no entry.
    virtual int32_t kindOf(const DETAIL::MenuPath& path) = 0;
    // Null for a path that addresses no entry.
    virtual DETAIL::MenuEntry* entryAt(const DETAIL::MenuPath& path) = 0;
    virtual std::unique_ptr<DETAIL::ListControlBase> createLevel(const DETAIL::MenuPath& path) = 0;
    // 100001, the callback, then by the kind: a command or check entry
    // closes the cascade, a sub-menu opens on the next tick.
    virtual void choose(const DETAIL::MenuPath& path);

    // ---- opening and closing ----
    // Opens the first level at a point of the manager's overlay form;
    // levels already open are closed first.
    void open(UIA::Point point, FormManager& formManager);
    void closeAll();
    // Only the levels down to the one showing the children of the path's
    // node stay.
    void closeLevelsBelow(const DETAIL::MenuPath& path);
    void setPendingPath(const DETAIL::MenuPath& path);
    void onEntryHovered(const DETAIL::MenuPath& path);
    void onLevelClosed(const DETAIL::MenuPath& path);
    // Runs the pending path now: the levels below its level close and its
    // sub-menu opens.
    void openPending();

    // ---- state ----
    FormManager* formManager() const { return m_formManager; }
    int32_t levelCount() const { return m_levelCount; }
    bool isOpen() const { return m_levelCount > 0; }
    // The level with the index; null when it is not open.
    DETAIL::ListControlBase* level(int32_t index) const;
    const DETAIL::MenuPath& pendingPath() const { return m_pendingPath; }
    int32_t countdown() const { return m_countdown; }
    int32_t openDelay() const { return m_openDelay; }
    void setOpenDelay(int32_t ticks) { m_openDelay = ticks; }
    int32_t overlapX() const { return m_overlapX; }
    int32_t overlapY() const { return m_overlapY; }
    void setOverlap(int32_t x, int32_t y)
    {
        m_overlapX = x;
        m_overlapY = y;
    }
    // The size of the area levels are placed in: the overlay form's.
    Size overlaySize() const;

    // ---- Control ----
    bool handleEvent(int32_t type, void* event) override;
    void setForm(Form* form) override;
    void detachFromForm() override;
    std::unique_ptr<Form> createHostedForm() override;

protected:
    // Notifies with a record of the path (and level).
    bool tell(int32_t event, const DETAIL::MenuPath& path, Control* level = nullptr);
    // What closing does whatever its cause: the state cleared and the popup
    // taken out of the overlay form (which deletes the levels).
    void shutDown();
    void deleteLevels();
    // No pending sub-menu and no countdown.
    void clearPending()
    {
        m_pendingPath.clear();
        m_countdown = -1;
    }

private:
    void openLevel(UIA::Point position, const DETAIL::MenuPath& path);
    void placeLevel(DETAIL::ListControlBase& level, UIA::Rect rect);
    bool pressInsideLevels(UIA::Point point) const;

    FormManager* m_formManager = nullptr;
    int32_t m_levelCount = 0;
    int32_t m_overlapX = kDefaultOverlap;
    int32_t m_overlapY = kDefaultOverlap;
    DETAIL::MenuPath m_pendingPath;
    int32_t m_countdown = -1;
    int32_t m_openDelay = kDefaultOpenDelay;
};

class PopupMenuControl : public PopupMenuControlBase, public DETAIL::MenuDataTreeNode {
public:
    PopupMenuControl();
    ~PopupMenuControl() override;

    int32_t childCount(const DETAIL::MenuPath& path) override;
    int32_t kindOf(const DETAIL::MenuPath& path) override;
    DETAIL::MenuEntry* entryAt(const DETAIL::MenuPath& path) override;
    // A StandardMenuControl with the fonts applied.
    std::unique_ptr<DETAIL::ListControlBase> createLevel(const DETAIL::MenuPath& path) override;

    // A new last child of the node at the path takes the entry; false (the
    // entry deleted) for a path that leaves the tree.
    bool appendEntry(const DETAIL::MenuPath& path, std::unique_ptr<DETAIL::MenuEntry> entry);
    // Every entry goes; an open cascade closes first.
    void clear();
    // Fonts of the levels created from now on; -1 for the highlighted and
    // disabled looks means the entries' font.
    void setFont(int32_t id) { m_font = id; }
    void setDisabledFont(int32_t id) { m_disabledFont = id; }
    void setHighlightFont(int32_t id) { m_highlightFont = id; }
    int32_t font() const { return m_font; }
    int32_t disabledFont() const { return m_disabledFont; }
    int32_t highlightFont() const { return m_highlightFont; }

private:
    int32_t m_font = -1;
    int32_t m_disabledFont = -1;
    int32_t m_highlightFont = -1;
};

} // namespace Hcy::TKL
