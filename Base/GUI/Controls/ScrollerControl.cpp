/*
 * Paints one chosen item of a list as a row of text runs, laid out from a start position that the
 * scroll offset can shift. Fonts are held by id, resolved when a form is attached and released on
 * detachment and at destruction. No timer runs here: callers move the offset, and paint only reads
 * the state.
 */
#include "Base/GUI/Controls/ScrollerControl.h"

#include "libs/tkl/Form.h"
#include "libs/uia/Picture.h"

ScrollerControl::ScrollerControl()
{
    setTypeName(registeredTypeName());
    clear();
}

ScrollerControl::~ScrollerControl()
{
    for (auto& font : m_fonts) releaseTextItem(font);
}

void ScrollerControl::clear()
{
    m_items.clear();
    m_offset = 0;
    m_margin = 0;
    m_current = 0;
    m_flags[0] = m_flags[1] = false;
    m_secondIndex = -1;
    invalidate();
}

void ScrollerControl::addItem(Item item)
{
    m_items.push_back(std::move(item));
    invalidate();
}

void ScrollerControl::setFont(size_t slot, uint32_t fontId)
{
    setTextFont(m_fonts.at(slot), fontId);
    invalidate();
}

void ScrollerControl::setForm(Hcy::TKL::Form* form)
{
    Control::setForm(form);
    for (size_t i = 0; i < kFontCount; ++i) {
        if (m_fonts[i].fontId() != 0) resolveTextItem(m_fonts[i]);
        m_adjust[i] = 0;
    }
}

void ScrollerControl::detachFromForm()
{
    for (auto& font : m_fonts) releaseTextItem(font);
    Control::detachFromForm();
}

void ScrollerControl::paint(Hcy::UIA::Picture& picture)
{
    if (m_current < 0 || size_t(m_current) >= m_items.size()) return;
    const Item& item = m_items[size_t(m_current)];
    const Hcy::UIA::Rect& rect = getRect();
    const int32_t w = rect.width(), h = rect.height();
    int32_t x = w / 2 - item.width / 2;
    int32_t y = h / 2 - item.height / 2 + 1;
    // The offset counts from just outside the control: at a width of 200, offset 0 starts the row
    // at x 200 and offset -200 brings it to 0.
    if (item.entry == EntryFromRight) {
        x = m_offset + w;
    } else if (item.entry == EntryFromBelow || item.entry == EntryFromBelowToo) {
        y = m_offset + 1 + h;
    }
    for (const Run& run : item.runs) {
        const size_t slot = run.font < kFontCount ? run.font : 0;
        const int32_t left = rect.left + m_margin + x;
        const int32_t top = rect.top + y + item.height - run.baseline + m_adjust[slot];
        // The width shrinks by as much as the left edge advances, so each box ends at the
        // control's right edge and a run starting at or past it is skipped.
        const Hcy::UIA::Rect box{left, top, left + (w - m_margin - x), top + (h - y)};
        if (box.width() > 0 && box.height() > 0) m_fonts[slot].drawLine(picture, box, run.text, false, 0);
        x += run.advance;
    }
}
