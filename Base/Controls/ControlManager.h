#pragma once
// The table of engine controls by id (ids below 0x3000).

#include <cstdint>
#include <memory>
#include <vector>

class Control;

class ControlManager {
public:
    static constexpr int32_t kMaxControlId = 0x3000;

    ControlManager();
    ~ControlManager();
    ControlManager(const ControlManager&) = delete;
    ControlManager& operator=(const ControlManager&) = delete;

    // Takes ownership; false (and the control destroyed) for an id outside the
    // table or one that is taken.
    bool add(std::unique_ptr<Control> control);
    // The control registered for id, or null.
    Control* control(int32_t id) const;

private:
    std::vector<std::unique_ptr<Control>> m_controls;
};
