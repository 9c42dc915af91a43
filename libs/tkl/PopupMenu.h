#pragma once
// The toolkit's own context and drop-down menu, type "PopupMenu": drawn in
// software inside a form (or, on request, in a popup window of its own), a
// vertical list of entries with captions, separators, check marks and
// sub-menus, a scroll bar when the entries do not fit, mouse handling, and
// notifications to the control's listeners:
//   100001 an entry was chosen (MenuChoiceEvent: the menu that holds it and
//          its index);
//   100101 the menu tree closed (ValueEvent: the cause type and event), after
//          100001 when an entry was chosen.
//
// A menu usually sits in a form without painting anything and opens at a
// point when its mouse button is pressed over it (open mode) or when the
// application calls popup. Only one menu tree is open in the process at a
// time; its root gets the events and finds the open menu under the point.
// Sub-menus are borrowed: the caller owns them and keeps them alive while
// they hang under an entry. They measure and draw with the root's font.
//
// Geometry is in the coordinates of the form the tree opened in; a tree
// opened in separate windows lays out in screen coordinates over the
// screen's work area, each open menu in a popup window of its own placed at
// its rectangle, the root's window holding the mouse capture.
//
// Entries: caption, second text (the caption when none is given), tooltip,
// data (the caller's word, a command id; -1 by default), inactive (an
// inactive entry with no caption is a separator; one with a caption is
// greyed: drawn in the style's disabled colour, never highlighted, never
// chosen, so a click on it does nothing), check state (0 none, 1 checked, 2
// checkable and unchecked; choosing swaps 1 and 2) and sub-menu.
//
// Class part after the common control record (Control.h), little-endian:
//   u32 version (0 or 1; above 1 is fatal), u32 count, then per entry a
//   byte separator; when 0 the caption (u32 byte count and UTF-8 bytes,
//   translated through the "resources" table) and the data (i32).
// The writer writes version 1 with every entry's data word, so that a
// written menu reads back with its command ids.
//
// GUI thread only; the open tree and the default style are process-wide
// and not locked.

#include "libs/gp/String.h"
#include "libs/tkl/Control.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/Font.h"
#include "libs/uia/Geometry.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Hcy::UIA {
class WindowBase;
}

namespace Hcy::TKL {

class PopupMenu;
class PopupMenuWindow;

// The record of 100001: the menu that holds the chosen entry and its index.
struct MenuChoiceEvent : ValueEvent {
    PopupMenu* menu = nullptr;
    int32_t index = -1;
};

class PopupMenu : public Control {
public:
    static constexpr uint32_t kPartVersion = 1;
    static constexpr int32_t kEventChosen = 100001;
    static constexpr int32_t kEventClosed = 100101;
    // Ticks after opening during which a button release is ignored (the
    // release of the press that opened the menu).
    static constexpr int32_t kReleaseGuardTicks = 7;
    // The thumb is at least this high when a press is tested against it.
    static constexpr int32_t kThumbGripHeight = 16;
    enum OpenMode : uint32_t { OpenRightButton = 1, OpenLeftButton = 2, OpenEitherButton = 3 };
    enum CheckState : uint32_t { CheckNone = 0, CheckOn = 1, CheckOff = 2 };

    struct Style {
        uint32_t fontId = 1;
        uint32_t background = 0xFFB0B0B0;
        uint32_t highlightBackground = 0xFFFFFFFF;
        uint32_t shadow = 0xFF0F0F0F;
        uint32_t line = 0xFFF0F0F0;
        // A highlighted caption is drawn in the font's selected look.
        bool highlightText = false;
        // The caption of an inactive (greyed) entry.
        uint32_t disabledText = 0xFF808080;
        friend bool operator==(const Style&, const Style&) = default;
    };
    // What a new menu copies; the application sets its own at start-up.
    static void setDefaultStyle(const Style& style);
    static const Style& defaultStyle();
    // The root of the open tree; null while none is open.
    static PopupMenu* openRoot();

    struct Item {
        GP::String text;
        GP::String secondText;
        GP::String tooltip;
        int32_t id = -1;
        bool inactive = false;
        uint32_t checkState = CheckNone;
        PopupMenu* subMenu = nullptr;
        bool isSeparator() const { return inactive && text.empty(); }
    };

    // Made by hand: enabled and visible.
    explicit PopupMenu(std::string typeName = "PopupMenu", int32_t key = 0);
    // As the factory makes it: neither until a form adds it.
    struct FactoryMade {};
    explicit PopupMenu(FactoryMade);
    // Closes an open tree it belongs to. Sub-menus that outlive their root
    // must not be opened again.
    ~PopupMenu() override;
    PopupMenu(const PopupMenu&) = delete;
    PopupMenu& operator=(const PopupMenu&) = delete;

    static const char* registeredTypeName() { return "PopupMenu"; }
    static Control* create();

    // ---- entries ----
    void clear();
    // UTF-8 caption and second text (null: the caption); the new index.
    // Ill-formed bytes become U+FFFD.
    int32_t appendItem(const char* caption, const char* secondText, int32_t data);
    // An empty second text stands for the caption.
    int32_t addItem(const GP::String& caption, const GP::String& secondText = {}, int32_t data = -1);
    int32_t addSeparator();
    // The per-entry setters answer false, changing nothing, for an index
    // outside the entries.
    bool setItemText(int32_t index, const GP::String& caption, const GP::String& secondText = {});
    bool setItemData(int32_t index, int32_t data);
    bool setItemCheckState(int32_t index, uint32_t state);
    bool setItemState(int32_t index, bool inactive);
    bool setItemTooltip(int32_t index, const GP::String& tooltip);
    // The sub-menu's root becomes this menu's root (or this menu).
    bool setSubMenu(int32_t index, PopupMenu* menu);
    size_t itemCount() const { return m_items.size(); }
    // -1 for an index outside the entries.
    int32_t getItemData(int32_t index) const;
    const Item* item(int32_t index) const;
    const std::vector<Item>& items() const { return m_items; }
    // Counts every change of the entries' list or texts (clear, add,
    // setItemText): a caption copied from an entry stands while it does.
    uint32_t textChanges() const { return m_textChanges; }
    // The same over every menu: a form showing captions of several menus
    // reads one counter instead of touching each menu.
    static uint32_t allTextChanges() { return s_allTextChanges.load(std::memory_order_relaxed); }
    // The top of the tree this menu hangs in (itself for a top menu).
    PopupMenu* root() { return m_root ? m_root : this; }
    const PopupMenu* root() const { return m_root ? m_root : this; }

    // ---- looks and sizes ----
    // Through the root's form's font manager (at once when attached).
    void setFont(uint32_t fontId);
    uint32_t fontId() const { return m_font.id(); }
    void setStyle(const Style& style);
    Style style() const;
    void setSeparatorStep(int32_t pixels)
    {
        m_separatorStep = pixels;
        m_contentKnown = false;
    }
    void setBorder(int32_t pixels) { m_border = pixels; }
    void setArrowSize(int32_t pixels)
    {
        m_arrowSize = pixels;
        m_contentKnown = false;
    }
    void setShadow(int32_t pixels) { m_shadow = pixels; }
    void setFixedWidth(int32_t pixels) { m_fixedWidth = pixels; }
    void setMinimumWidth(int32_t pixels) { m_minimumWidth = pixels; }
    void setMaximumHeight(int32_t pixels) { m_maximumHeight = pixels; }
    void setScrollBarWidth(int32_t pixels) { m_scrollBarWidth = pixels; }
    void setOpenMode(uint32_t mode) { m_openMode = mode; }
    uint32_t openMode() const { return m_openMode; }
    int32_t border() const { return m_border; }
    int32_t shadow() const { return m_shadow; }
    int32_t scrollBarWidth() const { return m_scrollBarWidth; }
    // The font's line height + the separator step; 12 without a font.
    int32_t rowHeight() const;
    int32_t separatorHeight() const { return m_separatorStep + 1; }
    // The captions' indent: arrow size + 5 when any entry has a check
    // state.
    int32_t indent() const;

    // ---- opening and closing ----
    // Opens at (x, y) in the form (null: the root's form, else its own);
    // with separateWindow and a form, in a popup window of its own at the
    // screen point (x, y). captureMouse takes the mouse for the tree when no
    // tree was open. False when there is nowhere to show it.
    bool popup(int32_t x, int32_t y, Form* form = nullptr, bool separateWindow = false, bool captureMouse = true);
    // Closes the tree this menu belongs to, telling nobody.
    void closeAll();
    bool isOpen() const { return m_open; }
    bool inSeparateWindow() const { return m_separate; }
    // The popup window of a menu open in one; null otherwise.
    UIA::WindowBase* separateWindow() const;
    // Geometry while open.
    const UIA::Rect& menuRect() const { return m_menuRect; }
    const UIA::Rect& contentRect() const { return m_contentRect; }
    bool hasScrollBar() const { return m_scrollBar; }
    const UIA::Rect& trackRect() const { return m_trackRect; }
    UIA::Rect thumbRect() const;
    int32_t scrollX() const { return m_scrollX; }
    int32_t scrollY() const { return m_scrollY; }
    // Lays out at (x, y) for the wanted outer size inside the area; what
    // popup does before it shows the menu.
    void layout(int32_t x, int32_t y, Size wanted, const UIA::Rect& area);
    // The row of an entry at the current scroll offset (tree coordinates).
    UIA::Rect itemRect(int32_t index) const;
    // The entry under the point, -1 outside the content rectangle; below
    // the last row the last entry.
    int32_t hitTest(UIA::Point point) const;
    int32_t highlightedIndex() const { return m_highlighted; }
    // As a pointer move onto the entry: the old entry's sub-menu closes, an
    // entry with a sub-menu opens it beside this menu. Separators are not
    // highlighted (false, the highlight stays); nor are inactive entries
    // (false, nothing stays highlighted: the pointer left the old entry).
    bool highlight(int32_t index);
    int32_t chosenIndex() const { return m_chosenIndex; }
    // The entry the next opening highlights (a button menu's selection).
    void setChosenIndex(int32_t index) { m_chosenIndex = index; }
    bool wasChosen() const { return m_chosen; }
    int32_t releaseGuard() const { return m_releaseGuard; }
    // The guard counts down on the ticks.
    bool wantsTicks() const override { return m_releaseGuard > 0; }
    // Chooses an entry of an open menu of this tree: refused (false) for an
    // index outside the entries, an inactive entry and one with a sub-menu;
    // otherwise the check state swaps, the tree closes and the root's
    // listeners hear 100001, then 100101 with the cause.
    bool choose(PopupMenu* menu, int32_t index, int32_t causeType = 0, const void* cause = nullptr);
    // The menu of the open tree whose rectangle holds the point: the root,
    // else its open sub-menus depth first. Null for none.
    PopupMenu* menuAt(UIA::Point point);
    // The open sub-menu of the highlighted entry; null for none.
    PopupMenu* openSubMenu() const;
    // The open tree takes the mouse (its root's window, or in its form).
    bool captureTree();

    // ---- its own virtual operations, after the control's ----
    // The control's rectangle when it was attached.
    virtual UIA::Rect savedRect() const { return m_savedRect; }
    // The indent + the widest caption (an entry with a sub-menu 2 x arrow
    // size + 4 wider), and the sum of the rows' heights.
    virtual Size contentSize() const;
    virtual bool isPopupMenu() const { return true; }

    // ---- Control ----
    bool handleEvent(int32_t type, void* event) override;
    void setForm(Form* form) override;
    void detachFromForm() override;
    bool isTransparent() const override { return true; }
    bool getOpaqueRect(GP::UpdateRegion&) const override { return false; }
    // The open menu and, after it, its open sub-menus (a tree in separate
    // windows paints each menu in its own window instead).
    void paint(UIA::Picture& picture) override;
    bool read(GP::Stream& stream) override;
    bool write(GP::Stream& stream) const override;

    // Paints this one menu alone (no sub-menus), in tree coordinates.
    void paintMenu(UIA::Picture& picture) const;
    // What a menu's own window shows, its corner at (0, 0) of the picture:
    // the shadow colour where the menu leaves the window's pixels (the cut
    // corners and beside the shadow), the menu over it.
    void paintWindow(UIA::Picture& picture) const;

protected:
    // Releases count from now on (a menu that knows the pointer has moved on
    // from the press that opened it).
    void endReleaseGuard();

private:
    friend class PopupMenuWindow;
    void initStyle();
    Font* currentFont() const;
    int32_t entryHeight(const Item& item) const;
    // contentSize, measured once per opening and again after a change.
    Size measuredContent() const;
    int32_t itemTop(int32_t index) const;
    int32_t captionWidth(const Item& item) const;
    // Opens as a sub-menu of the root's tree.
    bool open(int32_t x, int32_t y, Form* form, bool separateWindow, bool captureMouse);
    // Closes this menu and its open sub-menus.
    void closeMenu();
    // closeAll, then 100101 to the root's listeners.
    void closeTree(int32_t causeType, const void* cause);
    void repaint();
    void repaintRows(int32_t first, int32_t second);
    void limitScroll();
    int32_t hiddenHeight() const;
    Form* hostForm() const;
    PopupMenu* draggingMenu();
    void releaseTree();

    std::vector<Item> m_items;
    PopupMenu* m_root = nullptr;
    DETAIL::FontRef m_font;
    Form* m_fontForm = nullptr;
    int32_t m_separatorStep = 2;
    int32_t m_border = 4;
    int32_t m_arrowSize = 3;
    int32_t m_shadow = 1;
    int32_t m_fixedWidth = -1;
    int32_t m_minimumWidth = -1;
    int32_t m_maximumHeight = -1;
    int32_t m_scrollBarWidth = 12;
    uint32_t m_openMode = OpenRightButton;
    uint32_t m_background = 0;
    uint32_t m_highlightBackground = 0;
    uint32_t m_shadowColour = 0;
    uint32_t m_lineColour = 0;
    uint32_t m_disabledText = 0;
    bool m_highlightText = false;

    bool m_open = false;
    UIA::Rect m_menuRect;
    UIA::Rect m_contentRect;
    UIA::Rect m_trackRect;
    bool m_scrollBar = false;
    int32_t m_scrollX = 0;
    int32_t m_scrollY = 0;
    int32_t m_highlighted = -1;
    int32_t m_chosenIndex = -1;
    bool m_chosen = false;
    int32_t m_releaseGuard = -1;
    bool m_separate = false;
    Form* m_openForm = nullptr;
    bool m_capturing = false;
    UIA::Rect m_savedRect;
    bool m_dragging = false;
    int32_t m_dragStartY = 0;
    int32_t m_dragSavedX = 0;
    int32_t m_dragSavedY = 0;
    std::unique_ptr<PopupMenuWindow> m_window;
    mutable Size m_contentSize;
    mutable bool m_contentKnown = false;
    uint32_t m_textChanges = 0;
    static inline std::atomic<uint32_t> s_allTextChanges{0};
};

} // namespace Hcy::TKL
