#pragma once
// The order in which the application's controls are dispatched where one
// control's handler reads what another's has just set: a control linked to
// others is dispatched after them on every update list (GUI and engine)
// that holds both, so one pass sees the whole change. For example "Loop Set"
// comes after "Loop Size", so a controller that sends both in one block sets
// the loop with the new size, and "Deck Play" comes after the deck's
// playback mode, so a play pressed with a mode change starts in the new mode.
//
// Threads: declared while the application object is built (GUI thread),
// before the update lists are ordered.

#include <array>
#include <cstdint>

class ControlManager;

namespace ControlLinks {

struct Link {
    int32_t after;  // dispatched after ...
    int32_t before; // ... this control
};

constexpr size_t kLinkCount = 19;

// In declaration order: a control's links keep this order among its
// attachments.
extern const std::array<Link, kLinkCount> kLinks;

// Declares every link whose two controls exist (a missing control skips its
// links, as every user of an absent id does). Returns the number declared;
// a link refused for a cycle is logged by Control and not counted.
size_t declare(ControlManager& controls);

} // namespace ControlLinks
