/*
 * Reads, writes and paints the extra state of a text panel that can show a row as selected or
 * highlighted. The record functions handle only the colours, fonts and over-text flags added after
 * the base record. Painting goes in pairs: beginRow sets the row state and may fill and switch the
 * panel off, and endRow undoes that and may fill on top. Between the two calls currentFont follows
 * the same state, so text drawn there picks up the row's font.
 */
#include "libs/tkl/SelectableTextPanelItem.h"

#include "libs/gp/BinaryStream.h"
#include "libs/gp/Init_GP.h"
#include "libs/uia/Picture.h"

#include <algorithm>
#include <climits>

namespace Hcy::TKL::DETAIL {

namespace {

// A stream without storage counts as failed.
bool streamGood(GP::Stream& stream) { return stream.storage() && !stream.storage()->hasFailed(); }

} // namespace

// The use-selected-text-colour flag is not part of the record, so reading leaves it alone.
bool SelectableTextPanelItem::read(GP::Stream& stream)
{
    if (!TextPanelItem::read(stream)) return false;
    const uint32_t version = uint32_t(stream.readInt32());
    if (!streamGood(stream)) return false;
    // The stream is checked first, so a truncated record returns false instead of reaching this
    // fatal error.
    if (version > kSelRecordVersion)
        GP::reportFatalError(__FILE__, __LINE__, "Invalid SelTextPanel Item resource version!");
    if (version == 0) return true;
    // The extras go into locals first: if the stream ends early, the item's own fonts, colours and
    // flags stay as they were.
    FontRef selected, highlight;
    if (!selected.read(stream) || !highlight.read(stream)) return false;
    const uint32_t selectionColour = uint32_t(stream.readInt32());
    const uint32_t highlightColour = uint32_t(stream.readInt32());
    const uint8_t selectionOver = uint8_t(stream.readInt8());
    const uint8_t highlightOver = uint8_t(stream.readInt8());
    if (!streamGood(stream)) return false;
    // Read into a released item: only the ids are taken.
    m_selectedFont = FontRef(selected.id());
    m_highlightFont = FontRef(highlight.id());
    m_selectionColour = selectionColour;
    m_highlightColour = highlightColour;
    m_selectionOverText = selectionOver;
    m_highlightOverText = highlightOver;
    return true;
}

// Sets both colours to 0, not to the class defaults. The font references are replaced without a
// release, so the item must hold no acquired fonts.
bool SelectableTextPanelItem::readPlain(GP::Stream& stream)
{
    if (!TextPanelItem::read(stream)) return false;
    m_selectedFont = FontRef();
    m_highlightFont = FontRef();
    m_selectionColour = 0;
    m_highlightColour = 0;
    m_selectionOverText = 0;
    m_highlightOverText = 0;
    return true;
}

// Each write stands before "&& good", so the later fields are still written after a failure and
// the result reports any of them. The order must match read.
bool SelectableTextPanelItem::write(GP::Stream& stream) const
{
    bool good = TextPanelItem::write(stream);
    good = stream.writeInt32(int32_t(kSelRecordVersion)) == 4 && good;
    good = m_selectedFont.write(stream) && good;
    good = m_highlightFont.write(stream) && good;
    good = stream.writeInt32(int32_t(m_selectionColour)) == 4 && good;
    good = stream.writeInt32(int32_t(m_highlightColour)) == 4 && good;
    good = stream.writeInt8(int8_t(m_selectionOverText)) == 1 && good;
    good = stream.writeInt8(int8_t(m_highlightOverText)) == 1 && good;
    return good && streamGood(stream);
}

const FontRef& SelectableTextPanelItem::currentFont() const
{
    if (m_selected && m_selectedFont.get()) return m_selectedFont;
    if (m_highlighted && m_highlightFont.get()) return m_highlightFont;
    return TextItem::currentFont();
}

// All three acquisitions run even if an earlier one fails.
bool SelectableTextPanelItem::acquire(PictureManager* pictures, FontManager* fonts)
{
    bool good = TextPanelItem::acquire(pictures, fonts);
    good = m_selectedFont.acquire(fonts) && good;
    good = m_highlightFont.acquire(fonts) && good;
    return good;
}

void SelectableTextPanelItem::release(PictureManager* pictures, FontManager* fonts)
{
    m_selectedFont.release(fonts);
    m_highlightFont.release(fonts);
    TextPanelItem::release(pictures, fonts);
}

// Gives 0 without a picture, which the row functions take as "no frames".
int32_t SelectableTextPanelItem::frameCount() const
{
    const UIA::Picture* p = picture();
    // A loaded picture holds one frame at least.
    return p ? int32_t(std::min<uint32_t>(p->effectiveFrameCount(), INT32_MAX)) : 0;
}

// Needs an endRow before the next beginRow: a second call could save TextPanelNone as the type,
// and the panel would then stay off.
void SelectableTextPanelItem::beginRow(UIA::Picture& picture, const UIA::Rect& row, bool selected, bool highlighted)
{
    if (highlighted) selected = false;
    m_selected = selected ? 1 : 0;
    m_highlighted = highlighted ? 1 : 0;
    m_look = highlighted ? LookHighlighted : selected ? LookSelected : LookNormal;
    m_savedType = type();
    const int32_t frames = frameCount();
    if ((selected && !m_selectionOverText && frames <= 0) || (highlighted && !m_highlightOverText && frames <= 1)) {
        picture.fillRect(row.left, row.top, row.width(), row.height(), selected ? m_selectionColour : m_highlightColour);
        setType(TextPanelNone);
    }
}

void SelectableTextPanelItem::endRow(UIA::Picture& picture, const UIA::Rect& row)
{
    // Restored for every row, including rows where beginRow left the type unchanged.
    setType(m_savedType);
    const int32_t frames = frameCount();
    if (m_selected && m_selectionOverText && frames <= 0)
        picture.fillRect(row.left, row.top, row.width(), row.height(), m_selectionColour);
    else if (m_highlighted && m_highlightOverText && frames < 2)
        picture.fillRect(row.left, row.top, row.width(), row.height(), m_highlightColour);
    // Clearing the state sends currentFont back to the text's own font.
    m_selected = m_highlighted = 0;
    m_look = LookNormal;
}

} // namespace Hcy::TKL::DETAIL
