#pragma once
// A level meter with a clip light: lit when the level reaches the maximum.

#include "libs/tkl/Control.h"

namespace Hcy::TKL {

class LevelMeterClipControl : public Control {
public:
    explicit LevelMeterClipControl(std::string typeName = "Sorvane.LevelMeterClip", int32_t key = 0)
        : Control(std::move(typeName), key)
    {
    }

    virtual void setLevel(float level) { update(m_level, level); }
    virtual void setMaxLevel(float level) { update(m_maxLevel, level); }
    float level() const { return m_level; }
    float maxLevel() const { return m_maxLevel; }
    bool clipped() const { return m_level >= m_maxLevel; }

private:
    float m_level = 0.0f;
    float m_maxLevel = 1.0f;
};

} // namespace Hcy::TKL
