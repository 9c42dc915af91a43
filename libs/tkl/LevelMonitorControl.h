#pragma once
// The level monitor, type "LevelMonitor" (older forms: "levelMonitor.dll"):
// an integer level shown as a frame of a picture strip, optionally with an
// overlay frame from the end of the strip drawn over it. Level meters and
// progress bars are built on it; it takes no input.
//
// The strip holds the level frames first, then overlayFrames overlay
// frames. With N frames: levelFrames = N - overlayFrames when that is
// positive, else 0 (and overlayFrames is cut to N). The frame shown is
//   levelFrame = level x levelFrames / range, at most levelFrames - 1
// in unsigned arithmetic; a negative level counts as 0. The first overlay
// frame (frame levelFrames) is drawn over it. A range of 0 is refused (the
// setter keeps the old one, a record holding it fails to read): the level
// would be divided by it.
//
// The engine's handler counts the level down from levelCount() (the range):
// level 0 stands for full, levelCount() for empty.
//
// Level monitor part (after the common control record, Control.h):
//   u32 version: above 3 fatal ("Invalid LevelMonitor control resource
//   version!"), 0 and 1 fail the read.
//   2: eight u32: -, picture id, -, -, -, overlay frames, range, -.
//   3: picture reference (u32 version, u32 id), u32 range, u32 overlay
//      frames. Version 3 is written.
//
// GUI thread only.

#include "libs/tkl/Control.h"
#include "libs/tkl/PictureManager.h"

#include <cstdint>
#include <string>

namespace Hcy::TKL {

class LevelMonitorControl : public Control {
public:
    static constexpr uint32_t kPartVersion = 3;
    static constexpr uint32_t kDefaultRange = 255;

    // The widget kit's monitor made by hand: enabled and visible, with the
    // level count as its range.
    explicit LevelMonitorControl(int32_t levelCount = int32_t(kDefaultRange), std::string typeName = "LevelMonitor",
                                 int32_t key = 0);
    struct FactoryMade {};
    LevelMonitorControl(FactoryMade, std::string typeName);
    ~LevelMonitorControl() override;

    static const char* registeredTypeName() { return "LevelMonitor"; }
    static const char* legacyTypeName() { return "levelMonitor.dll"; }
    static Control* create() { return new LevelMonitorControl(FactoryMade{}, registeredTypeName()); }

    // Store, recompute; repaint only when the frame changed.
    virtual void setLevel(int32_t level);
    int32_t level() const { return m_level; }
    // 0 is refused.
    void setRange(uint32_t range);
    uint32_t range() const { return m_range; }
    int32_t levelCount() const { return int32_t(m_range); }
    // Acquired through the form when attached; repaints on a change.
    void setPictureId(uint32_t id);
    uint32_t pictureId() const { return m_picture.id(); }
    void setOverlayFrames(uint32_t frames);
    uint32_t overlayFrames() const { return m_overlayFrames; }
    uint32_t levelFrames() const { return m_levelFrames; }
    uint32_t levelFrame() const { return m_levelFrame; }

    // ---- Control ----
    // The picture's alpha flag; transparent without a picture.
    bool isTransparent() const override;
    void setForm(Form* form) override;
    void detachFromForm() override;
    void paint(UIA::Picture& picture) override;
    bool read(GP::Stream& stream) override;
    bool write(GP::Stream& stream) const override;

private:
    // Frames from the picture, the control sized to its frame.
    void recountFrames();
    // True when the frame changed.
    bool recomputeFrame();

    DETAIL::PictureRef m_picture;
    uint32_t m_levelFrames = 0;
    uint32_t m_overlayFrames = 0;
    uint32_t m_range = kDefaultRange;
    int32_t m_level = 0;
    uint32_t m_levelFrame = 0;
};

} // namespace Hcy::TKL
