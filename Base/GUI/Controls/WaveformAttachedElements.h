#pragma once
// Things drawn over a WaveformControl at a point in time: cue markers, grid
// lines, loop ends, minute marks, rows of beat ticks, the hover marker and
// the play-position picture. The control keeps the list and, while it
// paints, asks every visible element for its horizontal extent (to skip
// those off screen) and then to draw itself.
//
// - WaveformAttachedPicture: a picture frame (offset from the element's x)
//   and a text label (its own offset), both from the skin's managers; the
//   extent is the picture's width from its offset.
// - WaveformAttachedPictureInterval: the picture repeated every `step`
//   seconds from time + start offset to time + end offset, anchored on the
//   element's own time.
// - WaveformAttachedPictureTransients: the picture at every beat or
//   transient a WaveformBeatSource names in the visible span.
//
// A picture or font id the skin lacks leaves that part undrawn.
//
// GUI thread (the visible flag may be changed by the form at any time
// between paints).

#include "libs/gp/String.h"
#include "libs/uia/Geometry.h"

#include <cstdint>

namespace Hcy::TKL {
class Font;
class FontManager;
class PictureManager;
} // namespace Hcy::TKL
namespace Hcy::UIA {
class Picture;
}

class WaveformControl;

// Where a transients element finds its marks: the deck's player answers
// through an adapter (the controls know no player).
class WaveformBeatSource {
public:
    virtual ~WaveformBeatSource() = default;
    // The track's length in seconds (0 without a track).
    virtual double beatSourceLengthSeconds() const = 0;
    // The first beat or transient at or after `t`, written into `t`; false
    // when there is none (no grid, no transients, past the end).
    virtual bool nextBeatOrTransient(double& t) const = 0;
};

struct WaveformExtent {
    int32_t left = 0;
    int32_t right = 0;
    friend bool operator==(const WaveformExtent&, const WaveformExtent&) = default;
};

class WaveformAttachedElement {
public:
    explicit WaveformAttachedElement(double time) : m_time(time) {}
    virtual ~WaveformAttachedElement() = default;
    WaveformAttachedElement(const WaveformAttachedElement&) = delete;
    WaveformAttachedElement& operator=(const WaveformAttachedElement&) = delete;

    // The pixel range, relative to the element's x, it may cover.
    virtual WaveformExtent extent(const WaveformControl& control) const = 0;
    // origin: the control's top-left corner in the target; x: the
    // element's column inside the control; bounds: the control rectangle.
    virtual void draw(const WaveformControl& control, Hcy::UIA::Picture& target, Hcy::UIA::Point origin,
                      int32_t x, double time, const Hcy::UIA::Rect& bounds) const = 0;

    double time() const { return m_time; }
    void setTime(double time) { m_time = time; }
    bool isVisible() const { return m_visible; }
    void setVisible(bool on) { m_visible = on; }
    // Whether the element covers only a few pixels around its own column
    // (within kPointReach): the control skips those far off screen without
    // asking their extent. Repeating elements cover a span.
    static constexpr int32_t kPointReach = 4096;
    bool isPointLike() const { return m_pointLike; }

protected:
    void setSpansTime() { m_pointLike = false; }

private:
    double m_time = 0.0;
    bool m_visible = true;
    bool m_pointLike = true;
};

class WaveformAttachedPicture : public WaveformAttachedElement {
public:
    explicit WaveformAttachedPicture(double time = 0.0) : WaveformAttachedElement(time) {}
    ~WaveformAttachedPicture() override;

    // Releases a held picture, stores manager, id, frame and offset, and
    // acquires the picture when both are set; extent = {offset x, offset x
    // + frame width}. Whether a picture is held.
    bool setPicture(Hcy::TKL::PictureManager* manager, uint32_t pictureId, int32_t frame, Hcy::UIA::Point offset);
    // The same for the label's font, its offset and a copy of the text.
    bool setLabel(Hcy::TKL::FontManager* manager, uint32_t fontId, Hcy::UIA::Point offset,
                  const Hcy::GP::String& text);
    // Only the text (the font and offset kept).
    void setLabelText(const Hcy::GP::String& text) { m_text = text; }

    WaveformExtent extent(const WaveformControl& control) const override;
    void draw(const WaveformControl& control, Hcy::UIA::Picture& target, Hcy::UIA::Point origin, int32_t x,
              double time, const Hcy::UIA::Rect& bounds) const override;

    bool hasPicture() const { return m_picture != nullptr; }
    bool hasFont() const { return m_font != nullptr; }
    uint32_t pictureId() const { return m_pictureId; }
    int32_t frame() const { return m_frame; }
    Hcy::UIA::Point offset() const { return m_offset; }
    uint32_t fontId() const { return m_fontId; }
    Hcy::UIA::Point labelOffset() const { return m_labelOffset; }
    const Hcy::GP::String& labelText() const { return m_text; }
    const Hcy::UIA::Picture* picture() const { return m_picture; }

protected:
    // The picture and label at column x (the subclasses' repeats).
    void drawAt(Hcy::UIA::Picture& target, Hcy::UIA::Point origin, int32_t x, const Hcy::UIA::Rect& bounds) const;
    WaveformExtent pictureExtent() const { return m_extent; }

private:
    void releasePicture();
    void releaseFont();

    Hcy::TKL::PictureManager* m_pictureManager = nullptr;
    uint32_t m_pictureId = 0;
    int32_t m_frame = 0;
    Hcy::UIA::Point m_offset{};
    Hcy::UIA::Picture* m_picture = nullptr;
    Hcy::TKL::FontManager* m_fontManager = nullptr;
    uint32_t m_fontId = 0;
    Hcy::UIA::Point m_labelOffset{};
    Hcy::GP::String m_text;
    Hcy::TKL::Font* m_font = nullptr;
    WaveformExtent m_extent{};
};

class WaveformAttachedPictureInterval : public WaveformAttachedPicture {
public:
    explicit WaveformAttachedPictureInterval(double time) : WaveformAttachedPicture(time) { setSpansTime(); }

    // Offsets and step in seconds, relative to the element's time.
    bool setInterval(float startOffset, float endOffset, float step);

    WaveformExtent extent(const WaveformControl& control) const override;
    void draw(const WaveformControl& control, Hcy::UIA::Picture& target, Hcy::UIA::Point origin, int32_t x,
              double time, const Hcy::UIA::Rect& bounds) const override;

    float startOffset() const { return m_start; }
    float endOffset() const { return m_end; }
    float step() const { return m_step; }

private:
    float m_start = 0.0f;
    float m_end = 0.0f;
    float m_step = 0.0f;
};

class WaveformAttachedPictureTransients : public WaveformAttachedPicture {
public:
    // The source is not owned (null: nothing drawn).
    explicit WaveformAttachedPictureTransients(const WaveformBeatSource* source)
        : WaveformAttachedPicture(0.0), m_source(source)
    {
        setSpansTime();
    }

    WaveformExtent extent(const WaveformControl& control) const override;
    void draw(const WaveformControl& control, Hcy::UIA::Picture& target, Hcy::UIA::Point origin, int32_t x,
              double time, const Hcy::UIA::Rect& bounds) const override;

private:
    const WaveformBeatSource* m_source = nullptr;
};
