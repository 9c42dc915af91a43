#pragma once
// The engine controls whose values are kept across runs in the settings
// file: master volume, crossfader curve and assignment, the master clock,
// the decks' EQ and filter settings, effect selections, layout switches and
// a few more, 73 in a fixed order. Each is handed to the application's
// control settings bridge with a settings category (2 view and layout, 5
// audio and routing, 8 effects, 30 general, 31 the rest); the bridge keeps
// "Status." + the control's name, and files every float control under 31.
//
// GUI thread, once during start-up: after the control table exists and
// before the settings file is read.

#include <array>
#include <cstdint>

class ControlManager;
class ControlSettingsBridge;

namespace PersistentControls {

struct Entry {
    int32_t id;
    int32_t category;
};

constexpr size_t kCount = 73;

// In registration order.
extern const std::array<Entry, kCount> kEntries;

// Hands every listed control that exists to the bridge with its category;
// an id without a control is skipped. Returns how many were handed over.
size_t registerControls(const ControlManager& controls, ControlSettingsBridge& bridge);

} // namespace PersistentControls
