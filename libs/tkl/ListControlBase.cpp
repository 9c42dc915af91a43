/*
 * Implements a scrolling grid of cells with an optional header, and hosts a form whose controls
 * sit over the cells. Sizes are kept as a default plus sparse per-position entries, from which the
 * geometry functions derive content coordinates; the pane's viewport and offsets turn these into
 * form coordinates. Input passes the drag gesture, the scroll bars and the hosted form before the
 * list's own button, move and key handlers, which end in selectCell, setSortKey or the size
 * setters. Selection lives with the subclass, and a bit mirror here lets walks skip unselected
 * rows. Notifications go through the virtual notify, carrying the input event that SourceScope
 * recorded.
 */
#include "libs/tkl/ListControlBase.h"

#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/EventPoints.h"
#include "libs/tkl/Form.h"
#include "libs/uia/Cursors.h"
#include "libs/uia/Events.h"
#include "libs/uia/KeyState.h"
#include "libs/uia/Picture.h"

#include <algorithm>
#include <bit>
#include <climits>

namespace Hcy::TKL::DETAIL {

namespace {

// Coordinates are summed in 64 bits and cut to the 32-bit range only here, so a very tall list
// sticks at the limit instead of wrapping: 3,000,000,000 becomes 2,147,483,647.
int32_t held32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }
// As held32, but a negative size becomes 0.
int32_t heldSize(int64_t v) { return int32_t(std::clamp<int64_t>(v, 0, INT32_MAX)); }

UIA::Rect rect64(int64_t l, int64_t t, int64_t r, int64_t b) { return UIA::Rect{held32(l), held32(t), held32(r), held32(b)}; }

bool isMouse(int32_t type) { return type >= UIA::EventMouse && type <= 1099; }

// The input event being handled, for the notifications sent meanwhile; the
// previous one comes back at the end (handlers nest).
class SourceScope {
public:
    // Takes references to the list's two source fields, so the list must outlive the scope.
    SourceScope(int32_t& type, const void*& data, int32_t newType, const void* newData)
        : m_type(type), m_data(data), m_savedType(type), m_savedData(data)
    {
        type = newType;
        data = newData;
    }
    ~SourceScope()
    {
        m_type = m_savedType;
        m_data = m_savedData;
    }
    SourceScope(const SourceScope&) = delete;
    SourceScope& operator=(const SourceScope&) = delete;

private:
    int32_t& m_type;
    const void*& m_data;
    int32_t m_savedType;
    const void* m_savedData;
};

// A walk over a size-sorted map of (position -> size) that answers which
// slot holds a coordinate: slots of `pitch` between the entries, an entry's
// own size plus spacing at its key.
int32_t slotAt(const std::map<int32_t, int32_t>& sizes, int64_t defaultSize, int64_t spacing, int64_t coordinate)
{
    // The answer is not bounded by the number of slots, as this function does not know it; callers
    // clamp or check it. Spacing belongs to the slot before it. With default 20, spacing 2 and an
    // entry 2 -> 50, slot 2 covers 44 to 95: coordinate 60 gives 2 and coordinate 100 gives 3.
    if (coordinate < 0) return -1;
    const int64_t pitch = defaultSize + spacing;
    int64_t position = 0; // start of slot `index`
    int64_t index = 0;
    for (const auto& [key, size] : sizes) {
        // Keys ascend and index is one past the last key seen, so only a negative key is skipped
        // here.
        if (key < index) continue;
        const int64_t between = int64_t(key) - index;
        // The coordinate lies in the run of default-sized slots before this entry, so a division
        // finds it without visiting each slot.
        if (pitch > 0 && coordinate < position + between * pitch)
            return held32(index + (coordinate - position) / pitch);
        position += between * std::max<int64_t>(pitch, 0);
        index = key;
        const int64_t slot = int64_t(size) + spacing;
        if (slot > 0 && coordinate >= position && coordinate < position + slot) return held32(index);
        position += slot;
        ++index;
    }
    // Without a positive pitch the slots after the last entry have no extent, and dividing by it
    // would fail or give nonsense.
    if (pitch <= 0 || coordinate < position) return held32(index);
    return held32(index + (coordinate - position) / pitch);
}

// The start of slot k: k * pitch plus the differences of the entries before it.
int64_t slotStart(const std::map<int32_t, int32_t>& sizes, int64_t defaultSize, int64_t spacing, int32_t k)
{
    // The cost depends on the number of entries, not on k. With default 20, spacing 2 and an entry
    // 2 -> 50, slot 3 starts at 3 * 22 + 30 = 96, which agrees with slotAt. For k equal to the
    // slot count the result is the end of the content plus one spacing.
    int64_t start = int64_t(k) * (defaultSize + spacing);
    for (const auto& [key, size] : sizes) {
        if (key >= k) break;
        start += int64_t(size) - defaultSize;
    }
    return start;
}

} // namespace

// ---- the content form -------------------------------------------------------------------

// The list's inner form. It lives at the list's top-left in the sub-form's
// coordinates, like any hosted form, but its controls use content
// coordinates: every point, rectangle and region crossing its edge is
// moved by the list's content delta (the view's place in the list plus the
// scroll offset), and what lies outside the view is none of its controls'.
class OriginForm : public Form {
public:
    explicit OriginForm(ListControlBase& list) : m_list(list) {}

    // The size asked for is ignored here and in setSize: the form is as large as the list's
    // viewport, whatever its container proposes.
    void applyContainerSize(Size) override { fitToView(); }
    void setSize(Size) override { fitToView(); }

    bool handleEvent(int32_t type, void* event) override
    {
        // The point is tested in list coordinates, before any shift. Only the branches that pass a
        // point on to the controls build an EventPointShift, which stays alive while Form handles
        // the event.
        const UIA::Rect view = m_list.viewInList();
        UIA::Point p;
        const bool hasPoint = eventPoint(type, event, p);
        const bool inside = hasPoint && view.contains(p);
        if (isMouse(type)) {
            // A control holding the capture keeps getting shifted events after the pointer has
            // left the view, so a drag begun inside it can go on outside.
            if (inside || captureControl()) {
                EventPointShift shift(type, event, m_list.contentDelta());
                return Form::handleEvent(type, event);
            }
            if (type == UIA::EventMouse || type == UIA::EventMouseDrag || type == UIA::EventMouseMove) {
                // Its controls lose the pointer; the event stays the list's.
                UIA::MouseMoveEvent leave{0, 0, eventModifiers(type, event)};
                Form::handleEvent(UIA::EventMouseLeave, &leave);
                return false;
            }
            return Form::handleEvent(type, event);
        }
        switch (type) {
        case UIA::EventDragOver: {
            if (!inside) return false;
            EventPointShift shift(type, event, m_list.contentDelta());
            return Form::handleEvent(type, event);
        }
        // Returning false leaves drop and drag leave to the list, which has its own handling for
        // both.
        case UIA::EventDrop:
        case UIA::EventDragLeave: return false;
        case EventTooltipRequest: {
            if (inside) {
                EventPointShift shift(type, event, m_list.contentDelta());
                return Form::handleEvent(type, event);
            }
            // Outside the view no control can own the tooltip, so the form's own text answers, if
            // it has one.
            auto* request = static_cast<TooltipRequest*>(event);
            if (!request || tooltip().empty()) return false;
            request->text = tooltip();
            request->needsResolving = true;
            return true;
        }
        case EventCaptureEnded:
            // The container's capture is given back only if this form holds it; another form's
            // capture stays. Form then hears the event as well, for the capture of its controls.
            if (FormContainer* owner = formContainer(); owner && owner->captureForm() == this)
                owner->releaseCaptureForm();
            return Form::handleEvent(type, event);
        default: return Form::handleEvent(type, event);
        }
    }

    // The point comes in content coordinates and is moved to list coordinates first, since the
    // base conversion knows nothing of scrolling. The three functions below it follow the same
    // rule.
    UIA::Point formToScreen(UIA::Point point) const override { return Form::formToScreen(shifted(point)); }
    UIA::Point formToClient(UIA::Point point) const override { return Form::formToClient(shifted(point)); }
    UIA::Rect formRectToScreen(const UIA::Rect& rect) const override
    {
        return Form::formRectToScreen(rect.translated(m_list.contentDelta()));
    }
    UIA::Rect formRectToClient(const UIA::Rect& rect) const override
    {
        return Form::formRectToClient(rect.translated(m_list.contentDelta()));
    }

    Control* findTaggedControlAt(int32_t x, int32_t y, int32_t& tag) const override
    {
        // Expects list coordinates and takes the delta off itself, so a caller must not convert
        // the point beforehand.
        const UIA::Point d = m_list.contentDelta();
        if (!m_list.viewInList().contains(UIA::Point{x, y})) return nullptr;
        return Form::findTaggedControlAt(x - d.x, y - d.y, tag);
    }

    bool getRepaintRegion(GP::UpdateRegion& region) override
    {
        // Read before the base call, so that call cannot change the answer.
        const bool whole = wholeFormDirty();
        Form::getRepaintRegion(region);
        const UIA::Rect view = m_list.viewInList();
        if (whole) {
            // The form is only as large as the view. Its whole area, moved by a scroll offset,
            // would cover just part of the view, so a full repaint takes the view itself.
            region.set(regionRect(view));
        } else {
            const UIA::Point d = m_list.contentDelta();
            region.offset(d.x, d.y);
            region.intersectRect(regionRect(view));
        }
        return !region.isEmpty();
    }

    bool getOpaqueRegion(GP::UpdateRegion& region) override
    {
        // What the controls cover is moved to list coordinates and cut to the view, since nothing
        // scrolled out of it hides what lies behind the list.
        if (!Form::getOpaqueRegion(region)) return false;
        const UIA::Point d = m_list.contentDelta();
        region.offset(d.x, d.y);
        region.intersectRect(regionRect(m_list.viewInList()));
        return !region.isEmpty();
    }

    bool paintTo(UIA::Picture& picture, const GP::UpdateRegion& region) override
    {
        const UIA::Point d = m_list.contentDelta();
        GP::UpdateRegion moved;
        // The caller's region is const and in list coordinates; a copy is cut to the view and then
        // moved into content coordinates for the base.
        moved.combine(moved, region);
        moved.intersectRect(regionRect(m_list.viewInList()));
        if (moved.isEmpty()) return false;
        moved.offset(-d.x, -d.y);
        // The clip is set before the origin moves, because the view rectangle is in list
        // coordinates.
        UIA::PictureClipScope scope(picture, m_list.viewInList());
        picture.setOrigin(picture.originX() + d.x, picture.originY() + d.y);
        return Form::paintTo(picture, moved);
    }

private:
    UIA::Point shifted(UIA::Point p) const
    {
        const UIA::Point d = m_list.contentDelta();
        return UIA::Point{p.x + d.x, p.y + d.y};
    }
    void fitToView()
    {
        const UIA::Rect view = m_list.viewport();
        const Size size{std::max(view.width(), 0), std::max(view.height(), 0)};
        // An unchanged size returns early. layout runs on each invalidate of a list in a form, so
        // repainting here every time would cause needless work.
        if (size == Form::getSize()) return;
        Form::setSize(size);
        invalidateAll();
    }

    ListControlBase& m_list;
};

// ---- construction -----------------------------------------------------------------------

ListControlBase::ListControlBase() : ScrollablePane(&getRect()) { init(); }

// The pane gets the address of the control's own rectangle, not a copy of it.
ListControlBase::ListControlBase(std::string typeName, int32_t key)
    : SubFormControl(std::move(typeName), key), ScrollablePane(&getRect())
{
    init();
}

void ListControlBase::init()
{
    setBarInsetTop(0);
    setBarInsetBottom(0);
    setBarInsetLeft(0);
    setBarInsetRight(0);
    setPart9Type(0);
    setFocusable(true);
}

ListControlBase::~ListControlBase()
{
    // The content form refers to this list: it goes while the list is whole.
    FormContainer::removeAllForms();
    releaseOwnForm();
}

// The hosted form must be an OriginForm: painting and hit testing in this class rely on its shifts
// between list and content coordinates.
std::unique_ptr<Form> ListControlBase::createHostedForm() { return std::make_unique<OriginForm>(*this); }

// ---- counts and cells -------------------------------------------------------------------

int32_t ListControlBase::rowCount() { return std::max(getRowCount(), 0); }
// A negative answer from a subclass counts as none, here and in rowCount, so code in this class
// asks these two and not the getters.
int32_t ListControlBase::columnCount() { return std::max(getColumnCount(), 0); }

bool ListControlBase::isValidCell(int32_t row, int32_t column)
{
    // Header cells have row -1 and so are not valid cells; code that accepts them tests for -1
    // itself.
    return row >= 0 && column >= 0 && row < rowCount() && column < columnCount();
}

int32_t ListControlBase::clampRow(int32_t row)
{
    const int32_t n = rowCount();
    // An empty list also gives 0, which is then no valid row, so callers still have to check the
    // count. The -1 that rowAt gives for a point above the rows becomes row 0.
    if (n == 0 || row < 0) return 0;
    return std::min(row, n - 1);
}

int32_t ListControlBase::clampColumn(int32_t column)
{
    const int32_t n = columnCount();
    if (n == 0 || column < 0) return 0;
    return std::min(column, n - 1);
}

// ---- geometry ---------------------------------------------------------------------------

int32_t ListControlBase::getColumnWidth(int32_t position)
{
    // A position without an entry follows the default. The setters drop an entry equal to the
    // default, so a column set to exactly that width changes along with a later default.
    const auto it = m_columnWidths.find(position);
    return it == m_columnWidths.end() ? m_defaultColumnWidth : it->second;
}

int32_t ListControlBase::getRowHeight(int32_t row)
{
    const auto it = m_rowHeights.find(row);
    return it == m_rowHeights.end() ? m_defaultRowHeight : it->second;
}

int64_t ListControlBase::columnLeft64(int32_t position) const
{
    // The spacing getter is not const, hence the cast. The spacing is asked for on each call, so a
    // subclass may change it at any time as long as it lays out again.
    return slotStart(m_columnWidths, m_defaultColumnWidth, const_cast<ListControlBase*>(this)->getColumnSpacing(),
                     position);
}

int64_t ListControlBase::rowTop64(int32_t row) const
{
    return slotStart(m_rowHeights, m_defaultRowHeight, const_cast<ListControlBase*>(this)->getRowSpacing(), row);
}

int32_t ListControlBase::columnLeft(int32_t position) const { return held32(columnLeft64(position)); }
int32_t ListControlBase::rowTop(int32_t row) const { return held32(rowTop64(row)); }

int32_t ListControlBase::contentWidth()
{
    const int32_t n = columnCount();
    // The start of slot n lies one spacing past the last column, which is taken off again: three
    // columns of 100 with spacing 1 give 303 - 1 = 302. With no columns the width is 0.
    int64_t width = columnLeft64(n);
    if (n > 0) width -= getColumnSpacing();
    return heldSize(width);
}

int32_t ListControlBase::contentHeight()
{
    const int32_t n = rowCount();
    int64_t height = rowTop64(n);
    if (n > 0) height -= getRowSpacing();
    return heldSize(height);
}

void ListControlBase::getContentSize(int32_t& width, int32_t& height)
{
    width = contentWidth();
    height = contentHeight();
}

UIA::Rect ListControlBase::getCellRect(int32_t row, int32_t column)
{
    // Content coordinates, except that a header cell's top is 0 at the top of the header band,
    // because the header scrolls sideways only. Row and column are not checked: a position past
    // the end gives the place where a default-sized cell would lie.
    const int64_t left = columnLeft64(column);
    const int64_t right = left + getColumnWidth(column);
    if (row == -1 && hasHeader()) return rect64(left, 0, right, getHeaderHeight());
    const int64_t top = rowTop64(row);
    return rect64(left, top, right, top + getRowHeight(row));
}

int32_t ListControlBase::columnAt(int32_t x)
{
    // Gives -1 for an empty list or a negative x, but a number past the last column for a point to
    // its right. Use clampColumn or isValidCell on the result.
    if (columnCount() == 0) return -1;
    return slotAt(m_columnWidths, m_defaultColumnWidth, getColumnSpacing(), x);
}

int32_t ListControlBase::rowAt(int32_t y)
{
    if (rowCount() == 0) return -1;
    return slotAt(m_rowHeights, m_defaultRowHeight, getRowSpacing(), y);
}

UIA::Point ListControlBase::toContent(UIA::Point p) const
{
    // From form to content coordinates. Offsets are zero or negative as the content scrolls away:
    // with the view's left at 10 and offset -50, form x 30 is content x 70.
    const UIA::Rect& view = viewport();
    return UIA::Point{held32(int64_t(p.x) - view.left - offsetX()), held32(int64_t(p.y) - view.top - offsetY())};
}

UIA::Point ListControlBase::contentDelta() const
{
    // The amount to add to a content point to get a list point; subtract it for the way back. With
    // the list's top at 10, the view's top at 30 and offset -100 the delta is -80, so content y
    // 100 appears at list y 20.
    const UIA::Rect& view = viewport();
    const UIA::Rect& rect = getRect();
    return UIA::Point{held32(int64_t(view.left) - rect.left + offsetX()),
                      held32(int64_t(view.top) - rect.top + offsetY())};
}

UIA::Rect ListControlBase::viewInList() const
{
    const UIA::Rect& rect = getRect();
    return viewport().translated(UIA::Point{-rect.left, -rect.top});
}

int32_t ListControlBase::headerTopInList()
{
    // The reverse of the sum that layout puts into the top margin, which leaves the extra margin
    // above the header. With height 20, spacing 1, gap 2 and extra margin 4, the margin is 27 and
    // the header starts at 4. A term added to one sum must be added to the other.
    return outerMargins()[1] - getHeaderHeight() - getRowSpacing() - getHeaderGap();
}

UIA::Rect ListControlBase::headerRect()
{
    if (!hasHeader()) return UIA::Rect{};
    const UIA::Rect& view = viewport();
    // In form coordinates and as wide as the view, so it does not move with horizontal scrolling.
    const int64_t top = int64_t(getRect().top) + headerTopInList();
    return rect64(view.left, top, view.right, top + getHeaderHeight());
}

ListCell ListControlBase::hitTest(UIA::Point formPoint)
{
    if (columnCount() == 0) return ListCell{};
    const UIA::Point content = toContent(formPoint);
    // The column may lie past the last one and the row past the last row, since a point in the
    // empty part of the view still counts as in the view. Callers check with isValidCell.
    const int32_t column = columnAt(content.x);
    if (hasHeader() && headerRect().contains(formPoint)) return ListCell{-1, column};
    if (viewport().contains(formPoint)) return ListCell{rowAt(content.y), column};
    return ListCell{};
}

// ---- sizes ------------------------------------------------------------------------------

int32_t ListControlBase::minColumnWidth(int32_t position) const
{
    const auto it = m_minColumnWidths.find(position);
    return it == m_minColumnWidths.end() ? 0 : it->second;
}

int32_t ListControlBase::adjustColumnWidth(int32_t position, int32_t width)
{
    // The largest of the three wins, so neither the general minimum nor the position's own one can
    // be undercut through setColumnWidth.
    return std::max({width, kMinimumColumnWidth, minColumnWidth(position)});
}

int32_t ListControlBase::adjustRowHeight(int32_t, int32_t height) { return height; }

void ListControlBase::setColumnWidth(int32_t position, int32_t width)
{
    if (position < 0) return;
    // The width is adjusted before it is compared with the default, so the map holds what is
    // really shown.
    const int32_t w = adjustColumnWidth(position, width);
    if (w == m_defaultColumnWidth)
        m_columnWidths.erase(position);
    else
        m_columnWidths[position] = w;
    // Listeners hear of the change when the new width is stored but before the list has laid out:
    // getColumnWidth is up to date for them, while the viewport is not.
    sendEvent(ListColumnWidthChanged, -1, position);
    layout();
    invalidate();
}

void ListControlBase::storeColumnWidth(int32_t position, int32_t width)
{
    if (position < 0) return;
    // Stores the width as given, without minimum, notification, layout or repaint; the caller sees
    // to these.
    if (width == m_defaultColumnWidth)
        m_columnWidths.erase(position);
    else
        m_columnWidths[position] = width;
}

void ListControlBase::setRowHeight(int32_t row, int32_t height)
{
    if (row < 0) return;
    // Unlike a column width, a changed row height sends no notification.
    const int32_t h = adjustRowHeight(row, height);
    if (h == m_defaultRowHeight)
        m_rowHeights.erase(row);
    else
        m_rowHeights[row] = h;
    layout();
    invalidate();
}

void ListControlBase::setMinColumnWidth(int32_t position, int32_t width)
{
    if (position < 0) return;
    // A column that is already narrower keeps its width; the minimum counts from the next
    // setColumnWidth on.
    m_minColumnWidths[position] = width;
}

void ListControlBase::setDefaultColumnWidth(int32_t width)
{
    if (width == m_defaultColumnWidth) return;
    // Positions with their own entry keep their size; all others take the new default at once.
    m_defaultColumnWidth = width;
    layout();
    invalidate();
}

void ListControlBase::setDefaultRowHeight(int32_t height)
{
    if (height == m_defaultRowHeight) return;
    m_defaultRowHeight = height;
    layout();
    invalidate();
}

void ListControlBase::trimColumnWidths()
{
    // Drops the entries from the column count upwards: with 5 columns, keys 5 and above go. A
    // column added later then starts at the default width.
    m_columnWidths.erase(m_columnWidths.lower_bound(std::max(columnCount(), 0)), m_columnWidths.end());
}

void ListControlBase::trimRowHeights()
{
    const int32_t n = rowCount();
    m_rowHeights.erase(m_rowHeights.lower_bound(n), m_rowHeights.end());
    // The selection bits of vanished rows go with their heights, so a row added later at the same
    // number does not appear selected in the mirror.
    mirrorTrim(n);
}

// From here on come the answers a subclass may replace. As they stand, each cell may be edited,
// dragged and dropped on, rows and columns may be resized, and no column sorts.
int32_t ListControlBase::getPreferredColumnWidth(int32_t) { return m_defaultColumnWidth; }
bool ListControlBase::cellShowsText(int32_t, int32_t) { return true; }
bool ListControlBase::canResizeColumn(int32_t) { return true; }
bool ListControlBase::canResizeRow(int32_t) { return true; }
bool ListControlBase::isColumnSortable(int32_t) { return false; }
bool ListControlBase::canEditCell(int32_t, int32_t) { return true; }
uint32_t ListControlBase::getRowResizeCursor() { return uint32_t(UIA::Cursor::SizeNS); }
uint32_t ListControlBase::getColumnResizeCursor() { return uint32_t(UIA::Cursor::SizeWE); }
uint32_t ListControlBase::getNormalCursor() { return uint32_t(UIA::Cursor::Arrow); }
bool ListControlBase::canDragCell(int32_t, int32_t) { return true; }
bool ListControlBase::canDropAt(int32_t, int32_t) { return true; }
void ListControlBase::paintCell(UIA::Picture&, int32_t, int32_t, const UIA::Rect&) {}
void ListControlBase::paintHeaderCell(UIA::Picture&, int32_t, const UIA::Rect&) {}
// A false answer keeps the event from the content form for now; handleEvent then offers it through
// SubFormControl at the end, if the list does not use it itself.
bool ListControlBase::forwardToContent(int32_t, void*) { return true; }
// A false answer lets the list go on handling an event that a bar or a content control has already
// taken.
bool ListControlBase::stopWhenConsumed(int32_t, void*) { return true; }
void ListControlBase::onSortKeysChanged(const std::vector<SortKey>&) {}
// Kind 1 drops between rows: the lower half of a row counts as the place after it, and a thin bar
// marks the spot. Another kind that is not 0 fills the whole row instead.
int32_t ListControlBase::getDropKind(int32_t, int32_t) { return 1; }

// Both sendEvent overloads end here, so an override sees each notification before the listeners
// and can act on it or hold it back.
bool ListControlBase::notify(int32_t event, ListNotification& record) { return notifyListeners(event, &record); }

bool ListControlBase::sendEvent(int32_t event, int32_t row, int32_t column)
{
    // Names the input event being handled at the moment as the cause, as SourceScope in
    // handleEvent left it.
    return sendEvent(event, row, column, m_sourceEvent, m_sourceData);
}

bool ListControlBase::sendEvent(int32_t event, int32_t row, int32_t column, int32_t sourceEvent,
                                const void* sourceData)
{
    // The record lives on the stack for this one call, so a listener may read it but must not keep
    // its address.
    ListNotification record{sourceEvent, sourceData, row, column};
    return notify(event, record);
}

// ---- layout -----------------------------------------------------------------------------

void ListControlBase::layout()
{
    // Changing the margin lays out again through the pane; that inner
    // layout is the pane's alone.
    if (m_layingOut) {
        ScrollablePane::layout();
        return;
    }
    m_layingOut = true;
    if (form()) {
        // Room for the header is made by enlarging the top margin. With height 20, spacing 1, gap
        // 2 and extra margin 4 the rows start 27 below the list's top.
        const int64_t top = hasHeader() ? int64_t(getHeaderHeight()) + getRowSpacing() + getHeaderGap() + m_extraTopMargin
                                        : int64_t(m_extraTopMargin);
        setMarginTop(heldSize(top));
    }
    ScrollablePane::layout();
    m_layingOut = false;
    if (Form* content = hostedForm()) {
        // The viewport is current only after the pane's layout, so the content form is sized last,
        // and only when its size differs.
        const UIA::Rect& view = viewport();
        const Size size{std::max(view.width(), 0), std::max(view.height(), 0)};
        if (content->getSize() != size) sizeHostedForm(size.width, size.height);
    }
}

void ListControlBase::setRect(const UIA::Rect& rect)
{
    if (rect == getRect()) return;
    // A running edit ends without a notification, since the editor was placed for the old
    // rectangle.
    endEdit(false);
    Control::setRect(rect);
    layout();
    invalidate();
}

void ListControlBase::invalidate(uint32_t mask)
{
    // In a form each repaint request lays out first, so the bars and the content form follow
    // changed counts and sizes. Outside a form there is nothing to lay out against yet.
    if (form()) layout();
    Control::invalidate(mask);
}

void ListControlBase::setForm(Form* parent)
{
    // Read before layout adds the header to the top margin. Taken afterwards, it would hold the
    // header too, and the next layout would count that twice.
    m_extraTopMargin = outerMargins()[1];
    const UIA::Rect rect = getRect();
    SubFormControl::setForm(parent);
    attachResources(parent ? parent->getPictureManager() : nullptr);
    // The sub-form sized the control to the form it made; the list keeps
    // its own rectangle.
    Control::setRect(rect);
    layout();
    if (Form* content = hostedForm()) {
        content->setBackgroundType(0);
        // Without a minimum size the content form can shrink together with a small view.
        content->setMinimumSize(true, Size{0, 0});
    }
    invalidate();
}

void ListControlBase::detachFromForm()
{
    endEdit(false);
    // Leaving resize mode also gives back the mouse capture and the cursor, which has to happen
    // while the list still has its form.
    if (m_resizeMode != 0) setResizeMode(0);
    // form() still answers here; after the base call the picture manager could no longer be
    // reached this way.
    detachResources(form() ? form()->getPictureManager() : nullptr);
    SubFormControl::detachFromForm();
}

Control* ListControlBase::findControlAt(int32_t x, int32_t y, uint32_t options, int32_t* tag) const
{
    Form* content = hostedForm();
    if (!content) return nullptr;
    const UIA::Rect& rect = getRect();
    const UIA::Point inList{x - rect.left, y - rect.top};
    if (!viewInList().contains(inList)) return nullptr;
    if (options & FindTagged) {
        int32_t found = -1;
        // The tagged search gets list coordinates, because OriginForm takes the delta off itself.
        // The plain search below gets content coordinates, so the delta is subtracted here.
        Control* control = content->findTaggedControlAt(inList.x, inList.y, found);
        if (control && tag) *tag = found;
        return control;
    }
    const UIA::Point d = contentDelta();
    return content->findControlAt(UIA::Point{inList.x - d.x, inList.y - d.y}, (options & FindEnabledOnly) != 0);
}

// ---- scrolling into view ----------------------------------------------------------------

void ListControlBase::scrollRowIntoView(int32_t row)
{
    const UIA::Rect cell = getCellRect(row, 0);
    const int64_t viewTop = -int64_t(offsetY());
    const int64_t viewBottom = viewTop + viewport().height();
    int64_t offset = offsetY();
    // Example: with a view 100 high at offset 0, a row from 120 to 140 gives offset -40, and the
    // row ends at the view's bottom edge.
    if (cell.bottom > viewBottom) offset -= cell.bottom - viewBottom;
    // Against the view as the first correction left it: a row taller than
    // the view ends with its top at the view's top.
    if (cell.top < -offset) offset += -offset - cell.top;
    // Called even if nothing changed; the offset is then the present one.
    scrollTo(offsetX(), held32(offset));
}

void ListControlBase::scrollCellIntoView(int32_t row, int32_t column)
{
    scrollRowIntoView(row);
    const UIA::Rect cell = getCellRect(row, column);
    const int64_t viewRight = -int64_t(offsetX()) + viewport().width();
    if (cell.right > viewRight) scrollTo(held32(offsetX() - (cell.right - viewRight)), offsetY());
    // The offset is read again, since the scroll above may have moved it. For a cell wider than
    // the view this second correction wins, and the cell's left edge is shown.
    const int64_t viewLeft = -int64_t(offsetX());
    if (cell.left < viewLeft) scrollTo(held32(offsetX() + (viewLeft - cell.left)), offsetY());
}

void ListControlBase::fitToContent(int32_t maxWidth, int32_t maxHeight)
{
    const int32_t n = columnCount();
    // Goes through setColumnWidth, so the minimum widths hold and listeners hear of each column.
    for (int32_t column = 0; column < n; ++column) setColumnWidth(column, getPreferredColumnWidth(column));
    const auto& outer = outerMargins();
    const auto& inner = innerMargins();
    // In a form the top margin already holds the header (layout puts it
    // there); counting it again would leave a blank band under the rows.
    int64_t height = int64_t(contentHeight()) + outer[1] + outer[3];
    if (hasHeader() && !form()) height += int64_t(getRowSpacing()) + getHeaderGap() + getHeaderHeight();
    int64_t width = int64_t(contentWidth()) + outer[0] + outer[2];
    if (m_fitIncludesInnerMargins) {
        width += int64_t(inner[0]) + inner[2];
        height += int64_t(inner[1]) + inner[3];
    }
    width = std::min<int64_t>(width, maxWidth);
    height = std::min<int64_t>(height, maxHeight);
    // A reference to the control's live rectangle: after each setRect below, the next step reads
    // the new values through it.
    const UIA::Rect& rect = getRect();
    if (width != rect.width() || height != rect.height())
        setRect(rect64(rect.left, rect.top, int64_t(rect.left) + width, int64_t(rect.top) + height));
    // Whether a bar is needed shows only after the layout in setRect. Its thickness is then added,
    // still within the maximum, so the bar does not cover the last row.
    if (horizontalBarShown()) {
        height = std::min<int64_t>(height + std::max(rectOf(HorizontalTrack).height(), 0), maxHeight);
        setRect(rect64(rect.left, rect.top, rect.right, int64_t(rect.top) + height));
    }
    // Asked after the height has grown, as that layout may have made the vertical bar appear or
    // go.
    if (verticalBarShown()) {
        width = std::min<int64_t>(width + std::max(rectOf(VerticalTrack).width(), 0), maxWidth);
        setRect(rect64(rect.left, rect.top, int64_t(rect.left) + width, rect.bottom));
    }
}

// ---- the selection mirror ---------------------------------------------------------------

void ListControlBase::mirrorSet(int32_t row, bool selected)
{
    if (row < 0) return;
    // One bit per row, 64 rows to a word: row 70 is bit 6 of word 1. The count changes only when
    // the bit really flips, so setting a row twice does no harm. Clearing never grows the vector.
    const size_t word = size_t(row) >> 6;
    const uint64_t bit = uint64_t(1) << (row & 63);
    if (selected) {
        if (word >= m_selectedBits.size()) m_selectedBits.resize(word + 1, 0);
        if (!(m_selectedBits[word] & bit)) ++m_selectedCount;
        m_selectedBits[word] |= bit;
    } else if (word < m_selectedBits.size() && (m_selectedBits[word] & bit)) {
        m_selectedBits[word] &= ~bit;
        --m_selectedCount;
    }
}

bool ListControlBase::mirrorTest(int32_t row) const
{
    if (row < 0) return false;
    const size_t word = size_t(row) >> 6;
    return word < m_selectedBits.size() && (m_selectedBits[word] >> (row & 63)) & 1;
}

void ListControlBase::mirrorTrim(int32_t rows)
{
    // Example: 70 rows need (70 + 63) >> 6 = 2 words, and the second keeps bits 0 to 5, which are
    // rows 64 to 69. For a multiple of 64 the last word is full and must not be masked, as the
    // mask would come out as 0 and clear it.
    const size_t words = (size_t(std::max(rows, 0)) + 63) >> 6;
    if (m_selectedBits.size() > words) m_selectedBits.resize(words);
    // The word holding the last row keeps only the bits of rows below it.
    if (m_selectedBits.size() == words && (rows & 63)) m_selectedBits.back() &= (uint64_t(1) << (rows & 63)) - 1;
    // Counted afresh, since the bits cut off were not subtracted one by one.
    int32_t count = 0;
    for (uint64_t w : m_selectedBits) count += std::popcount(w);
    m_selectedCount = count;
}

int32_t ListControlBase::mirrorNext(int32_t from) const
{
    // Gives the first selected row at or after from, or -1. Empty words are skipped whole, so a
    // walk over few selected rows stays cheap in a long list.
    if (from < 0) from = 0;
    size_t word = size_t(from) >> 6;
    if (word >= m_selectedBits.size()) return -1;
    // Hides the rows before from in its own word: for 70, bits 0 to 5 are cleared.
    uint64_t bits = m_selectedBits[word] & (~uint64_t(0) << (from & 63));
    while (true) {
        if (bits) return int32_t(word * 64 + size_t(std::countr_zero(bits)));
        if (++word >= m_selectedBits.size()) return -1;
        bits = m_selectedBits[word];
    }
}

void ListControlBase::selectionStoreChanged()
{
    // Rebuilds the mirror from isRowSelected, asking each row once. It is needed whenever rows or
    // their flags change without setRowSelected, as the walks below visit only what the mirror
    // shows.
    m_selectedBits.clear();
    m_selectedCount = 0;
    const int32_t n = rowCount();
    for (int32_t row = 0; row < n; ++row)
        if (isRowSelected(row)) mirrorSet(row, true);
}

int32_t ListControlBase::countSelectedRows()
{
    // Trimmed first, so rows that have gone since the last call are not counted.
    mirrorTrim(rowCount());
    return m_selectedCount;
}

bool ListControlBase::hasSeveralSelectedRows() { return countSelectedRows() >= 2; }

// ---- selection --------------------------------------------------------------------------

void ListControlBase::setRowSelected(int32_t row, bool selected, bool notify)
{
    if (row < 0) return;
    // No change means no store and no notification, but the mirror bit is still set, which repairs
    // a mirror that had fallen behind.
    if (isRowSelected(row) == selected) {
        mirrorSet(row, selected);
        return;
    }
    storeRowSelected(row, selected);
    // Store and mirror are both written before the notification, so a listener that asks for the
    // selection sees the new state.
    mirrorSet(row, selected);
    if (notify) sendEvent(selected ? ListRowSelected : ListRowDeselected, row, 0);
}

void ListControlBase::deselectAll(bool notify)
{
    mirrorTrim(rowCount());
    // Each step looks beyond the row just cleared, so the walk moves on even if a subclass refuses
    // to deselect a row.
    for (int32_t row = mirrorNext(0); row >= 0; row = mirrorNext(row + 1)) setRowSelected(row, false, notify);
}

void ListControlBase::setCurrentCell(int32_t row, int32_t column)
{
    // Only stores the numbers, without checks or notification; selectCell is the way that does
    // both.
    m_currentRow = row;
    m_currentColumn = column;
}

void ListControlBase::setAnchor(int32_t row, int32_t column)
{
    // The anchor is the fixed end of a range selected with shift.
    m_anchorRow = row;
    m_anchorColumn = column;
}

bool ListControlBase::selectCell(int32_t row, int32_t column, bool ctrl, bool shift, bool collapse)
{
    const int32_t rows = rowCount(), columns = columnCount();
    // False means that nothing was touched: no edit ended, no scrolling, no notification. The
    // arrow keys rely on this when they step over the list's edge.
    if (!isSelectable() || row < 0 || column < 0 || rows == 0 || columns == 0 || row >= rows || column >= columns)
        return false;
    endEdit(false);
    if (m_scrollRowIntoViewOnSelect) scrollRowIntoView(row);
    // With shift the old anchor stays, so repeated shift clicks stretch the same range from the
    // same row.
    if (!shift) setAnchor(row, column);
    // Here collapse asks to reduce the selection to this row and open the editor; a modifier key
    // rules that out.
    collapse = collapse && !ctrl && !shift;
    mirrorTrim(rows);

    // The rows are visited in ascending order through the mirror, so the
    // notifications come in the order a walk over every row would give.
    if (isMultiSelect() && (ctrl || shift)) {
        if (!shift) {
            // Ctrl alone flips this one row and leaves the others as they are.
            setRowSelected(row, !isRowSelected(row), true);
        } else {
            // The anchor may be unset or beyond the rows that are left, hence the clamp. With
            // anchor 3 and a shift press on row 7, rows 3 to 7 become selected and all others are
            // deselected; with ctrl held too, the others stay.
            const int32_t low = std::clamp(std::min(m_anchorRow, row), 0, rows - 1);
            const int32_t high = std::clamp(std::max(m_anchorRow, row), 0, rows - 1);
            if (!ctrl)
                for (int32_t r = mirrorNext(0); r >= 0 && r < low; r = mirrorNext(r + 1)) setRowSelected(r, false, true);
            // Mirror and store are both asked, so a row missing from either one goes through
            // setRowSelected and the two agree afterwards.
            for (int32_t r = low; r <= high; ++r)
                if (!mirrorTest(r) || !isRowSelected(r)) setRowSelected(r, true, true);
            if (!ctrl)
                for (int32_t r = mirrorNext(high + 1); r >= 0; r = mirrorNext(r + 1)) setRowSelected(r, false, true);
        }
    } else {
        // A plain selection clears the other rows before it sets this one, so a listener does not
        // see two rows selected because of this step.
        for (int32_t r = mirrorNext(0); r >= 0; r = mirrorNext(r + 1))
            if (r != row) setRowSelected(r, false, true);
        if (!isRowSelected(row)) setRowSelected(row, true, true);
    }

    // The selection may change without the current cell moving, and then this notification is not
    // sent.
    if (row != m_currentRow || column != m_currentColumn) {
        setCurrentCell(row, column);
        sendEvent(ListCurrentCellChanged, row, column);
    }
    if (collapse && isRowSelected(row)) {
        // beginEdit refuses while several rows are selected, so other rows that are still selected
        // have to go first.
        if (hasSeveralSelectedRows())
            for (int32_t r = mirrorNext(0); r >= 0; r = mirrorNext(r + 1))
                if (r != row) setRowSelected(r, false, true);
        beginEdit(row, column);
    }
    invalidate();
    return true;
}

// ---- editing ----------------------------------------------------------------------------

bool ListControlBase::beginEdit(int32_t row, int32_t column)
{
    endEdit(false);
    // Sent before the checks below, so listeners hear of the request even if it is then refused.
    sendEvent(ListEditRequested, row, column);
    if (!canEditCell(row, column) || hasSeveralSelectedRows() || rowCount() == 0 || columnCount() == 0) return false;
    if (!isValidCell(row, column)) return false;
    // Cell numbers are stored first and the flag is raised last: until then endEdit does nothing,
    // so a layout set off by the scrolling cannot end the edit that is just starting.
    m_editRow = row;
    m_editColumn = column;
    scrollCellIntoView(row, column);
    invalidate();
    m_editing = true;
    return true;
}

void ListControlBase::endEdit(bool notify, int32_t sourceEvent, const void* sourceData)
{
    if (!m_editing) return;
    // Lowered before the notification, so a listener that calls endEdit again finds no edit and
    // the event is not sent twice. The row and column numbers stay stored, as the notification
    // needs them.
    m_editing = false;
    if (notify) sendEvent(ListEditEnded, m_editRow, m_editColumn, sourceEvent, sourceData);
    invalidate();
}

void ListControlBase::cancelEdit(bool notify)
{
    if (!m_editing) return;
    // Sent while the edit still counts as running; the quiet endEdit below then closes it without
    // a second notification.
    if (notify) sendEvent(ListEditCancelled, m_editRow, m_editColumn);
    endEdit(false);
}

bool ListControlBase::onControlEvent(int32_t, int32_t eventType, void* event)
{
    switch (eventType) {
    case EventValueChanged:
        // The editor's event is named as the source in place of the input the list is handling, so
        // listeners can reach it.
        return sendEvent(ListEditorChanged, m_editRow, m_editColumn, EventValueChanged, event);
    case EventTouchEnd: {
        const auto* touch = static_cast<const TouchEvent*>(event);
        const int32_t sourceType = touch ? touch->sourceType : 0;
        const void* input = touch ? touch->input : nullptr;
        // The edit ends with a notification that carries the input which ended it, a key or a
        // mouse event for instance.
        endEdit(true, sourceType, input);
        // Focus returns to the list after a key press or a released left button. For other causes
        // it stays where the input has put it.
        bool giveFocusBack = sourceType == UIA::EventKeyDown;
        if (sourceType == UIA::EventMouse && input) {
            const auto* mouse = static_cast<const UIA::MouseEvent*>(input);
            giveFocusBack = mouse->button == UIA::MouseLeft && mouse->action == UIA::MouseUp;
        }
        if (giveFocusBack && Control::isEnabled() && Control::isVisible() && form()) form()->setFocus(this, true);
        return false;
    }
    default: return false;
    }
}

// ---- sort keys --------------------------------------------------------------------------

int32_t ListControlBase::getSortDirection(int32_t position) const
{
    for (const SortKey& key : m_sortKeys)
        if (key.position == position) return key.direction;
    return SortKey::NotSorted;
}

void ListControlBase::setSortKey(int32_t position, int32_t direction)
{
    endEdit(false);
    // A position appears at most once: its old key goes before the new one enters at the front.
    // With keys for columns 2 and 1, sorting by 1 gives 1, 2. NotSorted only removes the key.
    std::erase_if(m_sortKeys, [&](const SortKey& key) { return key.position == position; });
    if (direction != SortKey::NotSorted) m_sortKeys.insert(m_sortKeys.begin(), SortKey{position, direction});
    // Not more keys than columns are kept; the oldest ones at the back go first.
    const size_t columns = size_t(columnCount());
    while (m_sortKeys.size() > columns) m_sortKeys.pop_back();
    onSortKeysChanged(m_sortKeys);
}

// ---- painting ---------------------------------------------------------------------------

void ListControlBase::setDropIndicator(int32_t row, int32_t mode)
{
    // Drag-over events come in quick succession, so only a real change repaints. The row may equal
    // the row count, which marks the place after the last row.
    if (row == m_dropRow && mode == m_dropMode) return;
    m_dropRow = row;
    m_dropMode = mode;
    invalidate();
}

void ListControlBase::fillBar(UIA::Picture& picture, int32_t firstColumn, int32_t lastColumn, int32_t y,
                              int32_t height)
{
    // One bar runs from the first column's left edge to the last one's right edge, across the
    // spacing between them.
    const int64_t left = columnLeft64(firstColumn);
    const int64_t right = columnLeft64(lastColumn) + getColumnWidth(lastColumn);
    if (right <= left || height <= 0) return;
    picture.fillRect(held32(left), y, heldSize(right - left), height, kDropColour);
}

void ListControlBase::paintRow(UIA::Picture& picture, int32_t row, int32_t firstColumn, int32_t lastColumn)
{
    for (int32_t column = firstColumn; column <= lastColumn; ++column) {
        // The editor covers its cell; painting it would show stale text.
        if (m_editing && row == m_editRow && column == m_editColumn) continue;
        const UIA::Rect cell = getCellRect(row, column);
        if (cell.isEmpty()) continue;
        // setOrigin adds to the present origin, so each pass relies on the clip scope to put the
        // origin back before the next cell. paintCell therefore draws with its own top left at 0,
        // 0.
        UIA::PictureClipScope scope(picture, cell);
        picture.setOrigin(picture.originX() + cell.left, picture.originY() + cell.top);
        paintCell(picture, row, column, UIA::Rect{0, 0, cell.width(), cell.height()});
    }
}

void ListControlBase::paintRows(UIA::Picture& picture, const UIA::Rect& area)
{
    const int32_t rows = rowCount();
    if (rows == 0 || columnCount() == 0 || area.isEmpty()) return;
    // The right and bottom edges are exclusive, hence the - 1 below. An area beyond the last cell
    // is clamped to that cell, and the caller's clip keeps what lies outside from showing.
    const int32_t firstColumn = clampColumn(columnAt(area.left));
    const int32_t lastColumn = clampColumn(columnAt(area.right - 1));
    const int32_t firstRow = clampRow(rowAt(area.top));
    const int32_t lastRow = clampRow(rowAt(area.bottom - 1));
    for (int32_t row = firstRow; row <= lastRow; ++row) {
        paintRow(picture, row, firstColumn, lastColumn);
        // The indicator is drawn after the row's cells, so they do not paint over it.
        if (row != m_dropRow || m_dropMode == 0) continue;
        const int32_t top = rowTop(row);
        // Kind 1 draws three pixels around the row's top edge: a row starting at 40 gets 38 to 40.
        // For the first row the bar starts at 0, so it is not cut off.
        if (m_dropMode == 1)
            fillBar(picture, firstColumn, lastColumn, std::max(top - 2, 0), 3);
        else
            fillBar(picture, firstColumn, lastColumn, top, getRowHeight(row));
    }
    // A drop after the last row is shown at the last row's bottom edge.
    if (m_dropMode != 0 && m_dropRow == rows) {
        const int64_t bottom = rowTop64(rows - 1) + getRowHeight(rows - 1);
        fillBar(picture, firstColumn, lastColumn, held32(std::max<int64_t>(bottom - 2, 0)), 3);
    }
}

bool ListControlBase::paintRegion(UIA::Picture& picture, const GP::UpdateRegion& region)
{
    const UIA::Rect& rect = getRect();
    const UIA::Rect& view = viewport();
    const int32_t columns = columnCount();
    // Each rectangle is painted from back to front: rows, hosted controls, header, bars. Changing
    // this order changes what covers what.
    for (const GP::RegionRect& r : region) {
        const UIA::Rect area = uiaRect(r);
        // The rows, in content coordinates.
        UIA::Rect inView = area;
        // intersect cuts inView down to the part inside the view and tells whether anything is
        // left.
        if (inView.intersect(view)) {
            UIA::PictureClipScope scope(picture, inView);
            // The distance from content to form coordinates. The origin moves by it, and the area
            // moves back by the same amount.
            const int32_t dx = held32(int64_t(view.left) + offsetX()), dy = held32(int64_t(view.top) + offsetY());
            picture.setOrigin(picture.originX() + dx, picture.originY() + dy);
            paintRows(picture, inView.translated(UIA::Point{-dx, -dy}));
        }
        // The content form's controls over them.
        if (Form* content = hostedForm()) {
            GP::UpdateRegion moved(GP::RegionRect{area.left - rect.left, area.top - rect.top, area.right - rect.left,
                                                  area.bottom - rect.top});
            // The content form counts from the list's top left, so clip, origin and region are all
            // made relative to rect here; its own scroll shift comes in paintTo.
            UIA::PictureClipScope scope(picture, rect);
            picture.setOrigin(picture.originX() + rect.left, picture.originY() + rect.top);
            content->paintTo(picture, moved);
        }
        // The header: its band also covers the spacing and gap under it.
        if (hasHeader() && columns > 0) {
            const auto& outer = outerMargins();
            const int32_t headerTop = held32(int64_t(rect.top) + headerTopInList());
            // The band reaches between the side margins and down to the end of the top margin,
            // where the rows begin.
            UIA::Rect band{held32(int64_t(rect.left) + outer[0]), headerTop, held32(int64_t(rect.right) - outer[2]),
                           held32(int64_t(rect.top) + outer[1])};
            if (band.intersect(area)) {
                UIA::PictureClipScope scope(picture, band);
                // Only the horizontal offset is used, so the header moves sideways with its
                // columns but stays in place when the rows scroll.
                const int32_t dx = held32(int64_t(view.left) + offsetX());
                picture.setOrigin(picture.originX() + dx, picture.originY() + headerTop);
                const int32_t first = clampColumn(columnAt(band.left - dx));
                const int32_t last = clampColumn(columnAt(band.right - 1 - dx));
                const int32_t height = getHeaderHeight();
                for (int32_t column = first; column <= last; ++column) {
                    const int64_t left = columnLeft64(column);
                    const UIA::Rect cell = rect64(left, 0, left + getColumnWidth(column), height);
                    UIA::PictureClipScope cellScope(picture, cell);
                    paintHeaderCell(picture, column, cell);
                }
            }
        }
        // The bars over everything.
        UIA::PictureClipScope scope(picture, area);
        // Clipped to the area again, as the earlier scopes have ended by now.
        paintBars(picture, GP::UpdateRegion(r));
    }
    // A tagged list gets the overlay every control gets.
    if (hasTag()) paintOverlayRegion(picture, region);
    return true;
}

// ---- events -----------------------------------------------------------------------------

bool ListControlBase::canStartDrag(const UIA::MouseEvent& event)
{
    // While a column or row border is being dragged, the gesture must not turn into a drag of
    // cells.
    if (m_resizeMode != 0) return false;
    const ListCell cell = hitTest(UIA::Point{event.x, event.y});
    return isValidCell(cell.row, cell.column);
}

void ListControlBase::setResizeMode(int32_t mode)
{
    // The early return keeps capture and release paired: moving along a border does not capture
    // the mouse again and again.
    if (mode == m_resizeMode) return;
    m_resizeMode = mode;
    if (mode == 1) {
        Control::setCursor(getColumnResizeCursor());
        captureMouse();
    } else if (mode == 2) {
        Control::setCursor(getRowResizeCursor());
        captureMouse();
    } else {
        Control::setCursor(getNormalCursor());
        releaseMouseCapture();
    }
}

void ListControlBase::startRepeatTick(int32_t, int32_t period)
{
    m_paneTicking = true;
    // The period is counted in the list's own timer ticks. With period 3 the countdown runs 3, 2,
    // 1, 0 and the pane hears the fourth tick; with 0, or a negative period, it hears each one.
    m_paneTickPeriod = std::max(period, 0);
    m_paneTickCountdown = m_paneTickPeriod;
}

void ListControlBase::stopRepeatTick(int32_t) { m_paneTicking = false; }

void ListControlBase::autoScrollTick()
{
    // The steps are set by handleDragOver and are 0 unless the pointer is near an edge. The two
    // axes scroll one after the other, each reading the offset afresh.
    if (m_autoScrollY != 0) scrollTo(offsetX(), held32(int64_t(offsetY()) + m_autoScrollY));
    if (m_autoScrollX != 0) scrollTo(held32(int64_t(offsetX()) + m_autoScrollX), offsetY());
}

bool ListControlBase::handleEvent(int32_t type, void* event)
{
    // Lasts for the whole function, so notifications sent from the handlers below name this event.
    // Nested calls put the outer event back when they return.
    SourceScope source(m_sourceEvent, m_sourceData, type, event);

    // 1. The drag gesture sees every pointer event first.
    if (event && type >= UIA::EventMouse && type <= UIA::EventMouseLeave) {
        // Once a drag starts the event is used up, whether or not the cell may be dragged, so the
        // same move does not also change the selection or a width.
        if (handleDragEvent(type, event) == StartDrag) {
            const ListCell cell = hitTest(UIA::Point{pressX(), pressY()});
            if (isValidCell(cell.row, cell.column) && canDragCell(cell.row, cell.column))
                sendEvent(ListDragRequested, cell.row, cell.column);
            else if (cell.row == -1 && cell.column >= 0 && cell.column < columnCount())
                sendEvent(ListDragRequested, -1, cell.column);
            return true;
        }
    }
    // 2.
    m_buttonHeld = (UIA::getMouseButtonState() & UIA::MouseLeft) != 0;
    // 3.
    switch (type) {
    case UIA::EventMouseWheel:
        // Scrolling would move the cell away from under its editor, so the wheel is swallowed
        // during an edit.
        if (m_editing) return true;
        break;
    case UIA::EventMouseLeave:
        // Once the pointer has left, no later drag event would stop the scrolling, so it stops
        // here.
        m_autoScrollX = m_autoScrollY = 0;
        break;
    case UIA::EventTimer: autoScrollTick(); break;
    case EventCaptureEnded:
        if (hasMouseCapture()) releaseMouseCapture();
        break;
    default: break;
    }
    // 4. The bars, then the content form's controls. The pane takes every
    // tick, and hears those of its repeat period.
    bool paneTook = true;
    if (type != UIA::EventTimer)
        paneTook = handlePaneEvent(type, event);
    else if (m_paneTicking && --m_paneTickCountdown < 0) {
        m_paneTickCountdown = m_paneTickPeriod;
        handlePaneEvent(type, event);
    }
    const bool forwarded = forwardToContent(type, event);
    // Both the pane and the content form get the event even if the pane has taken it; only the
    // step after this one stops.
    const bool contentTook = forwarded && SubFormControl::handleEvent(type, event);
    if ((paneTook || contentTook) && stopWhenConsumed(type, event)) return true;
    // 5. A left press asks for the keyboard focus.
    if (type == UIA::EventMouse && event) {
        const auto* mouse = static_cast<const UIA::MouseEvent*>(event);
        // Double clicks count as well, since only the release is left out.
        if (mouse->button == UIA::MouseLeft && mouse->action != UIA::MouseUp && form() && isFocusable())
            form()->setFocus(this, true);
    }
    // 6.
    auto fallBack = [&] { return forwarded ? Control::handleEvent(type, event) : SubFormControl::handleEvent(type, event); };
    switch (type) {
    case UIA::EventDragOver:
        if (event && handleDragOver(*static_cast<UIA::DragDropEvent*>(event))) return true;
        return fallBack();
    case UIA::EventDrop:
        if (event && handleDrop(*static_cast<UIA::DragDropEvent*>(event))) return true;
        return fallBack();
    case UIA::EventDragLeave:
        m_autoScrollX = m_autoScrollY = 0;
        if (m_dropMode != 0) {
            m_dropMode = 0;
            invalidate();
            return true;
        }
        return fallBack();
    case UIA::EventKeyDown:
        if (handleKey(event)) return true;
        return fallBack();
    case UIA::EventMouse: {
        const bool handled = event && handleButton(event);
        // During an edit the base hears the button event too, even if the list has handled it.
        if (!handled || m_editing) return fallBack() || handled;
        return true;
    }
    case UIA::EventMouseMove:
    case UIA::EventMouseDrag:
        if (event && handleMove(event)) return true;
        return fallBack();
    default: return fallBack();
    }
}

bool ListControlBase::handleButton(void* event)
{
    const auto& mouse = *static_cast<const UIA::MouseEvent*>(event);
    // A double click on a column border fits the column to its preferred width. If that is below
    // the column's own minimum, the width stays as it is.
    if (mouse.action == UIA::MouseDoubleClick && m_resizeMode == 1) {
        const int32_t width = getPreferredColumnWidth(m_resizeIndex);
        if (width >= minColumnWidth(m_resizeIndex)) setColumnWidth(m_resizeIndex, width);
        return true;
    }
    // Buttons outside the mask are left to the base handling.
    if ((uint32_t(mouse.button) & m_buttonMask) == 0) return false;
    if (mouse.action == UIA::MouseUp) {
        // The capture goes first, so it is released whichever way the release is handled.
        releaseMouseCapture();
        if (handleRelease(mouse)) return true;
        setResizeMode(0);
        m_resizeIndex = -1;
        return false;
    }
    if (m_resizeMode != 0) {
        // A border drag begins.
        endEdit(false);
        return true;
    }
    // Reached only for presses with no border under the pointer, since handleMove would have set
    // the resize mode beforehand.
    return handlePress(mouse);
}

bool ListControlBase::handlePress(const UIA::MouseEvent& mouse)
{
    const ListCell cell = hitTest(UIA::Point{mouse.x, mouse.y});
    if (cell.row == -1) {
        // Header clicks act on the release.
        m_selectedOnPress = false;
        return true;
    }
    if (!isValidCell(cell.row, cell.column)) return false;
    sendEvent(ListCellPressed, cell.row, cell.column);
    // Remembered before selectCell changes it: a press on a row that was already selected, or a
    // double click, opens the editor, while a first press only selects.
    const bool wasSelected = isRowSelected(cell.row);
    if (!wasSelected || !canDragCell(cell.row, cell.column)) {
        m_selectedOnPress = true;
        const bool ctrl = (mouse.modifiers & UIA::ModifierCtrl) != 0;
        const bool shift = (mouse.modifiers & UIA::ModifierShift) != 0;
        return selectCell(cell.row, cell.column, ctrl, shift, wasSelected || mouse.action == UIA::MouseDoubleClick);
    }
    // A press on a selected row that may be dragged leaves the selection:
    // a drag of several rows keeps them; the release decides otherwise.
    m_selectedOnPress = false;
    return true;
}

bool ListControlBase::handleRelease(const UIA::MouseEvent& mouse)
{
    const ListCell cell = hitTest(UIA::Point{mouse.x, mouse.y});
    // The press has already done the selecting, so the release must not do it again; with ctrl
    // held it would flip the row back.
    if (m_selectedOnPress) return true;
    if (cell.row == -1 && cell.column >= 0 && cell.column < columnCount()) {
        if (m_resizeMode == 0 && isColumnSortable(cell.column)) {
            // A click on the leading sort column turns its direction round; another column starts
            // ascending and becomes the leading one. Three clicks on one column give ascending,
            // descending, ascending.
            const bool first = !m_sortKeys.empty() && m_sortKeys.front().position == cell.column;
            const int32_t direction = first ? (m_sortKeys.front().direction == SortKey::Ascending ? SortKey::Descending
                                                                                                 : SortKey::Ascending)
                                            : SortKey::Ascending;
            setSortKey(cell.column, direction);
            sendEvent(ListHeaderClicked, 0, cell.column);
            invalidate();
        }
        return true;
    }
    if (isValidCell(cell.row, cell.column)) {
        const bool ctrl = (mouse.modifiers & UIA::ModifierCtrl) != 0;
        const bool shift = (mouse.modifiers & UIA::ModifierShift) != 0;
        // The press left a selected row alone and no drag followed, so this was a plain click: the
        // selection shrinks to this row and its editor opens.
        return selectCell(cell.row, cell.column, ctrl, shift, isRowSelected(cell.row));
    }
    return false;
}

bool ListControlBase::handleMove(void* event)
{
    const auto& move = *static_cast<const UIA::MouseMoveEvent*>(event);
    const UIA::Point point{move.x, move.y};
    const UIA::Point content = toContent(point);
    if (m_buttonHeld && m_resizeMode == 1) {
        // The border follows the pointer: with the column's left at 200 and the pointer at content
        // x 260 the width becomes 60. Smaller or negative values are raised to the minimum by
        // setColumnWidth.
        setColumnWidth(m_resizeIndex, held32(int64_t(content.x) - columnLeft64(m_resizeIndex)));
        invalidate();
        return true;
    }
    if (!m_buttonHeld && hasHeader() && columnCount() > 0 && headerRect().contains(point)) {
        // Clamped, so a point just right of the last column still finds that column's right
        // border.
        const int32_t k = clampColumn(columnAt(content.x));
        const int64_t x = content.x;
        const int64_t spacing = getColumnSpacing();
        const int64_t left = columnLeft64(k);
        const int64_t right = left + getColumnWidth(k);
        int32_t border = -1;
        // The grip reaches two pixels to either side of the spacing. With a right edge at 150 and
        // spacing 1 it is 148 to 153, the same range whether the pointer is found in this column
        // or, by the next test, in the one after it.
        if (canResizeColumn(k) && x >= right - 2 && x <= right + spacing + 2)
            border = k;
        else if (k > 0 && canResizeColumn(k - 1) && x >= left - (spacing + 2) && x <= left + 2)
            border = k - 1;
        if (border >= 0) {
            // Captures the mouse while the pointer merely rests on the border, so the list also
            // hears the move that leaves it and can reset the cursor below.
            setResizeMode(1);
            m_resizeIndex = border;
            return true;
        }
    }
    if (m_resizeMode != 0) setResizeMode(0);
    return false;
}

bool ListControlBase::handleKey(void* event)
{
    if (!hasFocus() || !event) return false;
    const auto& key = *static_cast<const UIA::KeyEvent*>(event);
    const uint32_t code = key.keyCode & UIA::KeyCodeKeyMask;
    const bool current = hasCurrentCell();
    int32_t row = current ? m_currentRow : 0;
    int32_t column = current ? m_currentColumn : 0;
    if (code == KeyEnter || code == KeyF2) {
        // Without a current cell the key is not used and goes on to the base handling.
        if (!current) return false;
        selectCell(m_currentRow, m_currentColumn, false, false, false);
        return true;
    }
    // The switch below relies on this check: its default branch takes the one key left in the
    // range, page up.
    if (code < KeyHome || code > KeyRight) return false;
    const bool ctrl = (key.keyCode & UIA::ModifierCtrl) != 0;
    const bool shift = (key.keyCode & UIA::ModifierShift) != 0;
    const int32_t viewHeight = viewport().height();
    switch (code) {
    case KeyHome: row = 0; break;
    case KeyEnd: row = rowCount() - 1; break;
    // Stepping over an edge gives a row or column that selectCell refuses, so nothing moves, yet
    // the key still counts as handled.
    case KeyUp: row = current ? row - 1 : 0; break;
    case KeyDown: row = current ? row + 1 : 0; break;
    case KeyLeft: --column; break;
    case KeyRight: ++column; break;
    case KeyPageDown: {
        const int32_t from = current ? m_currentRow : 0;
        // Goes to the row found one view height below the current row's top: from top 40 with a
        // view of 100, the row at 140. Past the end, clampRow gives the last row.
        row = clampRow(rowAt(held32(rowTop64(from) + viewHeight)));
        break;
    }
    default: { // page up
        const int32_t from = current ? m_currentRow : rowCount() - 1;
        // Measured from the bottom edge of the row, the mirror image of page down. A result above
        // the content gives -1 from rowAt and so row 0.
        const int64_t bottom = rowTop64(from) + getRowHeight(from);
        row = clampRow(rowAt(held32(bottom - viewHeight)));
        break;
    }
    }
    selectCell(row, column, ctrl, shift, false);
    return true;
}

// ---- drag target ------------------------------------------------------------------------

bool ListControlBase::adjustDropPosition(int32_t& row, int32_t& column, int32_t contentY)
{
    // Changes row and column in place to where the drop would land, and tells whether it may. A
    // row equal to the row count means after the last row.
    if (row < 0 || column < 0) return false;
    const int32_t rows = rowCount(), columns = columnCount();
    if (row < rows && getDropKind(row, column) == 1) {
        const int64_t top = rowTop64(row);
        // In the lower half the drop moves on to the place before the next row: for a row at 40
        // with height 20, y 55 gives the next row, y 45 does not. It stays if the next row does
        // not take drops between rows.
        if (contentY > top + getRowHeight(row) / 2 && (row + 1 >= rows || getDropKind(row + 1, column) == 1)) ++row;
    }
    row = std::clamp(row, 0, rows);
    // A point right of the last column drops on the last column: canDropAt
    // decides there as it does on the column itself.
    column = columns == 0 ? -1 : std::clamp(column, 0, columns - 1);
    // The place after the last row is no valid cell, so canDropAt is not asked about it.
    return !isValidCell(row, column) || canDropAt(row, column);
}

bool ListControlBase::handleDragOver(UIA::DragDropEvent& drag)
{
    // Cleared on each event, so scrolling stops as soon as the pointer leaves the edge bands.
    m_autoScrollX = m_autoScrollY = 0;
    const UIA::Point point{drag.x, drag.y};
    ListCell cell = hitTest(point);
    if (adjustDropPosition(cell.row, cell.column, toContent(point).y)) {
        m_hoverRow = cell.row;
        const bool accepted = sendEvent(ListDragOver, cell.row, cell.column, UIA::EventDragOver, &drag);
        // The indicator and the target rectangle are set only if a listener accepts the drag and
        // an effect has been chosen.
        if (accepted && drag.chosenEffect != 0) {
            const UIA::Rect& view = viewport();
            UIA::Rect target = getCellRect(cell.row, cell.column)
                                   .translated(UIA::Point{held32(int64_t(view.left) + offsetX()),
                                                          held32(int64_t(view.top) + offsetY())});
            if (form()) target = form()->formRectToClient(target);
            // The target cell goes back to the drag's sender in client coordinates; negative
            // values survive the cast to unsigned and come back on the cast to int32_t.
            drag.reserved[0] = uint32_t(target.left);
            drag.reserved[1] = uint32_t(target.top);
            drag.reserved[2] = uint32_t(target.right);
            drag.reserved[3] = uint32_t(target.bottom);
            setDropIndicator(cell.row, getDropKind(cell.row, cell.column));
        }
    }
    UIA::Rect band = getRect();
    if (hasHeader()) band.top = held32(int64_t(band.top) + getHeaderHeight());
    if (band.contains(point)) {
        // The step is largest at the very edge: 20 there, 15 five pixels further in. Positive
        // steps raise the offset and so scroll towards the top; at the bottom edge the sign is the
        // other way round.
        if (point.y < band.top + kAutoScrollBand)
            m_autoScrollY = band.top - point.y + 20;
        else if (point.y >= band.bottom - kAutoScrollBand)
            m_autoScrollY = band.bottom - point.y - 20;
        if (point.x < band.left + kAutoScrollBand)
            m_autoScrollX = band.left - point.x + 20;
        else if (point.x >= band.right - kAutoScrollBand)
            m_autoScrollX = band.right - point.x - 20;
    }
    // The list keeps hearing the drag, and its ticks scroll meanwhile.
    if (m_autoScrollX != 0 || m_autoScrollY != 0) drag.acceptingTarget = static_cast<UIA::EventTarget*>(static_cast<Control*>(this));
    return true;
}

bool ListControlBase::handleDrop(UIA::DragDropEvent& drag)
{
    const UIA::Point point{drag.x, drag.y};
    ListCell cell = hitTest(point);
    // The same adjustment as in handleDragOver, so the drop lands at the place worked out during
    // the drag. If that place is refused, the event goes on to the base handling.
    if (!adjustDropPosition(cell.row, cell.column, toContent(point).y)) return false;
    m_hoverRow = cell.row;
    return sendEvent(ListDropped, cell.row, cell.column, UIA::EventDrop, &drag);
}

} // namespace Hcy::TKL::DETAIL
