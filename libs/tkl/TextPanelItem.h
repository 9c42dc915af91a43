#pragma once
// A caption on its background: a panel (PanelItem.h), a text (TextItem.h)
// and four margins between the panel's rectangle and the text's. Every
// control that shows a caption holds one.
//
// Text panel record (little-endian):
//   u32 version        0, 1 or 2 (written 2; above 2 is fatal)
//   panel record       versions 1 and 2
//   text item record   versions 1 and 2
//   4 x u32 margins    version 2: left, right, top, bottom
// Version 0 carries nothing after its version; what is not in the record
// keeps its value (margins default to 1).
//
// Reading or writing through either base handles the whole text panel.
//
// GUI thread only.

#include "libs/tkl/PanelItem.h"
#include "libs/tkl/TextItem.h"

#include <cstdint>

namespace Hcy::TKL::DETAIL {

class TextPanelItem : public PanelItem, public TextItem {
public:
    static constexpr uint32_t kRecordVersion = 2;
    static constexpr int32_t kDefaultMargin = 1;
    // The text height of a panel whose font is not loaded.
    static constexpr int32_t kLineHeightWithoutFont = 8;

    TextPanelItem() = default;
    ~TextPanelItem() override = default;

    // A version above 2 ends the process ("Invalid TextPanel Item resource
    // version!").
    bool read(GP::Stream& stream) override;
    bool write(GP::Stream& stream) const override;

    // The panel's picture and the text's font; false when the font failed,
    // else the panel's answer.
    bool acquire(PictureManager* pictures, FontManager* fonts);
    void release(PictureManager* pictures, FontManager* fonts);

    // The text (or `text` instead) drawn into the rectangle less the margins,
    // its left edge moved right by xOffset; nothing when that leaves a
    // negative width or height.
    void drawText(UIA::Picture& picture, const UIA::Rect& rect, const char16_t* text, bool highlighted,
                  int32_t xOffset) const;
    // One line of the current font (kLineHeightWithoutFont without one) and
    // the top and bottom margins.
    int32_t preferredTextHeight() const;

    void setLeftMargin(int32_t pixels) { m_leftMargin = pixels; }
    void setRightMargin(int32_t pixels) { m_rightMargin = pixels; }
    void setTopMargin(int32_t pixels) { m_topMargin = pixels; }
    void setBottomMargin(int32_t pixels) { m_bottomMargin = pixels; }
    int32_t leftMargin() const { return m_leftMargin; }
    int32_t rightMargin() const { return m_rightMargin; }
    int32_t topMargin() const { return m_topMargin; }
    int32_t bottomMargin() const { return m_bottomMargin; }

private:
    int32_t m_leftMargin = kDefaultMargin;
    int32_t m_rightMargin = kDefaultMargin;
    int32_t m_topMargin = kDefaultMargin;
    int32_t m_bottomMargin = kDefaultMargin;
};

} // namespace Hcy::TKL::DETAIL
