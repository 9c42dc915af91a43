#pragma once
// The controller-input gate: one process-wide switch that decides whether
// values arriving from controller mappings (MIDI and HID devices) are
// applied. The application closes it while something must not be disturbed
// by a controller (a deck being reloaded under the user's hands) and opens
// it again from its GUI tick a fixed number of ticks later. Open at start.
//
// Any thread: a single atomic flag; readers on input threads never wait.
// Header-only, so that whatever reaches the application's interface has it
// without linking the controls library.

#include <atomic>

inline std::atomic<bool>& controllerInputGate()
{
    // Constant-initialised: no guard, no order-of-initialisation question.
    static std::atomic<bool> open{true};
    return open;
}

// Closes or opens the gate.
inline void setControllerInputOpen(bool open) { controllerInputGate().store(open, std::memory_order_release); }

// Whether controller values are applied now.
inline bool isControllerInputOpen() { return controllerInputGate().load(std::memory_order_acquire); }
