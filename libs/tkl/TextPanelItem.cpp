/*
 * Adds four margins to an item that is both a panel and a text, and hands its record, resources
 * and drawing on to those two bases. The record holds a version, the panel's part, the text's part
 * and the margins, and read and write have to keep the same order. Drawing shrinks the rectangle
 * by the margins and leaves the rest to drawTextInRect.
 */
#include "libs/tkl/TextPanelItem.h"

#include "libs/gp/BinaryStream.h"
#include "libs/gp/Init_GP.h"

#include <algorithm>

namespace Hcy::TKL::DETAIL {

namespace {

bool streamGood(GP::Stream& stream) { return stream.storage() && !stream.storage()->hasFailed(); }

int32_t clampToInt32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

} // namespace

bool TextPanelItem::read(GP::Stream& stream)
{
    const uint32_t version = uint32_t(stream.readInt32());
    if (!streamGood(stream)) return false;
    if (version > kRecordVersion)
        GP::reportFatalError(__FILE__, __LINE__, "Invalid TextPanel Item resource version!");
    // Version 0 carries nothing after its number, so the item stays as it was; version 1 ends
    // before the margins, which then keep their values.
    if (version == 0) return true;
    if (!PanelItem::read(stream) || !TextItem::read(stream)) return false;
    if (version < 2) return true;
    const int32_t left = stream.readInt32();
    const int32_t right = stream.readInt32();
    const int32_t top = stream.readInt32();
    const int32_t bottom = stream.readInt32();
    if (!streamGood(stream)) return false;
    m_leftMargin = left;
    m_rightMargin = right;
    m_topMargin = top;
    m_bottomMargin = bottom;
    return true;
}

bool TextPanelItem::write(GP::Stream& stream) const
{
    bool good = stream.writeInt32(int32_t(kRecordVersion)) == 4;
    good = PanelItem::write(stream) && good;
    good = TextItem::write(stream) && good;
    for (int32_t margin : {m_leftMargin, m_rightMargin, m_topMargin, m_bottomMargin})
        good = stream.writeInt32(margin) == 4 && good;
    return good && streamGood(stream);
}

bool TextPanelItem::acquire(PictureManager* pictures, FontManager* fonts)
{
    // The font is acquired even when the pictures failed; the answer is true only if both
    // succeeded.
    const bool panel = PanelItem::acquire(pictures);
    if (!TextItem::acquire(fonts)) return false;
    return panel;
}

void TextPanelItem::release(PictureManager* pictures, FontManager* fonts)
{
    PanelItem::release(pictures);
    TextItem::release(fonts);
}

void TextPanelItem::drawText(UIA::Picture& picture, const UIA::Rect& rect, const char16_t* text, bool highlighted,
                             int32_t xOffset) const
{
    // Margins come from records: summed wide, so no value wraps around.
    const int64_t left = int64_t(rect.left) + m_leftMargin + xOffset;
    const int64_t top = int64_t(rect.top) + m_topMargin;
    const int64_t right = int64_t(rect.right) - m_rightMargin;
    const int64_t bottom = int64_t(rect.bottom) - m_bottomMargin;
    // xOffset moves the left edge alone: a rectangle from 0 to 100 with side margins of 5 and an
    // offset of 10 leaves 15 to 95. Edges that cross leave no room, so nothing is drawn.
    if (right < left || bottom < top) return;
    const UIA::Rect inner{clampToInt32(left), clampToInt32(top), clampToInt32(right), clampToInt32(bottom)};
    drawTextInRect(*this, picture, inner, text, highlighted);
}

int32_t TextPanelItem::preferredTextHeight() const
{
    const Font* font = currentFont().get();
    const int64_t line = font ? font->lineHeight() : kLineHeightWithoutFont;
    // Room for a single line, however many the text has; line is 64-bit, so the sum cannot wrap
    // before it is clamped.
    return clampToInt32(line + m_topMargin + m_bottomMargin);
}

} // namespace Hcy::TKL::DETAIL
