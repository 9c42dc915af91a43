/*
 * Runs popup menus with nested sub-menus, drawn either inside a form or in windows of their own.
 * One tree is open at a time: its root takes the pointer events, finds the menu under the point
 * and passes highlighting, scrolling and choosing on to it. The open sub-menus form a chain that
 * is followed through each menu's highlighted entry, so changes to the highlight or the entries
 * must close the sub-menu first. Opening measures, places and shows a menu; closing goes from the
 * innermost menu outwards, and listeners are told only after the tree is closed.
 */
#include "libs/tkl/PopupMenu.h"

#include "libs/gp/BinaryStream.h"
#include "libs/gp/Init_GP.h"
#include "libs/gp/Localisation.h"
#include "libs/gp/MemoryStorage.h"
#include "libs/tkl/EventPoints.h"
#include "libs/tkl/FormContainer.h"
#include "libs/tkl/FormManager.h"
#include "libs/tkl/Frame.h"
#include "libs/tkl/Window.h"
#include "libs/uia/Events.h"
#include "libs/uia/KeyState.h"
#include "libs/uia/Monitors.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Picture.h"
#include "libs/uia/Window.h"
#include "libs/uia/WindowParams.h"

#include <algorithm>
#include <climits>

namespace Hcy::TKL {

namespace {

// A local static, built at its first use, so menus made during start-up already find a style.
PopupMenu::Style& defaultStyleSlot()
{
    static PopupMenu::Style style;
    return style;
}

// The root of the open tree and the open menu last under the pointer.
PopupMenu* g_openRoot = nullptr;
// Wheel turns and tooltip requests go to this menu; closing it sets the pointer back to null.
PopupMenu* g_pointerMenu = nullptr;

bool streamGood(const GP::Stream& stream) { return stream.storage() && !stream.storage()->hasFailed(); }

// A null text becomes an empty string.
GP::String fromUtf8(const char* text) { return text ? GP::toWideString(GP::NarrowStringRef(text)) : GP::String(); }

UIA::Rect unite(const UIA::Rect& a, const UIA::Rect& b)
{
    // An empty rectangle is left out, or one at 0, 0 would stretch the result to the corner of the
    // form.
    if (a.isEmpty()) return b;
    if (b.isEmpty()) return a;
    return UIA::Rect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                     std::max(a.bottom, b.bottom)};
}

} // namespace

// ---- the separate window ------------------------------------------------------------
//
// A popup window without a frame at the menu's rectangle, whose one form
// paints the menu shifted so that the rectangle's corner is the window's.
// Pointer events are turned into the tree's (screen) coordinates and handed
// to the root of the open tree, which finds the menu under the point.
class PopupMenuWindow : public Window<UIA::PopupWindow> {
public:
    explicit PopupMenuWindow(PopupMenu& menu)
        : Window<UIA::PopupWindow>(nullptr, new FormManager, true), m_menu(menu), m_surface(menu)
    {
    }
    ~PopupMenuWindow() override
    {
        // The surface is a member and dies before the base class does, so the window closes and
        // the form manager drops its forms while the surface still exists.
        close();
        if (formManager()) formManager()->removeAllForms();
    }

    bool show(const UIA::Rect& rect, UIA::WindowBase* owner)
    {
        // At least one pixel each way, so that an empty menu still gives a window and a form of
        // valid size.
        const int32_t width = std::max(rect.width(), 1), height = std::max(rect.height(), 1);
        m_surface.setSize(Size{width, height});
        // The first call adds the form and creates the window; later calls only resize and move
        // what is there. False means that the window could not be created.
        if (!getImpl()) {
            formManager()->addForm(&m_surface, 0, 0, width, height, true);
            UIA::WindowParams params;
            params.styleFlags = UIA::PopupNoCaption | UIA::PopupNoActivate;
            params.setRect(rect.left, rect.top, width, height);
            params.flags |= UIA::WindowParamClientSize;
            if (owner) params.setParent(owner);
            if (!create(params)) return false;
        } else {
            formManager()->resizeForm(&m_surface, width, height);
            setSize(UIA::Size{width, height}, true);
            setPosition(UIA::Point{rect.left, rect.top}, true);
        }
        m_surface.invalidateAll();
        setVisible(true);
        return true;
    }
    void hide()
    {
        if (getImpl()) setVisible(false);
    }
    void refresh() { m_surface.invalidateAll(); }
    void refreshRect(const UIA::Rect& rect)
    {
        // From screen to window coordinates: with the menu at 300, 200 a row starting at 301, 240
        // is repainted from 1, 40.
        const UIA::Rect& menu = m_menu.menuRect();
        m_surface.invalidateRect(UIA::Rect{rect.left - menu.left, rect.top - menu.top, rect.right - menu.left,
                                           rect.bottom - menu.top});
    }

    bool handleEvent(int32_t type, void* event) override
    {
        switch (type) {
        case UIA::EventMouse: return forward<UIA::MouseEvent>(type, event);
        case UIA::EventMouseDrag:
        case UIA::EventMouseMove: return forward<UIA::MouseMoveEvent>(type, event);
        case UIA::EventMouseWheel: return forward<UIA::WheelEvent>(type, event);
        case UIA::EventMouseEnter:
        case UIA::EventMouseLeave: return true;
        case UIA::EventWindowCaptureLost:
            // A loss reported during the request, or while further tries are pending, means the
            // pointer was not obtained yet. It is noted as a refusal and the menu stays open; any
            // other loss ends the tree.
            if (m_takingCapture || m_captureRetries > 0) {
                m_captureRefused = true;
                return true;
            }
            if (PopupMenu* root = g_openRoot) root->handleEvent(EventCaptureEnded, nullptr);
            return true;
        case UIA::EventTimer:
            // One try for each tick while the window is visible, until one succeeds or the tries
            // run out.
            if (m_captureRetries > 0 && isVisible()) {
                --m_captureRetries;
                if (takeCapture()) m_captureRetries = 0;
            }
            break;
        default: break;
        }
        return Window<UIA::PopupWindow>::handleEvent(type, event);
    }

    // The pointer for the tree. A window manager may show the window a
    // little after it was asked to, and the pointer cannot be held before:
    // the window asks again on its ticks for a while, the menus open
    // meanwhile.
    void capture()
    {
        m_captureRetries = 0;
        if (!takeCapture()) m_captureRetries = kCaptureRetries;
    }
    void stopCapture()
    {
        // The pending tries are dropped as well, or a later tick would take the pointer again for
        // a closed menu.
        m_captureRetries = 0;
        releaseMouse();
    }

private:
    class Surface : public Form {
    public:
        explicit Surface(PopupMenu& menu) : m_menu(menu) { setMinimumSize(true, Size{1, 1}); }
        bool paintTo(UIA::Picture& picture, const GP::UpdateRegion&) override
        {
            // The whole surface is repainted, whatever part was asked for.
            const Size size = getSize();
            UIA::PictureClipScope clip(picture, UIA::Rect{0, 0, size.width, size.height});
            m_menu.paintWindow(picture);
            return true;
        }
        bool getOpaqueRegion(GP::UpdateRegion& region) override
        {
            const Size size = getSize();
            // The claim to be fully opaque holds because paintWindow() fills the whole rectangle
            // before it draws the menu.
            region.set(GP::RegionRect{0, 0, size.width, size.height});
            return true;
        }

    private:
        PopupMenu& m_menu;
    };

    template <class Record> bool forward(int32_t type, void* event)
    {
        PopupMenu* root = g_openRoot;
        if (!event || !root) return true;
        // A copy is moved, so the sender's event keeps its window coordinates. With the window's
        // corner at 300, 200, a point at 10, 15 reaches the root as 310, 215.
        Record moved = *static_cast<const Record*>(event);
        const UIA::Point corner = clientToScreen(UIA::Point{0, 0});
        moved.x += corner.x;
        moved.y += corner.y;
        root->handleEvent(type, &moved);
        return true;
    }

    bool takeCapture()
    {
        m_captureRefused = false;
        // A refusal can arrive as a capture-lost event while captureMouse() is still running; this
        // flag lets handleEvent() tell it from a real loss.
        m_takingCapture = true;
        captureMouse();
        m_takingCapture = false;
        return !m_captureRefused;
    }

    static constexpr int32_t kCaptureRetries = 25;
    PopupMenu& m_menu;
    Surface m_surface;
    bool m_takingCapture = false;
    bool m_captureRefused = false;
    int32_t m_captureRetries = 0;
};

// ---- construction ----------------------------------------------------------------------

void PopupMenu::setDefaultStyle(const Style& style) { defaultStyleSlot() = style; }

const PopupMenu::Style& PopupMenu::defaultStyle() { return defaultStyleSlot(); }

PopupMenu* PopupMenu::openRoot() { return g_openRoot; }

PopupMenu::PopupMenu(std::string typeName, int32_t key) : Control(std::move(typeName), key) { initStyle(); }

PopupMenu::PopupMenu(FactoryMade)
{
    setTypeName(registeredTypeName());
    initStyle();
}

Control* PopupMenu::create() { return new PopupMenu(FactoryMade{}); }

void PopupMenu::initStyle()
{
    setTransparent(true);
    // The default style is copied here, so a later setDefaultStyle() reaches only menus made after
    // it.
    setStyle(defaultStyle());
}

PopupMenu::~PopupMenu()
{
    // Closing comes first, while entries, window and font are still there. The window goes last
    // and explicitly, because it refers to this menu and its surface paints from it.
    if (m_open) closeAll();
    if (g_pointerMenu == this) g_pointerMenu = nullptr;
    if (g_openRoot == this) g_openRoot = nullptr;
    if (m_fontForm) m_font.release(m_fontForm->getFontManager());
    m_window.reset();
}

// ---- entries -----------------------------------------------------------------------------

void PopupMenu::clear()
{
    m_contentKnown = false;
    ++m_textChanges;
    // One count per menu and one across all menus. Relaxed order makes the increment atomic but
    // orders no other memory with it.
    s_allTextChanges.fetch_add(1, std::memory_order_relaxed);
    // The tree closes before the entries go, since the chain of open sub-menus is found through
    // them.
    if (m_open) closeAll();
    m_items.clear();
    m_highlighted = -1;
    m_chosenIndex = -1;
}

int32_t PopupMenu::appendItem(const char* caption, const char* secondText, int32_t data)
{
    m_contentKnown = false;
    Item item;
    item.text = fromUtf8(caption);
    // Only a null second text falls back to the caption here; an empty one stays empty, unlike in
    // addItem().
    item.secondText = secondText ? fromUtf8(secondText) : item.text;
    item.id = data;
    ++m_textChanges;
    s_allTextChanges.fetch_add(1, std::memory_order_relaxed);
    m_items.push_back(std::move(item));
    return int32_t(m_items.size()) - 1;
}

int32_t PopupMenu::addItem(const GP::String& caption, const GP::String& secondText, int32_t data)
{
    m_contentKnown = false;
    Item item;
    item.text = caption;
    // An empty second text means the caption; read() relies on this.
    item.secondText = secondText.empty() ? caption : secondText;
    item.id = data;
    ++m_textChanges;
    s_allTextChanges.fetch_add(1, std::memory_order_relaxed);
    m_items.push_back(std::move(item));
    return int32_t(m_items.size()) - 1;
}

int32_t PopupMenu::addSeparator()
{
    m_contentKnown = false;
    Item item;
    // Inactive, so that choose() refuses it.
    item.inactive = true;
    ++m_textChanges;
    s_allTextChanges.fetch_add(1, std::memory_order_relaxed);
    m_items.push_back(std::move(item));
    return int32_t(m_items.size()) - 1;
}

const PopupMenu::Item* PopupMenu::item(int32_t index) const
{
    // Any index outside the list gives null, including -1, which stands for no entry in
    // m_highlighted and m_chosenIndex.
    return index >= 0 && size_t(index) < m_items.size() ? &m_items[size_t(index)] : nullptr;
}

int32_t PopupMenu::getItemData(int32_t index) const
{
    const Item* entry = item(index);
    return entry ? entry->id : -1;
}

bool PopupMenu::setItemText(int32_t index, const GP::String& caption, const GP::String& secondText)
{
    if (!item(index)) return false;
    // A new caption can change the widest row, so the stored measure is dropped.
    m_contentKnown = false;
    ++m_textChanges;
    s_allTextChanges.fetch_add(1, std::memory_order_relaxed);
    Item& entry = m_items[size_t(index)];
    entry.text = caption;
    entry.secondText = secondText.empty() ? caption : secondText;
    repaint();
    return true;
}

bool PopupMenu::setItemData(int32_t index, int32_t data)
{
    if (!item(index)) return false;
    // The data is not drawn or measured, so neither a repaint nor a new measure is needed.
    m_items[size_t(index)].id = data;
    return true;
}

bool PopupMenu::setItemCheckState(int32_t index, uint32_t state)
{
    if (!item(index)) return false;
    // The check state counts for the measure too: the first entry with one indents every caption.
    m_contentKnown = false;
    m_items[size_t(index)].checkState = state;
    repaint();
    return true;
}

bool PopupMenu::setItemState(int32_t index, bool inactive)
{
    if (!item(index)) return false;
    m_contentKnown = false;
    m_items[size_t(index)].inactive = inactive;
    repaint();
    return true;
}

bool PopupMenu::setItemTooltip(int32_t index, const GP::String& tooltip)
{
    if (!item(index)) return false;
    m_items[size_t(index)].tooltip = tooltip;
    return true;
}

bool PopupMenu::setSubMenu(int32_t index, PopupMenu* menu)
{
    if (!item(index) || menu == this) return false;
    // The arrow of a sub-menu entry takes width, so the content is measured again.
    m_contentKnown = false;
    m_items[size_t(index)].subMenu = menu;
    // The sub-menu gets the root known now; highlight() sets it again before opening, as this menu
    // may itself have been put under another one since. The menu is kept as a plain pointer.
    if (menu) menu->m_root = root();
    return true;
}

PopupMenu* PopupMenu::openSubMenu() const
{
    // Only the highlighted entry can have its sub-menu open, so this one lookup finds the next
    // link of the chain.
    const Item* entry = item(m_highlighted);
    return entry && entry->subMenu && entry->subMenu->m_open ? entry->subMenu : nullptr;
}

// ---- looks -------------------------------------------------------------------------------

void PopupMenu::setStyle(const Style& style)
{
    // Changing the font also drops the measure; the colours need only the repaint at the end.
    setFont(style.fontId);
    m_background = style.background;
    m_highlightBackground = style.highlightBackground;
    m_shadowColour = style.shadow;
    m_lineColour = style.line;
    m_highlightText = style.highlightText;
    m_disabledText = style.disabledText;
    repaint();
}

PopupMenu::Style PopupMenu::style() const
{
    return Style{m_font.id(), m_background, m_highlightBackground, m_shadowColour, m_lineColour, m_highlightText,
                 m_disabledText};
}

void PopupMenu::setFont(uint32_t fontId)
{
    // The same id is left alone if its font is loaded or no form has supplied one. With a form but
    // no font, the acquiring below is tried again.
    if (m_font.id() == fontId && (m_font.get() || !m_fontForm)) return;
    m_contentKnown = false;
    // The old font goes back to the manager it came from before the reference is replaced, or its
    // use would never be returned.
    if (m_fontForm) m_font.release(m_fontForm->getFontManager());
    m_fontForm = nullptr;
    m_font = DETAIL::FontRef(fontId);
    Form* form = root()->form();
    if (form && form->getFontManager()) {
        m_font.acquire(form->getFontManager());
        m_fontForm = form;
    }
    repaint();
}

Font* PopupMenu::currentFont() const
{
    // Sub-menus measure and draw with the root's font.
    return root()->m_font.get();
}

int32_t PopupMenu::rowHeight() const
{
    const Font* font = currentFont();
    // Without a font rows are 12 high, so that a menu can still be laid out and hit.
    return font ? font->lineHeight() + m_separatorStep : 12;
}

int32_t PopupMenu::entryHeight(const Item& item) const { return item.isSeparator() ? separatorHeight() : rowHeight(); }

int32_t PopupMenu::indent() const
{
    const bool checks =
        std::any_of(m_items.begin(), m_items.end(), [](const Item& item) { return item.checkState != CheckNone; });
    // Entries that are merely unchecked count as well, so captions do not shift when one is
    // switched. With an arrow size of 4 the indent is 9.
    return checks ? m_arrowSize + 5 : 0;
}

int32_t PopupMenu::captionWidth(const Item& item) const
{
    const Font* font = currentFont();
    int32_t width = font && !item.text.empty() ? font->measureText(item.text) : 0;
    // Room for the arrow: 12 more pixels with an arrow size of 4.
    if (item.subMenu) width += 2 * m_arrowSize + 4;
    return width;
}

Size PopupMenu::contentSize() const
{
    int32_t widest = 0;
    int64_t height = 0;
    const int32_t row = rowHeight(), separator = separatorHeight();
    for (const Item& item : m_items) {
        if (item.isSeparator()) {
            height += separator;
            continue;
        }
        height += row;
        widest = std::max(widest, captionWidth(item));
    }
    // The height is summed in 64 bits and capped at half the 32-bit range, so that adding borders
    // and the shadow afterwards cannot overflow.
    return Size{indent() + widest, int32_t(std::min<int64_t>(height, INT32_MAX / 2))};
}

Size PopupMenu::measuredContent() const
{
    // Hit tests, painting and scrolling ask for the size again and again; it is worked out only
    // after a change has cleared the flag.
    if (!m_contentKnown) {
        m_contentSize = contentSize();
        m_contentKnown = true;
    }
    return m_contentSize;
}

// ---- geometry ------------------------------------------------------------------------------

void PopupMenu::layout(int32_t x, int32_t y, Size wanted, const UIA::Rect& area)
{
    int32_t height = wanted.height;
    int32_t wantedWidth = wanted.width;
    bool scroll = false;
    // -1 means no limit. Either this limit or the area's height can cut the menu, and each cut
    // brings the scroll bar.
    if (m_maximumHeight != -1 && m_maximumHeight < height) {
        height = m_maximumHeight;
        scroll = true;
    }
    if (area.height() < height) {
        height = area.height();
        scroll = true;
    }
    if (scroll) wantedWidth += m_scrollBarWidth + m_border;
    // A fixed width replaces the measured one, the minimum then raises it, and the area has the
    // last word.
    int32_t width = m_fixedWidth != -1 ? m_fixedWidth : wantedWidth;
    width = std::max(width, m_minimumWidth);
    width = std::min(width, area.width());
    UIA::Rect rect{x, y, x + width, y + height};
    // The menu is moved, not shrunk: in an area 800 wide, x 750 with width 100 becomes 700 to 800.
    // As the size was already limited to the area, moving it in from one side does not push it out
    // at the other.
    if (rect.right > area.right) {
        rect.left -= rect.right - area.right;
        rect.right = area.right;
    }
    if (rect.bottom > area.bottom) {
        rect.top -= rect.bottom - area.bottom;
        rect.bottom = area.bottom;
    }
    if (rect.left < area.left) {
        rect.right += area.left - rect.left;
        rect.left = area.left;
    }
    if (rect.top < area.top) {
        rect.bottom += area.top - rect.top;
        rect.top = area.top;
    }
    m_menuRect = rect;
    m_scrollBar = scroll;
    const int32_t rightInset = scroll ? 2 * m_border + m_scrollBarWidth : m_border;
    m_contentRect = UIA::Rect{rect.left + m_border, rect.top + m_border, rect.right - rightInset,
                              rect.bottom - m_shadow - m_border};
    // A menu smaller than its borders gets an empty content rectangle instead of one turned inside
    // out.
    if (m_contentRect.right < m_contentRect.left) m_contentRect.right = m_contentRect.left;
    if (m_contentRect.bottom < m_contentRect.top) m_contentRect.bottom = m_contentRect.top;
    m_trackRect = scroll ? UIA::Rect{m_contentRect.right + m_border, m_contentRect.top,
                                     m_contentRect.right + m_border + m_scrollBarWidth, m_contentRect.bottom}
                         : UIA::Rect{};
    // Each layout starts at the first entry again.
    m_scrollX = 0;
    m_scrollY = 0;
}

int32_t PopupMenu::hiddenHeight() const { return std::max(measuredContent().height - m_contentRect.height(), 0); }

void PopupMenu::limitScroll()
{
    // Offsets run from minus the hidden part up to 0, where 0 shows the top. Content 500 high in
    // 200 visible rows allows -300 to 0.
    m_scrollY = std::clamp(m_scrollY, -hiddenHeight(), 0);
    const int32_t hiddenWidth = std::max(measuredContent().width - m_contentRect.width(), 0);
    m_scrollX = std::clamp(m_scrollX, -hiddenWidth, 0);
}

UIA::Rect PopupMenu::thumbRect() const
{
    if (!m_scrollBar) return {};
    const int32_t inner = m_trackRect.height() - 4;
    const int32_t content = measuredContent().height;
    const int32_t visible = m_contentRect.height();
    // The thumb's length shows how much is visible. A track 204 high has 200 inside; content of
    // 504 gives 200 x 200 / 504 = 79. At offset -150 of the 300 hidden rows the thumb starts 2 +
    // 60 below the track's top. The product needs 64 bits.
    int32_t length = content > 0 ? int32_t(int64_t(inner) * inner / content) : inner;
    // At least 4 pixels, so the thumb of a very long menu does not vanish.
    length = std::max(std::min(length, inner), 4);
    int32_t top = m_trackRect.top + 2;
    if (content > visible)
        top += int32_t(double(-m_scrollY) / double(content - visible) * double(inner - length));
    return UIA::Rect{m_trackRect.left + 2, top, m_trackRect.right - 2, top + length};
}

int32_t PopupMenu::itemTop(int32_t index) const
{
    // The negative scroll offset is included, so entries scrolled off the top get places above the
    // content rectangle.
    int32_t y = m_contentRect.top + m_scrollY;
    const int32_t row = rowHeight(), separator = separatorHeight();
    for (int32_t i = 0; i < index && size_t(i) < m_items.size(); ++i)
        y += m_items[size_t(i)].isSeparator() ? separator : row;
    return y;
}

UIA::Rect PopupMenu::itemRect(int32_t index) const
{
    const Item* entry = item(index);
    if (!entry) return {};
    const int32_t top = itemTop(index);
    return UIA::Rect{m_contentRect.left, top, m_contentRect.right, top + entryHeight(*entry)};
}

int32_t PopupMenu::hitTest(UIA::Point point) const
{
    if (!m_contentRect.contains(point) || m_items.empty()) return -1;
    // y runs along the lower edges, and the first one below the point wins: with rows of 18, a
    // point 20 below the start is on entry 1. Space below the last entry counts as that entry.
    int32_t y = m_contentRect.top + m_scrollY;
    const int32_t row = rowHeight(), separator = separatorHeight();
    for (size_t i = 0; i < m_items.size(); ++i) {
        y += m_items[i].isSeparator() ? separator : row;
        if (point.y < y) return int32_t(i);
    }
    return int32_t(m_items.size()) - 1;
}

PopupMenu* PopupMenu::menuAt(UIA::Point point)
{
    // Before any tree is open the menu's own root is asked, which then reports no menu.
    PopupMenu* top = g_openRoot ? g_openRoot : root();
    if (!top->m_open) return nullptr;
    if (top->m_menuRect.contains(point)) return top;
    // The open sub-menus lie along one chain: the highlighted entries'.
    for (PopupMenu* menu = top->openSubMenu(); menu; menu = menu->openSubMenu())
        if (menu->m_menuRect.contains(point)) return menu;
    return nullptr;
}

// ---- opening and closing ---------------------------------------------------------------------

Form* PopupMenu::hostForm() const
{
    const PopupMenu* top = root();
    // The form the tree was opened on goes before the one the root control sits in; the two may
    // differ.
    if (top->m_openForm) return top->m_openForm;
    return top->form();
}

UIA::WindowBase* PopupMenu::separateWindow() const { return m_separate && m_window ? m_window.get() : nullptr; }

bool PopupMenu::popup(int32_t x, int32_t y, Form* form, bool separateWindow, bool captureMouse)
{
    // A separate window is used only when the caller names a form.
    return open(x, y, form, separateWindow && form, captureMouse);
}

bool PopupMenu::open(int32_t x, int32_t y, Form* form, bool separateWindow, bool captureMouse)
{
    // The click that opens a menu also sends a button release. Releases are ignored until the
    // ticks run out or a button goes down, or that one would choose an entry or close the menu at
    // once.
    m_releaseGuard = kReleaseGuardTicks;
    Form* host = form ? form : root()->form();
    if (!host) host = form ? form : this->form();
    if (!host) return false;
    // Only the root notes the form; sub-menus find it through hostForm().
    if (root() == this) m_openForm = host;
    // A font named before the menu knew a form is taken now.
    if (root() == this && !m_font.get() && m_font.id() && host->getFontManager()) {
        if (m_fontForm) m_font.release(m_fontForm->getFontManager());
        m_font.acquire(host->getFontManager());
        m_fontForm = host;
    }

    // Measured afresh: a sub-menu measures with its root's font, which may
    // have changed since.
    m_contentKnown = false;
    const Size content = measuredContent();
    // With a border of 1 and a shadow of 2, content of 120 x 200 asks for 124 x 204.
    const Size wanted{content.width + 2 * m_border + m_shadow, content.height + 2 * m_border + m_shadow};
    UIA::Rect area;
    if (separateWindow) {
        area = UIA::getWorkArea();
        // If no work area is reported, a square of 32768 pixels stands in, so the layout does not
        // cut the menu to nothing.
        if (area.isEmpty()) area = UIA::Rect{0, 0, 1 << 15, 1 << 15};
    } else {
        const Size size = host->getSize();
        area = UIA::Rect{0, 0, size.width, size.height};
    }
    layout(x, y, wanted, area);
    m_separate = separateWindow;

    PopupMenu* top = root();
    if (top != this) {
        // The root control covers every open menu, so that its form routes
        // their events to it and repaints them with it.
        if (!separateWindow && top->form() == host) top->setRect(unite(top->getRect(), m_menuRect));
    } else if (!separateWindow && this->form() == host) {
        setRect(m_menuRect);
    }
    if (separateWindow) {
        // Made at the first separate opening and kept for later ones.
        if (!m_window) m_window = std::make_unique<PopupMenuWindow>(*this);
        UIA::WindowBase* owner = nullptr;
        if (FormContainer* container = host->formContainer())
            if (Frame* frame = container->getWindow()) owner = frame->getNativeWindow();
        // m_open is set further down, so a menu whose window could not be made does not count as
        // open.
        if (!m_window->show(m_menuRect, owner)) return false;
    }

    m_open = true;
    // The entry chosen last time is lit at once; highlight() resets this index for sub-menus,
    // which start with none lit.
    m_highlighted = m_chosenIndex;
    m_dragging = false;
    // The first menu opened makes its root the open tree and may take the pointer. Sub-menus
    // opened later find the root set and leave the capture as it is.
    if (!g_openRoot) {
        g_openRoot = top;
        if (captureMouse) top->captureTree();
    }
    repaint();
    return true;
}

bool PopupMenu::captureTree()
{
    // Tells releaseTree() that there is a capture, or a pending request for one, to end.
    m_capturing = true;
    if (m_separate && m_window) {
        m_window->capture();
        return true;
    }
    return Control::captureMouse();
}

void PopupMenu::releaseTree()
{
    if (!m_capturing) return;
    // Lowered before the release, so that a capture-ended event coming back during it does not
    // release a second time.
    m_capturing = false;
    if (m_separate && m_window) {
        m_window->stopCapture();
        return;
    }
    if (hasMouseCapture()) releaseMouseCapture();
}

void PopupMenu::closeMenu()
{
    // Inner menus close first, while this menu's highlight still leads to them.
    if (PopupMenu* sub = openSubMenu()) sub->closeMenu();
    if (!m_open) return;
    // Must come before m_open is cleared, because repaint() does nothing for a closed menu and the
    // old picture would stay on the form.
    repaint();
    m_open = false;
    m_dragging = false;
    releaseTree();
    if (m_window) m_window->hide();
    if (g_pointerMenu == this) g_pointerMenu = nullptr;
}

void PopupMenu::closeAll()
{
    // The open root is taken if it is this menu or its root; otherwise this menu's own root is
    // closed and the other tree stays open.
    PopupMenu* top = g_openRoot && (g_openRoot == root() || g_openRoot == this) ? g_openRoot : root();
    top->releaseTree();
    top->closeMenu();
    // The root control shrinks back to where it sits in its form.
    if (top->form() && !top->m_separate && top->getRect() != top->m_savedRect) top->setRect(top->m_savedRect);
    // Forgotten only after closeMenu(), whose repaints still need the form the tree was opened on.
    top->m_openForm = nullptr;
    if (g_openRoot == top) g_openRoot = nullptr;
    g_pointerMenu = nullptr;
}

void PopupMenu::closeTree(int32_t causeType, const void* cause)
{
    // Taken before closeAll(), which clears g_openRoot.
    PopupMenu* top = g_openRoot ? g_openRoot : root();
    closeAll();
    // Sent after closing, so a listener finds no open tree. Here the closed event comes alone;
    // after a choice it follows the chosen event.
    ValueEvent closed{causeType, cause};
    top->notifyListeners(kEventClosed, &closed);
}

bool PopupMenu::choose(PopupMenu* menu, int32_t index, int32_t causeType, const void* cause)
{
    if (!menu) return false;
    const Item* entry = menu->item(index);
    // A refusal returns false with the tree still open, so a click on a separator, a greyed entry
    // or one with a sub-menu does not dismiss it.
    if (!entry || entry->inactive || entry->subMenu) return false;
    PopupMenu* top = g_openRoot ? g_openRoot : root();
    // Clears the marks of an earlier choice along the whole open chain, so that afterwards one
    // menu in it holds the chosen index. The root is also marked as chosen, whichever menu the
    // entry is in.
    for (PopupMenu* open = top; open; open = open->openSubMenu()) {
        open->m_chosenIndex = -1;
        open->m_chosen = false;
    }
    menu->m_chosen = true;
    menu->m_chosenIndex = index;
    top->m_chosen = true;
    // An entry with a check state flips between on and off before the listeners hear of it; one
    // without stays as it is.
    Item& chosen = menu->m_items[size_t(index)];
    if (chosen.checkState == CheckOn)
        chosen.checkState = CheckOff;
    else if (chosen.checkState == CheckOff)
        chosen.checkState = CheckOn;
    // Everything is closed before the events go out. The listeners are the root's, and the event
    // names the menu and index of the entry.
    closeAll();
    MenuChoiceEvent choice;
    choice.causeType = causeType;
    choice.cause = cause;
    choice.menu = menu;
    choice.index = index;
    top->notifyListeners(kEventChosen, &choice);
    ValueEvent closed{causeType, cause};
    top->notifyListeners(kEventClosed, &closed);
    return true;
}

bool PopupMenu::highlight(int32_t index)
{
    const Item* entry = item(index);
    // A separator leaves the highlight where it was, whereas an inactive entry clears it.
    if (entry && entry->isSeparator()) return false;
    // An inactive entry never lights: the pointer on it is on no entry.
    const bool inactive = entry && entry->inactive;
    if (!entry || inactive) index = -1;
    if (inactive) {
        if (m_highlighted >= 0) highlight(-1);
        return false;
    }
    if (index == m_highlighted) return true;
    // Has to happen before m_highlighted changes: afterwards openSubMenu() would look at the new
    // entry and the old sub-menu would stay open.
    if (PopupMenu* sub = openSubMenu()) sub->closeMenu();
    const int32_t old = m_highlighted;
    m_highlighted = index;
    repaintRows(old, index);
    if (entry && entry->subMenu && !entry->subMenu->m_open && m_open) {
        PopupMenu* sub = entry->subMenu;
        sub->m_root = root();
        sub->m_chosenIndex = -1;
        // Opens one pixel right of this menu, level with the entry, in the same kind of place as
        // this menu. It asks for no capture, as the pointer is handled for the whole tree by the
        // root.
        sub->open(m_menuRect.right + 1, itemTop(index), hostForm(), m_separate, false);
    }
    return true;
}

void PopupMenu::endReleaseGuard()
{
    m_releaseGuard = 0;
    // The guard that counts may be the open root's rather than this menu's, so both are ended.
    if (g_openRoot) g_openRoot->m_releaseGuard = 0;
}

PopupMenu* PopupMenu::draggingMenu()
{
    PopupMenu* top = g_openRoot ? g_openRoot : root();
    // A drag keeps its menu even when the pointer leaves it, so the flag is searched along the
    // chain instead of the menu under the point.
    for (PopupMenu* menu = top; menu; menu = menu->openSubMenu())
        if (menu->m_open && menu->m_dragging) return menu;
    return nullptr;
}

// ---- events ------------------------------------------------------------------------------------

bool PopupMenu::handleEvent(int32_t type, void* event)
{
    switch (type) {
    case UIA::EventTimer:
        // Only a positive count runs down; 0 and the -1 of a detached menu stay. False is returned
        // although the tick was used.
        if (m_releaseGuard > 0) --m_releaseGuard;
        return false;
    case UIA::EventMouse: {
        if (!event) return false;
        const auto* mouse = static_cast<const UIA::MouseEvent*>(event);
        const UIA::Point point{mouse->x, mouse->y};
        PopupMenu* top = g_openRoot;
        if (mouse->action == UIA::MouseDown || mouse->action == UIA::MouseDoubleClick) {
            // A new press ends the guard, so the release that belongs to it counts.
            m_releaseGuard = 0;
            if (top) top->m_releaseGuard = 0;
            // With no tree open, a press with the button set by the open mode opens this menu at
            // the pointer, on the root's form; other presses are left to the base control.
            if (!top) {
                const bool left = mouse->button == UIA::MouseLeft && (m_openMode == OpenLeftButton || m_openMode == OpenEitherButton);
                const bool right = mouse->button == UIA::MouseRight && (m_openMode == OpenRightButton || m_openMode == OpenEitherButton);
                if (left || right) {
                    popup(point.x, point.y, nullptr, false, true);
                    return true;
                }
                return Control::handleEvent(type, event);
            }
            if (mouse->button == UIA::MouseLeft) {
                if (PopupMenu* menu = top->menuAt(point); menu && menu->m_scrollBar) {
                    UIA::Rect grip = menu->thumbRect();
                    // A short thumb is hard to hit, so a taller grip around its middle takes the
                    // press; the drawn thumb keeps its size.
                    if (grip.height() < kThumbGripHeight) {
                        const int32_t middle = (grip.top + grip.bottom) / 2;
                        grip.top = middle - kThumbGripHeight / 2;
                        grip.bottom = grip.top + kThumbGripHeight;
                    }
                    if (grip.contains(point)) {
                        menu->m_dragging = true;
                        // The start point and the offset at that moment are kept, and each move is
                        // worked out from them, so rounding does not add up during the drag.
                        menu->m_dragStartY = point.y;
                        menu->m_dragSavedX = menu->m_scrollX;
                        menu->m_dragSavedY = menu->m_scrollY;
                    }
                }
            }
            // While a tree is open every press is swallowed, even outside it. Choosing and closing
            // wait for the release.
            return true;
        }
        if (mouse->action != UIA::MouseUp) return true;
        // Checked before anything else is done with a release; see the guard set in open().
        if (m_releaseGuard > 0 || (top && top->m_releaseGuard > 0)) return true;
        if (!top) return true;
        // The release that ends a drag chooses nothing, wherever the pointer is by then.
        if (PopupMenu* dragging = top->draggingMenu()) {
            dragging->m_dragging = false;
            return true;
        }
        PopupMenu* menu = top->menuAt(point);
        if (menu) {
            // The result is not needed: if the entry refuses, the tree simply stays open.
            top->choose(menu, menu->hitTest(point), type, event);
            return true;
        }
        top->closeTree(type, event);
        return true;
    }
    case UIA::EventMouseDrag:
    case UIA::EventMouseMove: {
        PopupMenu* top = g_openRoot;
        if (!event || !top) return Control::handleEvent(type, event);
        const auto* move = static_cast<const UIA::MouseMoveEvent*>(event);
        const UIA::Point point{move->x, move->y};
        if (PopupMenu* dragging = top->draggingMenu()) {
            const int32_t content = dragging->measuredContent().height;
            const int32_t visible = dragging->m_contentRect.height();
            const double ratio = content < visible || content <= 0 ? 1.0 : double(visible) / double(content);
            // Moving the thumb down moves the content up, enlarged by content over visible height.
            // With 400 high content and 200 visible the ratio is 0.5, so 20 pixels down change the
            // offset by -40; limitScroll() then keeps it in range.
            dragging->m_scrollY = int32_t(double(dragging->m_dragStartY - point.y) / ratio) + dragging->m_dragSavedY;
            dragging->limitScroll();
            dragging->repaint();
            return true;
        }
        PopupMenu* menu = top->menuAt(point);
        // Outside all menus the highlight and any open sub-menu stay, so the pointer may cross a
        // gap between menus.
        if (!menu) return true;
        g_pointerMenu = menu;
        const int32_t index = menu->hitTest(point);
        menu->highlight(index);
        return true;
    }
    case UIA::EventMouseWheel: {
        if (!event) return true;
        PopupMenu* menu = g_pointerMenu ? g_pointerMenu : (g_openRoot ? g_openRoot : this);
        if (!menu->m_open) return true;
        const auto* wheel = static_cast<const UIA::WheelEvent*>(event);
        // Ctrl takes a larger step.
        const bool ctrl = (wheel->modifiers & UIA::ModifierCtrl) != 0;
        const double step = ctrl ? double(menu->measuredContent().width) : double(menu->rowHeight());
        // A delta of 120 moves one row; a positive one raises the offset towards 0, back to the
        // first entries. With Ctrl the step is the content's width instead.
        menu->m_scrollY += int32_t(double(wheel->delta) * step / 120.0);
        menu->limitScroll();
        menu->repaint();
        return true;
    }
    case EventCaptureEnded: {
        PopupMenu* top = g_openRoot;
        // The end of a capture that does not belong to the open tree is ignored.
        if (!top || (top != this && top != root())) return true;
        top->repaint();
        // Listeners get this event type as the cause, with no event record behind it.
        top->closeTree(EventCaptureEnded, nullptr);
        return true;
    }
    case EventTooltipRequest: {
        // The lit entry of the menu last under the pointer supplies the text; an entry without a
        // tooltip leaves the request to the base control.
        if (event && g_pointerMenu && g_pointerMenu->m_open) {
            const Item* entry = g_pointerMenu->item(g_pointerMenu->m_highlighted);
            if (entry && !entry->tooltip.empty()) {
                auto* request = static_cast<TooltipRequest*>(event);
                request->text = entry->tooltip;
                request->needsResolving = false;
                return true;
            }
        }
        return Control::handleEvent(type, event);
    }
    default: break;
    }
    return Control::handleEvent(type, event);
}

// ---- attaching -----------------------------------------------------------------------------------

void PopupMenu::setForm(Form* form)
{
    if (form && form == this->form()) return;
    Control::setForm(form);
    // A font that was named before there was a form is taken from this form's manager now.
    if (form && m_font.id() && !m_font.get() && form->getFontManager()) {
        m_font.acquire(form->getFontManager());
        m_fontForm = form;
    }
    // The control's resting place. Opening enlarges its rectangle to cover the menus, and
    // closeAll() puts this one back.
    m_savedRect = getRect();
    addTick(0, 1);
}

void PopupMenu::detachFromForm()
{
    // Closed while the form is still attached, since closing repaints and restores the control's
    // rectangle on it. The font also goes back before the base detaches.
    if (m_open) closeAll();
    removeTick(0);
    m_releaseGuard = -1;
    if (m_fontForm) m_font.release(m_fontForm->getFontManager());
    m_fontForm = nullptr;
    if (g_openRoot == this) g_openRoot = nullptr;
    Control::detachFromForm();
}

// ---- painting ----------------------------------------------------------------------------------------

void PopupMenu::repaint()
{
    if (!m_open) return;
    if (m_separate) {
        if (m_window) m_window->refresh();
        return;
    }
    // Inside a form the root control draws the whole chain, so it is the root that is invalidated,
    // not this menu.
    PopupMenu* top = root();
    if (top->form()) top->invalidate();
    // A menu opened on another form than the root's own is not covered by the root control, so its
    // rectangle is invalidated on that form directly.
    if (Form* host = hostForm(); host && host != top->form()) host->invalidateRect(m_menuRect);
}

void PopupMenu::repaintRows(int32_t first, int32_t second)
{
    if (!m_open) return;
    // The old and the new row; either may be -1, which item() filters out. Each row is cut to the
    // content rectangle, as a scrolled one can reach beyond it.
    for (int32_t index : {first, second}) {
        if (!item(index)) continue;
        UIA::Rect row = itemRect(index);
        row.left = std::max(row.left, m_contentRect.left);
        row.right = std::min(row.right, m_contentRect.right);
        row.top = std::max(row.top, m_contentRect.top);
        row.bottom = std::min(row.bottom, m_contentRect.bottom);
        if (row.isEmpty()) continue;
        if (m_separate) {
            if (m_window) m_window->refreshRect(row);
        } else if (Form* host = hostForm()) {
            host->invalidateRect(row);
        }
    }
}

void PopupMenu::paint(UIA::Picture& picture)
{
    if (!m_open || m_separate) return;
    paintMenu(picture);
    // Sub-menus are drawn after their parents, so they lie on top where they overlap.
    for (PopupMenu* sub = openSubMenu(); sub; sub = sub->openSubMenu())
        if (!sub->m_separate) sub->paintMenu(picture);
}

void PopupMenu::paintWindow(UIA::Picture& picture) const
{
    const UIA::Rect& rect = m_menuRect;
    // Filled first so that pixels the menu leaves out, such as the cut corners, still have a
    // colour in the window.
    picture.fillRect(0, 0, rect.width(), rect.height(), m_shadowColour);
    const int32_t x = picture.originX(), y = picture.originY();
    // paintMenu() draws at the menu's own coordinates. With the menu at 300, 200 the origin moves
    // by -300, -200, so its corner lands at 0, 0; the old origin is put back afterwards.
    picture.setOrigin(x - rect.left, y - rect.top);
    paintMenu(picture);
    picture.setOrigin(x, y);
}

void PopupMenu::paintMenu(UIA::Picture& picture) const
{
    if (!m_open) return;
    const UIA::Rect& r = m_menuRect;
    const UIA::Rect& c = m_contentRect;
    const int32_t bodyRight = r.right - m_shadow;
    const int32_t bodyBottom = r.bottom - m_shadow;
    const int32_t bodyWidth = bodyRight - r.left;
    // 1. The body around the content, corners cut.
    if (bodyWidth > 0 && bodyBottom > r.top) {
        for (int32_t y = r.top; y < bodyBottom; ++y) {
            const bool edgeRow = y == r.top || y == bodyBottom - 1;
            const int32_t from = edgeRow ? r.left + 1 : r.left;
            const int32_t to = edgeRow ? bodyRight - 1 : bodyRight;
            // Beside the content only the left and right strips are drawn, since the entries below
            // paint their own background.
            if (y >= c.top && y < c.bottom) {
                if (c.left > from) picture.drawHLine(from, y, c.left - from, m_background);
                if (to > c.right) picture.drawHLine(c.right, y, to - c.right, m_background);
            } else if (to > from) {
                picture.drawHLine(from, y, to - from, m_background);
            }
        }
    }
    // 2. The shadow: a column right of the body from two rows below the
    // top, and a row below the body from two pixels right of the left edge.
    if (m_shadow > 0) {
        picture.fillRect(bodyRight, r.top + 2, m_shadow, r.bottom - r.top - 2, m_shadowColour);
        picture.fillRect(r.left + 2, bodyBottom, bodyRight - r.left - 2, m_shadow, m_shadowColour);
    }
    // 3. The scroll bar: the track framed with its corners cut, the thumb
    // inside it.
    if (m_scrollBar && !m_trackRect.isEmpty()) {
        const UIA::Rect& t = m_trackRect;
        picture.drawHLine(t.left + 1, t.top, t.width() - 2, m_lineColour);
        picture.drawHLine(t.left + 1, t.bottom - 1, t.width() - 2, m_lineColour);
        picture.drawVLine(t.left, t.top + 1, t.height() - 2, m_lineColour);
        picture.drawVLine(t.right - 1, t.top + 1, t.height() - 2, m_lineColour);
        const UIA::Rect thumb = thumbRect();
        picture.fillRect(thumb.left, thumb.top, thumb.width(), thumb.height(), m_lineColour);
    }
    // 4. The entries inside the content rectangle, only the rows the
    // picture's clip lets through.
    if (c.isEmpty()) return;
    UIA::PictureClipScope clip(picture, c);
    Font* font = currentFont();
    const int32_t row = rowHeight(), separator = separatorHeight();
    const int32_t captionLeft = c.left + indent();
    const UIA::Rect& visible = picture.clipRect();
    const int32_t visibleTop = picture.isClipping() ? visible.top : INT32_MIN;
    const int32_t visibleBottom = picture.isClipping() ? visible.bottom : INT32_MAX;
    int32_t y = c.top + m_scrollY;
    for (size_t i = 0; i < m_items.size(); ++i) {
        const Item& entry = m_items[i];
        const int32_t height = entry.isSeparator() ? separator : row;
        const int32_t top = y;
        y += height;
        // y is already the lower edge here: entries wholly above the visible part are skipped, and
        // the loop stops at the first one wholly below it.
        if (y <= visibleTop || y <= c.top) continue;
        if (top >= visibleBottom || top >= c.bottom) break;
        const bool highlighted = int32_t(i) == m_highlighted;
        picture.fillRect(c.left, top, c.width(), height, highlighted ? m_highlightBackground : m_background);
        if (entry.isSeparator()) {
            picture.drawHLine(c.left, top + 1, c.width(), m_lineColour);
            continue;
        }
        if (font && !entry.text.empty()) {
            const int32_t textTop = top + m_separatorStep / 2;
            const int32_t width = std::max(c.right - captionLeft, 0);
            // Greyed wins over highlighted. A highlighted entry gets the selected text drawing
            // only if the style asks for it, and the normal one otherwise.
            if (entry.inactive)
                font->drawText(picture, captionLeft + m_scrollX, textTop, width, font->lineHeight(), entry.text,
                               m_disabledText);
            else if (highlighted && m_highlightText)
                font->drawSelectedText(picture, captionLeft + m_scrollX, textTop, width, font->lineHeight(), entry.text);
            else
                font->drawText(picture, captionLeft + m_scrollX, textTop, width, font->lineHeight(), entry.text);
        }
        const int32_t middle = top + height / 2;
        if (entry.subMenu) {
            // A right-pointing triangle ending 4 pixels left of the edge.
            const int32_t columns = m_arrowSize + 1;
            // With an arrow size of 4 there are five columns from 9 pixels left of the edge, 9, 7,
            // 5, 3 and 1 pixels high.
            const int32_t first = c.right - 4 - columns;
            for (int32_t k = 0; k < columns; ++k) {
                const int32_t half = m_arrowSize - k;
                picture.drawVLine(first + k, middle - half, 2 * half + 1, m_lineColour);
            }
        }
        if (entry.checkState == CheckOn) {
            // A diamond at the content's left edge.
            const int32_t radius = std::max(m_arrowSize - 1, 0);
            for (int32_t k = -radius; k <= radius; ++k) {
                const int32_t half = radius - (k < 0 ? -k : k);
                picture.drawVLine(c.left + radius + k, middle - half, 2 * half + 1, m_lineColour);
            }
        }
    }
}

// ---- records ------------------------------------------------------------------------------------------

bool PopupMenu::read(GP::Stream& stream)
{
    if (!Control::read(stream)) return false;
    const uint32_t version = uint32_t(stream.readInt32());
    if (!streamGood(stream)) return false;
    if (version > kPartVersion) GP::reportFatalError(__FILE__, __LINE__, "Invalid PopupMenu control resource version!");
    const uint32_t count = uint32_t(stream.readInt32());
    if (!streamGood(stream)) return false;
    // The old entries go only once version and count were read, so a record that fails before this
    // point leaves the menu as it was.
    clear();
    // The count comes from the record: entries are added only as far as
    // the bytes reach.
    for (uint32_t i = 0; i < count; ++i) {
        const int8_t separator = stream.readInt8();
        // Checked for every entry, so a count larger than the data ends here with false; entries
        // read up to then stay in the menu.
        if (!streamGood(stream)) return false;
        if (separator != 0) {
            addSeparator();
            continue;
        }
        const std::string caption = stream.readNarrowString();
        const int32_t data = stream.readInt32();
        if (!streamGood(stream)) return false;
        // The caption in the record is looked up in the texts table, and the menu holds the
        // translated text from here on.
        const GP::String& text = GP::resourceTextsTable().translateText(caption);
        addItem(text, {}, data);
    }
    return true;
}

bool PopupMenu::write(GP::Stream& stream) const
{
    bool good = Control::write(stream);
    good = stream.writeInt32(int32_t(kPartVersion)) == 4 && good;
    good = stream.writeInt32(int32_t(m_items.size())) == 4 && good;
    for (const Item& entry : m_items) {
        // Only a separator is written as one: a greyed entry with a caption
        // keeps its caption (the record has no room for the greying).
        if (entry.isSeparator()) {
            good = stream.writeInt8(1) == 1 && good;
            continue;
        }
        good = stream.writeInt8(0) == 1 && good;
        // The caption goes out as the menu holds it now, which after read() is the translated
        // text. Second text, tooltip, check state and sub-menu are not part of the record.
        const std::string bytes = GP::toUtf8(entry.text);
        // A complete write counts 4 bytes more than the text itself.
        good = stream.writeNarrowString(bytes) == 4 + bytes.size() && good;
        good = stream.writeInt32(entry.id) == 4 && good;
    }
    return good && streamGood(stream);
}

} // namespace Hcy::TKL
