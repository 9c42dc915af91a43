#pragma once
// The label, type "Label": a static text, picture or coloured area, the most
// common control of the forms. It draws a text panel (TextPanelItem.h): a
// background of nothing, a colour or one frame of a picture (plain or
// fitted), with a text on top. Labels carry captions, icons and backgrounds,
// and run-time pictures such as cover art; the application changes their
// text, picture, colour or shown frame at run time.
//
// A label lies on layer 0 (below the other controls) and shows an opaque
// grey until its record or its owner says otherwise. Whether it covers what
// lies behind it is its panel's transparency, not the record's flag. A label
// whose panel shows a picture at its own size always takes the size of the
// picture's frame, from its top-left corner: every change of the panel lays
// it out again, as does getting its form (which resolves its picture and
// font).
//
// Label part (after the common control record, Control.h):
//   u32 version        1 or 2 (2 written; above 2 is fatal)
//   text panel record  (TextPanelItem.h)
//   u32 frame index    version 2 only; version 1 shows frame 0
//
// The widget kit's view of a label as a strip of frames stays: its mode is
// the frame shown, getPicture the number of frames (those of the loaded
// picture, else the count it was made with).
//
// GUI thread only.

#include "libs/tkl/Control.h"
#include "libs/tkl/TextPanelItem.h"

#include <cstdint>

namespace Hcy::TKL {

class LabelControl : public Control {
public:
    static constexpr uint32_t kDefaultColour = 0xFFB0B0B0;
    static constexpr uint32_t kLabelLayer = 0;
    // The newest label part; partVersionFor gives the version written for a
    // resource-writing version (Init_TKL.h): 1 for 0x3000000, else 2.
    static constexpr uint32_t kPartVersion = 2;
    static uint32_t partVersionFor(uint32_t writingVersion);

    // A label as the factory makes it: neither enabled nor visible until a
    // form adds it. Named "Label" also when made directly (a tool that writes
    // forms).
    LabelControl();
    // The widget kit's label of `pictureFrames` frames, made by hand under
    // a type name: enabled and visible.
    explicit LabelControl(int32_t pictureFrames, std::string typeName = "Label", int32_t key = 0);
    // Gives the panel's picture and font back while the label has a form.
    ~LabelControl() override;

    // The name the factory registers labels under, and the factory.
    static const char* registeredTypeName() { return "Label"; }
    static Control* create() { return new LabelControl; }
    static void registerType();

    // ---- what it shows; each setter lays out and repaints on a change ----
    void setText(const char16_t* text);
    void setTextString(const GP::String& text);
    // Resolved at once with a form; without one the id waits for setForm.
    void setFont(uint32_t fontId);
    // TextItem's alignments: 0 left (top), 1 centre, 2 right (bottom).
    void setAlignment(uint32_t horizontal);
    void setVerticalAlignment(uint32_t vertical);
    void setPanelType(uint32_t type);
    // Resolved at once with a form; without one the id waits for setForm.
    void setPictureId(uint32_t pictureId);
    void setColour(uint32_t argb);
    // A picture no manager owns (cover art), shown until replaced; the
    // caller keeps it alive meanwhile. Always lays out and repaints.
    void setPictureObject(UIA::Picture* picture);
    UIA::Picture* getPictureObject() const { return m_panel.picture(); }
    // Repaints on a change (no layout).
    void setFrameIndex(uint32_t index);
    uint32_t frameIndex() const { return m_frameIndex; }
    void setHighlighted(bool highlighted);
    bool highlighted() const { return m_highlighted; }
    // The panel itself, for what has no setter of its own (margins,
    // elision); a change made here shows at the next layout or paint.
    DETAIL::TextPanelItem& textPanel() { return m_panel; }
    const DETAIL::TextPanelItem& textPanel() const { return m_panel; }

    // ---- the widget kit's frame strip ----
    virtual void setMode(int32_t frame) { setFrameIndex(uint32_t(frame)); }
    int32_t mode() const { return int32_t(m_frameIndex); }
    int32_t getPicture() const;
    void setPictureFrames(int32_t frames) { update(m_frames, frames); }

    // ---- Control ----
    bool isTransparent() const override { return m_panel.isTransparent(); }
    // Resolves the panel's picture and font and lays the label out.
    void setForm(Form* form) override;
    // Gives the picture and font back and forgets the form.
    void detachFromForm() override;
    // The panel over the rectangle (the frame index's frame, clipped to the
    // rectangle), then the text inside it.
    void paint(UIA::Picture& picture) override;
    // A label part above version 2 ends the process ("Invalid Label control
    // resource version!").
    bool read(GP::Stream& stream) override;
    bool write(GP::Stream& stream) const override;

private:
    void initPanel();
    // Fits the rectangle to the panel's picture.
    void relayout();
    void changed();

    DETAIL::TextPanelItem m_panel;
    bool m_highlighted = false;
    uint32_t m_frameIndex = 0;
    int32_t m_frames = 1;
};

} // namespace Hcy::TKL
