#pragma once
// The row painter of the toolkit's tree and list views: a text panel that
// draws one row in one of three looks, normal, selected and highlighted
// (a tree's drop target, a list's disabled row), each look with its own
// optional font and fill colour.
//
// Record, after the text panel record (TextPanelItem.h):
//   u32 version        0 or 1 (written 1; above 1 is fatal, "Invalid
//                      SelTextPanel Item resource version!")
//   version 1: font reference selectedFont (u32 version, u32 id), font
//   reference highlightFont, u32 selectionColour, u32 highlightColour,
//   u8 selectionOverText, u8 highlightOverText.
// Version 0 keeps the defaults (white selection, grey highlight).
//
// Painting a row: beginRow decides the look (highlighted wins over
// selected) and, for a fill drawn under the text, fills the row and turns
// the panel off so it does not paint over the fill; the caller then draws
// the panel with look() as its frame index and the text; endRow turns the
// panel back on and draws a fill meant to lie over the text. A panel
// picture of one frame takes the highlight fill but not the selection
// fill; two frames or more carry every look themselves.
//
// GUI thread only.

#include "libs/tkl/TextPanelItem.h"

#include <cstdint>

namespace Hcy::TKL::DETAIL {

class SelectableTextPanelItem : public TextPanelItem {
public:
    static constexpr uint32_t kSelRecordVersion = 1;
    static constexpr uint32_t kDefaultSelectionColour = 0xFFFFFFFF;
    static constexpr uint32_t kDefaultHighlightColour = 0xFF7D7D7D;
    enum Look : uint8_t { LookNormal = 0, LookSelected = 1, LookHighlighted = 2 };

    SelectableTextPanelItem() = default;
    ~SelectableTextPanelItem() override = default;

    bool read(GP::Stream& stream) override;
    bool write(GP::Stream& stream) const override;
    // The text panel part only, the extras reset to 0 (old list records).
    bool readPlain(GP::Stream& stream);

    // selectedFont while a selected row is painted and it is loaded, else
    // highlightFont while a highlighted row is painted and it is loaded,
    // else the text's own font.
    const FontRef& currentFont() const override;

    // The text panel's resources, then the two state fonts; false when a
    // font id is pending without a manager, or the base failed.
    bool acquire(PictureManager* pictures, FontManager* fonts);
    void release(PictureManager* pictures, FontManager* fonts);

    bool setSelectionColour(uint32_t argb) { return change(m_selectionColour, argb); }
    bool setHighlightColour(uint32_t argb) { return change(m_highlightColour, argb); }
    bool setSelectionOverText(bool on) { return change(m_selectionOverText, uint8_t(on ? 1 : 0)); }
    bool setHighlightOverText(bool on) { return change(m_highlightOverText, uint8_t(on ? 1 : 0)); }
    bool setUseSelectedTextColour(bool on) { return change(m_useSelectedTextColour, uint8_t(on ? 1 : 0)); }
    // By resource id through the manager; true when the look changed.
    bool setSelectedFontId(uint32_t id, FontManager* fonts) { return m_selectedFont.assign(id, fonts); }
    bool setHighlightFontId(uint32_t id, FontManager* fonts) { return m_highlightFont.assign(id, fonts); }

    uint32_t selectionColour() const { return m_selectionColour; }
    uint32_t highlightColour() const { return m_highlightColour; }
    bool selectionOverText() const { return m_selectionOverText != 0; }
    bool highlightOverText() const { return m_highlightOverText != 0; }
    bool useSelectedTextColour() const { return m_useSelectedTextColour != 0; }
    uint32_t selectedFontId() const { return m_selectedFont.id(); }
    uint32_t highlightFontId() const { return m_highlightFont.id(); }

    void beginRow(UIA::Picture& picture, const UIA::Rect& row, bool selected, bool highlighted);
    void endRow(UIA::Picture& picture, const UIA::Rect& row);
    // Valid between beginRow and endRow.
    uint8_t look() const { return m_look; }
    bool paintingSelected() const { return m_selected != 0; }
    bool paintingHighlighted() const { return m_highlighted != 0; }

private:
    template <typename T> static bool change(T& field, T value)
    {
        if (field == value) return false;
        field = value;
        return true;
    }
    int32_t frameCount() const;

    FontRef m_selectedFont;
    FontRef m_highlightFont;
    uint32_t m_selectionColour = kDefaultSelectionColour;
    uint32_t m_highlightColour = kDefaultHighlightColour;
    uint8_t m_selectionOverText = 0;
    uint8_t m_highlightOverText = 0;
    uint8_t m_useSelectedTextColour = 0;
    uint8_t m_selected = 0;
    uint8_t m_highlighted = 0;
    uint8_t m_look = LookNormal;
    uint32_t m_savedType = TextPanelColour;
};

} // namespace Hcy::TKL::DETAIL
