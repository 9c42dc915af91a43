#pragma once
// Which deck has the focus (0..3), as controls read it for sinks that follow
// the focused deck. The application owns the focus; it registers where the
// value is read at start-up (this layer cannot reach the application).

#include <cstdint>

using FocusedDeckSource = int32_t (*)();

// Registers the source; null unregisters (deck 0 is then reported).
void setFocusedDeckSource(FocusedDeckSource source);
// The focused deck index from the registered source; 0 without one.
int32_t focusedDeckIndex();
