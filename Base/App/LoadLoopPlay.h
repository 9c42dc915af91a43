#pragma once
// "Load Loop Play": one press loads the browser's selection into a deck,
// waits until the deck reports the track loaded, then sets a loop where the
// track starts and plays it. It is a control macro (MacroControl) of the GUI
// list with one channel per deck: a press on channel d runs the program for
// deck d only, and the waits between the steps are GUI ticks, so nothing
// blocks while the load thread opens the file.
//
// The deck tells that the load is done through its "Load Loop Play State"
// (the deck's adapter 2590): the program sets it to 1 before the load, the
// track deck moves 1 to 2 when a load succeeds, and the program puts it back
// to 0 at the end. A deck that never reports (a failed load) leaves its
// channel testing once per tick until the command is pressed again, which
// starts over with a new load.
//
// Threads: registered while the application object is built; the program
// runs on the GUI tick (ControlManager::runMacros). The deck's loop and play
// commands it sets are engine controls: their sets from the GUI thread are
// picked up by the audio thread's next control pass.

#include <cstdint>

class ControlManager;
class MacroControl;

namespace LoadLoopPlay {

constexpr int32_t kCommand = 2395;      // "Load Loop Play", one channel per deck
constexpr int32_t kLoadSelected = 3076; // the browser's "Load Selected"
constexpr int32_t kState = 2590;        // the deck's "Load Loop Play State"
constexpr int32_t kLoopSet = 2189;      // the deck's "Loop Set"
constexpr int32_t kDeckPlay = 100;      // the deck's "Deck Play"

// "Load Loop Play State" values.
constexpr int32_t kIdle = 0;
constexpr int32_t kWaiting = 1;
constexpr int32_t kLoaded = 2;

// Registers the command (GUI list, a trigger of int 0..1, default 0) with
// its program; null when the id is taken (nothing registered then).
MacroControl* registerCommand(ControlManager& controls);

} // namespace LoadLoopPlay
