#pragma once
// The level meter, type "Sorvane.LevelMeterClip": a label whose panel
// picture is shown only as far as the level reaches, from the left edge
// (or, vertical, from the bottom up). A control wider (taller) than the
// picture repeats the picture's first columns (last rows) until the level's
// length is drawn. Nothing else of the label is drawn: no background, no
// text. Its form record is the label's.
//
// The level stays within 0 .. maximum; a negative maximum is taken as 0, and
// a meter whose maximum is 0 draws nothing.
//
// GUI thread only.

#include "libs/tkl/LabelControl.h"

namespace Hcy::TKL {

class LevelMeterClipControl : public LabelControl {
public:
    static constexpr float kDefaultMaxLevel = 100.0f;

    // As the factory makes it.
    LevelMeterClipControl();
    // The widget kit's meter made by hand under a type name: enabled and
    // visible.
    explicit LevelMeterClipControl(std::string typeName, int32_t key = 0);

    static const char* registeredTypeName() { return "Sorvane.LevelMeterClip"; }
    static Control* create() { return new LevelMeterClipControl; }

    // An unchanged maximum does nothing. A level above a new maximum is
    // lowered to it; a negative maximum becomes 0 and leaves the level.
    // Repaints.
    virtual void setMaxLevel(float maximum);
    // Clamped to 0 .. maximum; repaints on a change.
    virtual void setLevel(float level);
    float level() const { return m_level; }
    float maxLevel() const { return m_maxLevel; }
    void setVertical(bool vertical) { update(m_vertical, vertical); }
    // The drawn length is ANDed with the mask: -2 draws even lengths only
    // (a meter of two-pixel steps); -1, the default, every length.
    void setStepMask(int32_t mask) { update(m_stepMask, mask); }
    int32_t stepMask() const { return m_stepMask; }
    bool vertical() const { return m_vertical; }

    void paint(UIA::Picture& picture) override;

private:
    float m_maxLevel = kDefaultMaxLevel;
    float m_level = 0.0f;
    bool m_vertical = false;
    int32_t m_stepMask = -1;
};

} // namespace Hcy::TKL
