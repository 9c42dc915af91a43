#pragma once
// The loop recorder's engine controls and the mixer controls whose handlers
// are the mixer deck's, on the GUI update list (one channel unless noted),
// except the controls that switch a channel's deck ("Input Select", "Deck
// Flavor", the direct-thru states): those are on the engine list, so the
// switch happens between two renders. The rows the application's control table lists are registered as
// that table defines them (AppControlTable):
//   280 "Loop Recorder Record" (toggle), 281 "Loop Recorder Size" (index,
//   labels 4, 8, 16, 32), 282 "Loop Recorder Dry/Wet" (0..1), 283 "Loop
//   Recorder Play/Pause" (toggle), 284 "Loop Recorder Del" (trigger), 285
//   "Source Select" (index, labels "Main", "Cue", "Ext", "Aux"), 286
//   "BeatPosition" (0..1), 287 "Loop Recorder Undo/Redo" (trigger), 288
//   "Undo State" (0..2), 289 "State" (0..4); "Microphone Gain", and per
//   deck "Beat Tick" and "Input Select";
// the deck state controls no table row lists are registered here:
//   per deck "Deck Flavor", "Direct Thru Software State" and "Direct Thru
//   Hardware State".
// Their changes reach the loop recorder and the mixer through the mixer
// deck's handlers (MixerDeckInterface::tableHandler); 286, 288 and 289 have
// none: the mixer deck writes them every block.
//
// Threads: wiring time (GUI thread), before the mixer deck's first start.

#include <cstdint>

class ControlManager;
class MixerDeckInterface;

namespace LoopRecorderControls {

// Registers every control above and rebuilds the update lists; false when
// an id was taken (the control already there stays, the others are
// registered).
bool registerControls(ControlManager& controls, MixerDeckInterface& deck);

// Registers "Deck Flavor", "Direct Thru Software State" and "Direct Thru
// Hardware State" with the mixer deck's handlers (none without a mixer
// deck); false when an id was taken.
bool registerDeckStateControls(ControlManager& controls, MixerDeckInterface* deck);

} // namespace LoopRecorderControls
