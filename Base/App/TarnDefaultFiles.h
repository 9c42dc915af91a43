#pragma once
// The files a new effects controller is given: one mapping per deck pair
// ("Plexton Tarn - AB.qsi" and the others of Tarn::defaultMappingFile) and
// the effect presets ("Plexton Tarn - Presets.qsi"), written with the
// program's own control table and controller-settings export, so that the
// files the installation ships are exactly what the program reads.
//
// Each mapping plays the pair's first deck with the left half and its
// second deck with the right half: PLAY (toggle), CUE, CUP, SYNC (toggle),
// IN, OUT, LOOP (toggle), SIZE (loop size), LOAD (the next track), the
// effect unit of the deck with ON, 1, 2, 3 (toggle) and D/W, P1, P2, P3,
// and the button LEDs following the same controls. The presets choose the
// effects the effect units offer ("Audio.FX.Selection").
//
// Threads: the caller's (a tool run at build or packaging time, or a test).

#include "libs/gp/String.h"

#include <cstdint>
#include <vector>

class ControlManager;

namespace TarnDefaultFiles {

// One mapped element of one half: the element name without its "Left." or
// "Right." prefix, the control, and whether a press toggles it.
struct Binding {
    const char16_t* element;
    int32_t controlId;
    bool toggle;
    bool led;
};
const std::vector<Binding>& bindings();

// The effect types of the presets, in the order the effect units list them.
const std::vector<int32_t>& presetEffects();

// The pair code's two decks (0-based): AB, CD, AC, BD, and the CD pair of
// the sample layout; false for a code outside the table.
bool decksOf(int32_t pairCode, int32_t& left, int32_t& right);

// The program's controls as the engine and the application register them,
// without their handlers, and the categories that make them mappable.
void registerProgramControls(ControlManager& controls);

// Writes the five mapping files and the presets file into the folder (a
// folder text ending in "/"), the settings keys registered first; false at
// the first that fails.
bool writeAll(const Hcy::GP::String& folder);

} // namespace TarnDefaultFiles
