/*
 * Gives the list its default look, its two cell editors and its stored record. setForm acquires
 * fonts and pictures and puts one text editor and one value editor into the content form;
 * beginEdit moves the matching one over a cell, and endEdit parks both at the corner again.
 * Painting starts in paintRegion, which fills the background, and cells and headers go through
 * text helpers that accept a narrower box for the text. The pitch of rows and columns, size plus
 * spacing, is kept at 1 or more by the setters and by read. write and read must agree on the order
 * of the fields for each version.
 */
#include "libs/tkl/ListControlDefImpl.h"

#include "libs/gp/BinaryStream.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/uia/Events.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Picture.h"

#include <algorithm>
#include <climits>

namespace Hcy::TKL::DETAIL {

namespace {

// The read helpers hand back a value and no error, so this is asked after a group of reads to
// learn whether they were real. A stream without storage counts as failed.
bool streamGood(GP::Stream& stream) { return stream.storage() && !stream.storage()->hasFailed(); }

// Coordinates and sizes are summed in 64 bits and brought back here, so an extreme one stops at
// the int32 limit instead of wrapping round.
int32_t held32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

uint32_t readU32(GP::Stream& stream) { return uint32_t(stream.readInt32()); }
uint8_t readU8(GP::Stream& stream) { return uint8_t(stream.readInt8()); }
bool writeU32(GP::Stream& stream, uint32_t v) { return stream.writeInt32(int32_t(v)) == 4; }
bool writeU8(GP::Stream& stream, uint8_t v) { return stream.writeInt8(int8_t(v)) == 1; }

UIA::Point centreOf(const UIA::Rect& r)
{
    // The sum is taken in 64 bits, as left + right may pass the int32 range; left 10 and right 31
    // give 20.
    return UIA::Point{held32((int64_t(r.left) + r.right) / 2), held32((int64_t(r.top) + r.bottom) / 2)};
}

} // namespace

ListControlDefImpl::ListControlDefImpl(std::string typeName, int32_t key) : ListControlBase(std::move(typeName), key)
{
    m_headerItem.setType(TextPanelColour);
    m_cellItem.setType(TextPanelColour);
    m_background.setType(TextPanelColour);
    setMargins(3);
    copyLookFrom();
}

ListControlDefImpl::~ListControlDefImpl() = default;

// ---- defaults of the data operations ----------------------------------------------------

int32_t ListControlDefImpl::getRowIcon1(int32_t) { return 0; }
// showsIcons takes -1 as no icon, and the default answers 0. Once an icon picture is set, column 0
// shows frame 0 in every row in place of its text, unless a subclass overrides this.
int32_t ListControlDefImpl::getRowIcon2(int32_t) { return 0; }
void ListControlDefImpl::setSortableFlag(bool) {}
bool ListControlDefImpl::isRowEnabled(int32_t) { return true; }
bool ListControlDefImpl::setRowIcon1(int32_t, int32_t) { return false; }
bool ListControlDefImpl::setRowIcon2(int32_t, int32_t) { return false; }
TextPanelItem& ListControlDefImpl::getHeaderItem(int32_t) { return m_headerItem; }
SelectableTextPanelItem& ListControlDefImpl::getCellItem(int32_t) { return m_cellItem; }
SelectableTextPanelItem& ListControlDefImpl::getEditorStyleItem(int32_t) { return m_cellItem; }

// Null is a permitted answer from an override: setForm then adds no text editor, and beginEdit
// opens a text cell with a null editor in its notification.
std::unique_ptr<TextEditControl> ListControlDefImpl::createTextEditor()
{
    auto editor = std::make_unique<ListTextEditControl>();
    editor->setFont(m_cellItem.fontId());
    return editor;
}

std::unique_ptr<ValueEditControl> ListControlDefImpl::createValueEditor()
{
    auto editor = std::make_unique<ValueEditControl>();
    editor->setFontId(m_cellItem.fontId());
    return editor;
}

// ---- sizes --------------------------------------------------------------------------------

int32_t ListControlDefImpl::keepPitch(int32_t size, int32_t spacing)
{
    // The pitch, size plus spacing, is the distance from one row or column to the next and must be
    // at least 1. Size 20 with spacing -30 gives -19, a pitch of 1.
    if (int64_t(size) + spacing >= 1) return spacing;
    return held32(1 - int64_t(size));
}

void ListControlDefImpl::setColumnSpacing(int32_t spacing)
{
    // The spacing is corrected before it is compared, so asking again for the same too small value
    // causes no new layout.
    spacing = keepPitch(defaultColumnWidth(), spacing);
    if (spacing == m_columnSpacing) return;
    m_columnSpacing = spacing;
    layout();
    invalidate();
}

void ListControlDefImpl::setRowSpacing(int32_t spacing)
{
    spacing = keepPitch(defaultRowHeight(), spacing);
    if (spacing == m_rowSpacing) return;
    m_rowSpacing = spacing;
    layout();
    invalidate();
}

void ListControlDefImpl::setDefaultRowHeight(int32_t height)
{
    // The height gives way rather than the spacing: a pitch of 1 at least.
    if (int64_t(height) + m_rowSpacing < 1) height = held32(1 - int64_t(m_rowSpacing));
    ListControlBase::setDefaultRowHeight(height);
}

void ListControlDefImpl::setDefaultColumnWidth(int32_t width)
{
    if (int64_t(width) + m_columnSpacing < 1) width = held32(1 - int64_t(m_columnSpacing));
    ListControlBase::setDefaultColumnWidth(width);
}

int32_t ListControlDefImpl::naturalRowHeight() const
{
    // Icons count only while their pictures are held, so before the attach the height comes from
    // the text alone. setForm calls this after acquireIcons for that reason.
    int32_t height = m_cellItem.preferredTextHeight();
    if (m_icon1) height = std::max(height, m_icon1->getFrameHeight());
    if (m_icon2) height = std::max(height, m_icon2->getFrameHeight());
    return height;
}

int32_t ListControlDefImpl::getLineStep()
{
    // The step is one line of text or one icon plus the spacing and does not depend on
    // defaultRowHeight: text 16, an icon of 20 and spacing 2 give 22.
    int32_t tallest = m_cellItem.preferredTextHeight();
    if (m_icon1) tallest = std::max(tallest, m_icon1->getFrameHeight());
    if (m_icon2) tallest = std::max(tallest, m_icon2->getFrameHeight());
    return held32(int64_t(m_rowSpacing) + tallest);
}

int32_t ListControlDefImpl::measureCellText(int32_t row, int32_t key, const Font& font)
{
    EditValue value;
    getCellValue(row, key, value);
    if (value.isText()) return font.measureText(value.text());
    return font.measureText(value.toText());
}

int32_t ListControlDefImpl::getPreferredColumnWidth(int32_t position)
{
    int64_t best = minColumnWidth(position);
    const Font* font = m_cellItem.fontRef().get();
    if (!font) return held32(best);
    const int32_t rows = std::max(getRowCount(), 0);
    if (rows == 0) return held32(best);
    const int32_t key = keyAtPosition(position);
    // The cache goes by key, so a column that is moved keeps its measured width. It is measured
    // again when the row count or the font differs; a changed cell text with the same number of
    // rows needs invalidatePreferredWidths.
    auto it = m_widthCache.find(key);
    if (it == m_widthCache.end() || it->second.rows != rows || it->second.font != font) {
        int32_t widest = INT32_MIN;
        for (int32_t row = 0; row < rows; ++row) widest = std::max(widest, measureCellText(row, key, *font));
        it = m_widthCache.insert_or_assign(key, MeasuredWidth{widest, rows, font}).first;
    }
    // The margins stay out of the cache, so a change of them takes effect without measuring again.
    // A widest text of 74 with margins of 3 and 3 gives 80, unless the column's minimum is larger.
    const int64_t width = int64_t(it->second.width) + m_cellItem.leftMargin() + m_cellItem.rightMargin();
    return held32(std::max(best, width));
}

// ---- settings -------------------------------------------------------------------------------

void ListControlDefImpl::setSelectionMode(uint32_t mode)
{
    if (mode > SelectMultiple) mode = SelectSingle;
    update(m_selectionMode, mode);
}

void ListControlDefImpl::setHeaderShown(bool on)
{
    if (m_headerShown == (on ? 1 : 0)) return;
    m_headerShown = on ? 1 : 0;
    layout();
    invalidate();
}

void ListControlDefImpl::setSortable(bool on) { update(m_sortable, uint8_t(on ? 1 : 0)); }

void ListControlDefImpl::setSelectionColour(uint32_t argb)
{
    if (m_cellItem.setSelectionColour(argb)) invalidate();
}
void ListControlDefImpl::setHighlightColour(uint32_t argb)
{
    if (m_cellItem.setHighlightColour(argb)) invalidate();
}
void ListControlDefImpl::setUseSelectedTextColour(bool on)
{
    if (m_cellItem.setUseSelectedTextColour(on)) invalidate();
}
void ListControlDefImpl::setHeaderColour(uint32_t argb)
{
    if (m_headerItem.setColour(argb)) invalidate();
}
void ListControlDefImpl::setCellColour(uint32_t argb)
{
    if (m_cellItem.setColour(argb)) invalidate();
}
void ListControlDefImpl::setBackgroundColour(uint32_t argb)
{
    if (m_background.setColour(argb)) invalidate();
}
void ListControlDefImpl::setHeaderType(uint32_t type)
{
    if (m_headerItem.setType(type)) invalidate();
}
void ListControlDefImpl::setCellType(uint32_t type)
{
    if (m_cellItem.setType(type)) invalidate();
}
void ListControlDefImpl::setBackgroundType(uint32_t type)
{
    if (m_background.setType(type)) invalidate();
}

void ListControlDefImpl::setHeaderAlignment(uint32_t horizontal, uint32_t vertical)
{
    m_headerItem.setHorizontalAlignment(horizontal);
    m_headerItem.setVerticalAlignment(vertical);
    invalidate();
}

void ListControlDefImpl::setCellAlignment(uint32_t horizontal, uint32_t vertical)
{
    m_cellItem.setHorizontalAlignment(horizontal);
    m_cellItem.setVerticalAlignment(vertical);
    invalidate();
}

void ListControlDefImpl::setHeaderFont(uint32_t fontId)
{
    if (setTextFont(m_headerItem, fontId)) {
        layout();
        invalidate();
    }
}

void ListControlDefImpl::setCellFont(uint32_t fontId)
{
    // The cached widths belong to the old font and are dropped. The row height is not adjusted to
    // the new font here.
    if (setTextFont(m_cellItem, fontId)) {
        invalidatePreferredWidths();
        invalidate();
    }
}

void ListControlDefImpl::setIconPictures(uint32_t first, uint32_t second)
{
    // The old pictures must go back before the ids change, as releaseIcons releases by the ids in
    // m_iconId1 and m_iconId2.
    releaseIcons();
    m_iconId1 = first;
    m_iconId2 = second;
    acquireIcons();
    invalidate();
}

void ListControlDefImpl::acquireIcons()
{
    // Without a form only the ids are kept, and setForm acquires the pictures later. A picture
    // already held is not acquired again, so each acquire has one matching release.
    if (!form()) return;
    if (m_iconId1 && !m_icon1) m_icon1 = acquirePicture(m_iconId1);
    if (m_iconId2 && !m_icon2) m_icon2 = acquirePicture(m_iconId2);
}

void ListControlDefImpl::releaseIcons()
{
    if (m_icon1) releasePicture(m_iconId1);
    if (m_icon2) releasePicture(m_iconId2);
    m_icon1 = m_icon2 = nullptr;
}

// ---- attach and detach ------------------------------------------------------------------

void ListControlDefImpl::setForm(Form* parent)
{
    ListControlBase::setForm(parent);
    if (!parent) return;
    resolveTextPanel(m_headerItem);
    m_cellItem.acquire(parent->getPictureManager(), parent->getFontManager());
    resolvePanel(m_background);
    m_headerItem.setEllipsis(u"~");
    m_cellItem.setEllipsis(u"~");
    Form* content = hostedForm();
    // The pointer stays set until detachFromForm, so an attach repeated without a detach adds no
    // second editor.
    if (content && !m_textEditor) {
        if (auto made = createTextEditor()) {
            made->setId(kTextEditorId);
            made->setVisible(false);
            // The cast holds because the control added is the one createTextEditor returned, a
            // TextEditControl; a null answer stays null.
            m_textEditor = static_cast<TextEditControl*>(content->addControl(std::move(made)));
            if (m_textEditor) {
                // parkEditor takes the list off the editor's listeners, so the list has to be
                // added after it.
                parkEditor(m_textEditor);
                m_textEditor->addListener(this);
            }
        }
    }
    if (content && !m_valueEditor) {
        if (auto made = createValueEditor()) {
            made->setId(kValueEditorId);
            made->setVisible(false);
            m_valueEditor = static_cast<ValueEditControl*>(content->addControl(std::move(made)));
            if (m_valueEditor) {
                parkEditor(m_valueEditor);
                // With this mode a drag belongs to the value: canDragCell refuses to drag such a
                // cell, and startEditor does not begin typing unless the mode is DragNone.
                m_valueEditor->setDragMode(ValueEditControl::DragLinear);
                m_valueEditor->addListener(this);
            }
        }
    }
    acquireIcons();
    invalidatePreferredWidths();
    // This needs the acquired font and icons, so it runs last; it replaces any height set before
    // the attach.
    setDefaultRowHeight(naturalRowHeight());
}

void ListControlDefImpl::detachFromForm()
{
    // The edit is closed without a notification while the editors still exist; deleting them first
    // would leave endEdit with dead pointers.
    endEdit(false);
    if (Form* content = hostedForm()) {
        if (m_textEditor) content->deleteControl(kTextEditorId);
        if (m_valueEditor) content->deleteControl(kValueEditorId);
    }
    m_textEditor = nullptr;
    m_valueEditor = nullptr;
    releaseIcons();
    releaseTextPanel(m_headerItem);
    if (Form* parent = form()) m_cellItem.release(parent->getPictureManager(), parent->getFontManager());
    releasePanel(m_background);
    ListControlBase::detachFromForm();
}

// ---- painting -------------------------------------------------------------------------------

bool ListControlDefImpl::showsIcons(int32_t row, int32_t column)
{
    // This is position 0, not key 0: the icons belong to whatever column is displayed first. One
    // icon other than -1 is enough to replace the text.
    if (column != 0) return false;
    return (m_icon1 && getRowIcon1(row) != -1) || (m_icon2 && getRowIcon2(row) != -1);
}

bool ListControlDefImpl::cellShowsText(int32_t row, int32_t column) { return !showsIcons(row, column); }

void ListControlDefImpl::paintCell(UIA::Picture& picture, int32_t row, int32_t column, const UIA::Rect& rect)
{
    paintCellText(picture, row, column, rect, rect.width(), 0);
}

void ListControlDefImpl::paintCellText(UIA::Picture& picture, int32_t row, int32_t column, const UIA::Rect& rect,
                                       int32_t textWidth, int32_t textIndent)
{
    const bool icons = showsIcons(row, column);
    GP::String text;
    if (!icons) {
        EditValue value;
        getCellValue(row, keyAtPosition(column), value);
        text = value.isText() ? value.text() : value.toText();
    }
    SelectableTextPanelItem& item = getCellItem(column);
    const bool selected = isRowSelected(row);
    // The selected and enabled states go in here and are read back through look() and
    // paintingSelected(), so this call has to come before draw and drawText.
    item.beginRow(picture, rect, selected, !isRowEnabled(row));
    item.draw(picture, rect, item.look(), rect);
    if (!text.empty()) {
        // The text box can be narrower than the cell. In a cell from 100 to 200, indent 36 and
        // width 34 give 136..170; a negative width becomes 0, and the right side is held at the
        // cell's edge.
        const int64_t left = int64_t(rect.left) + textIndent;
        const int64_t right = left + std::max(textWidth, 0);
        const UIA::Rect box{held32(left), rect.top, held32(std::min<int64_t>(right, rect.right)), rect.bottom};
        item.drawText(picture, box, text.c_str(), item.paintingSelected() && item.useSelectedTextColour(), 0);
    }
    item.endRow(picture, rect);
    if (!icons) return;
    const int32_t icon1 = getRowIcon1(row);
    const int32_t icon2 = getRowIcon2(row);
    if (m_icon1 && icon1 != -1) picture.drawFrame(rect.left, rect.top, *m_icon1, icon1);
    if (m_icon2 && icon2 != -1) {
        // The first picture's width counts even in rows without a first icon, so the second icons
        // line up: width 16 and gap 2 put them at left + 18.
        const int64_t x = int64_t(rect.left) + m_iconGap + (m_icon1 ? m_icon1->getFrameWidth() : 0);
        picture.drawFrame(held32(x), rect.top, *m_icon2, icon2);
    }
}

void ListControlDefImpl::paintHeaderCell(UIA::Picture& picture, int32_t column, const UIA::Rect& rect)
{
    paintHeaderText(picture, column, rect, rect.width(), 0);
}

void ListControlDefImpl::paintHeaderText(UIA::Picture& picture, int32_t column, const UIA::Rect& rect,
                                         int32_t textWidth, int32_t textIndent)
{
    TextPanelItem& item = getHeaderItem(column);
    // The panel covers the whole rect though the title gets only its box, so the ground under a
    // subclass's header pictures is filled too, and a column without a title still gets its
    // background.
    item.draw(picture, rect, 0, rect);
    const GP::String title = getColumnTitle(keyAtPosition(column));
    if (title.empty()) return;
    const int64_t left = int64_t(rect.left) + textIndent;
    const int64_t right = left + std::max(textWidth, 0);
    const UIA::Rect box{held32(left), rect.top, held32(std::min<int64_t>(right, rect.right)), rect.bottom};
    item.drawText(picture, box, title.c_str(), false, 0);
}

bool ListControlDefImpl::paintRegion(UIA::Picture& picture, const GP::UpdateRegion& region)
{
    const UIA::Rect& rect = getRect();
    for (const GP::RegionRect& r : region) {
        UIA::Rect area{r.left, r.top, r.right, r.bottom};
        if (!area.intersect(rect)) continue;
        UIA::PictureClipScope scope(picture, area);
        // The background has to be drawn before the base class paints, or it would cover the
        // cells.
        m_background.draw(picture, rect, 0, area);
    }
    return ListControlBase::paintRegion(picture, region);
}

// ---- dragging and editing ---------------------------------------------------------------

bool ListControlDefImpl::canDragCell(int32_t row, int32_t column)
{
    (void)row;
    // A value cell can be dragged only when its editor does not use dragging itself; otherwise one
    // gesture would have two meanings. m_dragEnabled is not asked for these cells.
    if (getEditorKind(keyAtPosition(column)) == EditorValue && m_valueEditor)
        return m_valueEditor->dragMode() == ValueEditControl::DragNone;
    return m_dragEnabled != 0;
}

void ListControlDefImpl::prepareTextEditor(TextEditControl& editor, int32_t row, int32_t column)
{
    editor.setRect(getCellRect(row, column));
    editor.setVisible(true);
    editor.setEnabled(true);
    // Removing first leaves the list registered once, whether the editor was parked and silent or
    // still listening since setForm.
    editor.removeListener(this);
    editor.addListener(this);
    const SelectableTextPanelItem& style = getEditorStyleItem(column);
    editor.textPanel().setType(style.type());
    editor.textPanel().setColour(style.colour());
    editor.setPanelPicture(editor.textPanel(), style.pictureId());
    editor.setFont(style.fontId());
    editor.textPanel().setHorizontalAlignment(style.horizontalAlignment());
    editor.textPanel().setVerticalAlignment(style.verticalAlignment());
    EditValue value;
    getCellValue(row, keyAtPosition(column), value);
    editor.setTextString(value.isText() ? value.text() : value.toText());
}

void ListControlDefImpl::prepareValueEditor(ValueEditControl& editor, int32_t row, int32_t column)
{
    editor.setRect(getCellRect(row, column));
    editor.setVisible(true);
    editor.setEnabled(true);
    editor.removeListener(this);
    editor.addListener(this);
    const SelectableTextPanelItem& style = getEditorStyleItem(column);
    editor.textPanel().setType(style.type());
    editor.textPanel().setColour(style.colour());
    editor.setPanelPicture(editor.textPanel(), style.pictureId());
    editor.setFontId(style.fontId());
    EditValue value;
    getCellValue(row, keyAtPosition(column), value);
    const auto type = value.type();
    // The type goes first, then the full range of that type, then the value: the one editor may
    // still hold the type and limits of the cell edited before.
    editor.setValueType(type);
    editor.setMinimum(EditValue::minimumOf(type));
    editor.setMaximum(EditValue::maximumOf(type));
    editor.setValue(value, false);
}

bool ListControlDefImpl::beginEdit(int32_t row, int32_t column)
{
    // The base class decides whether the edit may open; when it says no, the editors have not been
    // touched.
    if (!ListControlBase::beginEdit(row, column)) return false;
    const int32_t kind = getEditorKind(keyAtPosition(column));
    // This stays null when the kind is neither text nor value or the editor was not made. The edit
    // is open all the same, and listeners find the null in the record.
    Control* editor = nullptr;
    if (kind == EditorText && m_textEditor) {
        prepareTextEditor(*m_textEditor, row, column);
        editor = m_textEditor;
    } else if (kind == EditorValue && m_valueEditor) {
        prepareValueEditor(*m_valueEditor, row, column);
        editor = m_valueEditor;
    }
    ListEditorNotification record;
    record.row = row;
    record.column = column;
    record.editor = editor;
    notify(ListEditorOpened, record);
    // A listener may have ended the edit meanwhile.
    if (!isEditing()) return true;
    // Inside input handling the editor starts once the list is done with
    // the event: the press that opened the edit still gives the list the
    // focus on its way out, which would end an editor already typing.
    if (m_eventDepth > 0)
        m_pendingEditorStart = kind;
    else
        startEditor(kind);
    return true;
}

void ListControlDefImpl::startEditor(int32_t kind)
{
    if (!isEditing()) return;
    if (kind == EditorValue && m_valueEditor && m_valueEditor->dragMode() == ValueEditControl::DragNone)
        m_valueEditor->beginEditAt(centreOf(m_valueEditor->getRect()));
    else if (kind == EditorText && m_textEditor)
        m_textEditor->beginEdit(centreOf(m_textEditor->getRect()));
}

void ListControlDefImpl::parkEditor(Control* editor)
{
    if (!editor) return;
    editor->removeListener(this);
    const UIA::Rect& r = editor->getRect();
    editor->setRect(UIA::Rect{0, 0, r.width(), r.height()});
    // Parked out of the way and out of sight: a shown editor at the
    // content's corner would cover the first cell.
    editor->setVisible(false);
    editor->setEnabled(false);
}

void ListControlDefImpl::endEdit(bool notify, int32_t sourceEvent, const void* sourceData)
{
    // Cleared even without an open edit: a start still waiting would otherwise make handleEvent
    // start an editor after the close.
    m_pendingEditorStart = 0;
    if (isEditing()) {
        // Not listening any more: ending the editors' own editing tells
        // the list nothing.
        if (m_textEditor) {
            m_textEditor->removeListener(this);
            if (m_textEditor->state() != TextEditControl::Idle) m_textEditor->cancelEdit();
        }
        if (m_valueEditor) m_valueEditor->removeListener(this);
        parkEditor(m_textEditor);
        parkEditor(m_valueEditor);
    }
    ListControlBase::endEdit(notify, sourceEvent, sourceData);
}

bool ListControlDefImpl::handleEvent(int32_t type, void* event)
{
    const bool wasEditing = isEditing();
    // Events can nest when a handler sends another one; the counter lets only the outermost call
    // start the waiting editor.
    ++m_eventDepth;
    const bool handled = ListControlBase::handleEvent(type, event);
    if (--m_eventDepth == 0 && m_pendingEditorStart != 0) {
        const int32_t kind = m_pendingEditorStart;
        m_pendingEditorStart = 0;
        startEditor(kind);
    }
    // This has to follow startEditor, because an editor still idle is left alone. When the left
    // press just handled opened a text edit, the whole text is selected, ready to be typed over; a
    // press in an edit already open leaves the selection as it is.
    if (!wasEditing && isEditing() && type == UIA::EventMouse && event) {
        const auto* mouse = static_cast<const UIA::MouseEvent*>(event);
        if (mouse->button == UIA::MouseLeft && mouse->action != UIA::MouseUp && m_textEditor &&
            m_textEditor->isVisible() && m_textEditor->isEnabled() && m_textEditor->state() != TextEditControl::Idle)
            m_textEditor->selectAll();
    }
    return handled;
}

// ---- the record ------------------------------------------------------------------------------

uint32_t ListControlDefImpl::partVersionFor(uint32_t writingVersion)
{
    if (writingVersion == 0x3000000 || writingVersion == 0x3000004 || writingVersion == 0x3000005)
        return kOldPartVersion;
    return kPartVersion;
}

bool ListControlDefImpl::read(GP::Stream& stream)
{
    if (!Control::read(stream)) return false;
    const uint32_t version = readU32(stream);
    // A version outside 9..kPartVersion is refused before this class changes any of its own
    // fields.
    if (!streamGood(stream) || version < 9 || version > kPartVersion) return false;
    Form* parent = form();
    PictureManager* pictures = parent ? parent->getPictureManager() : nullptr;
    FontManager* fonts = parent ? parent->getFontManager() : nullptr;
    // The old fonts and pictures are given back before the stream overwrites the items and icon
    // ids they were acquired for.
    releaseTextPanel(m_headerItem);
    m_cellItem.release(pictures, fonts);
    releasePanel(m_background);
    releaseIcons();
    invalidatePreferredWidths();

    // Sizes and spacings wait in locals until the pitch check below, in 64 bits so that the sums
    // there cannot overflow. Versions before 12 carry no column width, so the current one stays.
    int64_t rowHeight = defaultRowHeight();
    int64_t columnWidth = defaultColumnWidth();
    uint32_t selection = 0;
    int32_t columnSpacing = 0, rowSpacing = 0;
    if (version == 12) {
        if (!m_headerItem.read(stream)) return false;
        m_headerShown = readU8(stream);
        if (!streamGood(stream) || !m_cellItem.read(stream)) return false;
        m_legacyFlag = readU8(stream);
        m_gridColour = readU32(stream);
        if (!streamGood(stream) || !m_background.read(stream)) return false;
        selection = readU32(stream);
        const int32_t width = int32_t(readU32(stream));
        columnSpacing = int32_t(readU32(stream));
        m_sortable = readU8(stream);
        const int32_t height = int32_t(readU32(stream));
        rowSpacing = int32_t(readU32(stream));
        m_iconId1 = readU32(stream);
        m_iconId2 = readU32(stream);
        m_iconGap = int32_t(readU32(stream));
        if (!streamGood(stream) || !readPane(stream)) return false;
        rowHeight = height;
        columnWidth = width;
    } else {
        if (!m_headerItem.read(stream)) return false;
        if (!(version == 11 ? m_cellItem.read(stream) : m_cellItem.readPlain(stream))) return false;
        selection = readU32(stream);
        columnSpacing = int32_t(readU32(stream));
        rowSpacing = int32_t(readU32(stream));
        m_iconGap = int32_t(readU32(stream));
        const uint32_t backgroundColour = readU32(stream);
        const uint32_t panelsColour = readU32(stream);
        const uint32_t selectionColour = readU32(stream);
        // These two values are not used but must be read to keep the rest in step; the older
        // layout in write puts 0xFF000000 in both places.
        readU32(stream);
        readU32(stream);
        m_legacyFlag = readU8(stream);
        m_gridColour = readU32(stream);
        m_iconId1 = readU32(stream);
        m_iconId2 = readU32(stream);
        const uint8_t sortable = readU8(stream);
        const uint8_t selectionOver = readU8(stream);
        if (!streamGood(stream)) return false;
        m_background.setColour(backgroundColour);
        // A colour below 0x01000000 has alpha 0: 0x00FFFFFF is fully transparent, so the
        // background gets no panel, while 0x01FFFFFF leaves the type as it is.
        if (backgroundColour < 0x01000000u) m_background.setType(TextPanelNone);
        setPanelsColour(panelsColour);
        m_cellItem.setSelectionColour(selectionColour);
        m_cellItem.setSelectionOverText(selectionOver != 0);
        setSortableFlag(sortable != 0);
        rowHeight = naturalRowHeight();
    }
    // A pitch of 0 or less would leave every row (column) on one spot.
    if (rowHeight + rowSpacing < 1 || columnWidth + columnSpacing < 1) return false;
    m_selectionMode = selection > SelectMultiple ? uint32_t(SelectSingle) : selection;
    m_columnSpacing = columnSpacing;
    m_rowSpacing = rowSpacing;
    // The base setters are called directly because the pitch was checked above; the overrides
    // would only adjust for it again.
    ListControlBase::setDefaultColumnWidth(int32_t(columnWidth));
    ListControlBase::setDefaultRowHeight(int32_t(rowHeight));
    if (parent) {
        resolveTextPanel(m_headerItem);
        m_cellItem.acquire(pictures, fonts);
        resolvePanel(m_background);
        acquireIcons();
    }
    layout();
    invalidate();
    return streamGood(stream);
}

bool ListControlDefImpl::write(GP::Stream& stream) const
{
    if (!Control::write(stream)) return false;
    auto* self = const_cast<ListControlDefImpl*>(this);
    const uint32_t version = partVersionFor(getResourceWritingVersion());
    bool good = writeU32(stream, version);
    if (version == kPartVersion) {
        // The call stands left of &&, so every field is still written after a failure and only the
        // result remembers it. The order must match the one in which read takes the fields.
        good = m_headerItem.write(stream) && good;
        good = writeU8(stream, m_headerShown) && good;
        good = m_cellItem.write(stream) && good;
        good = writeU8(stream, m_legacyFlag) && good;
        good = writeU32(stream, m_gridColour) && good;
        good = m_background.write(stream) && good;
        good = writeU32(stream, m_selectionMode) && good;
        good = writeU32(stream, uint32_t(defaultColumnWidth())) && good;
        good = writeU32(stream, uint32_t(m_columnSpacing)) && good;
        good = writeU8(stream, m_sortable) && good;
        good = writeU32(stream, uint32_t(defaultRowHeight())) && good;
        good = writeU32(stream, uint32_t(m_rowSpacing)) && good;
        good = writeU32(stream, m_iconId1) && good;
        good = writeU32(stream, m_iconId2) && good;
        good = writeU32(stream, uint32_t(m_iconGap)) && good;
        good = writePane(stream) && good;
    } else {
        good = m_headerItem.write(stream) && good;
        good = m_cellItem.write(stream) && good;
        // This layout has no place for the header flag, the default sizes or the pane, and keeps
        // only the colour of the background. The two constants fill the places whose values read
        // drops.
        for (uint32_t v : {m_selectionMode, uint32_t(m_columnSpacing), uint32_t(m_rowSpacing), uint32_t(m_iconGap),
                           m_background.colour(), panel(VerticalThumb).colour(), m_cellItem.selectionColour(),
                           0xFF000000u, 0xFF000000u})
            good = writeU32(stream, v) && good;
        good = writeU8(stream, m_legacyFlag) && good;
        for (uint32_t v : {m_gridColour, m_iconId1, m_iconId2}) good = writeU32(stream, v) && good;
        good = writeU8(stream, self->isColumnSortable(0) ? 1 : 0) && good;
        good = writeU8(stream, m_cellItem.selectionOverText() ? 1 : 0) && good;
    }
    return good && streamGood(stream);
}

} // namespace Hcy::TKL::DETAIL
