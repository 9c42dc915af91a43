#pragma once
// The keyboard's Num Lock state as the display server keeps it (the locked
// modifier, so every program of the session and the keyboard's light follow
// a change).
//
// GUI thread; false when there is no display connection.

namespace Hcy::UIA {

// Reads the state into `on`.
bool readNumLockState(bool& on);
// Locks or unlocks Num Lock; true when the server took the request.
bool setNumLockState(bool on);

} // namespace Hcy::UIA
