#pragma once
// A level display of a number of levels (a strip of LED pictures): level
// 0 is full, levelCount() empty.

#include "libs/tkl/Control.h"

namespace Hcy::TKL {

class LevelMonitorControl : public Control {
public:
    explicit LevelMonitorControl(int32_t levelCount = 1, std::string typeName = "LevelMonitor", int32_t key = 0)
        : Control(std::move(typeName), key), m_levelCount(levelCount)
    {
    }

    virtual void setLevel(int32_t level) { update(m_level, level); }
    int32_t level() const { return m_level; }
    int32_t levelCount() const { return m_levelCount; }

private:
    int32_t m_levelCount;
    int32_t m_level = 0;
};

} // namespace Hcy::TKL
