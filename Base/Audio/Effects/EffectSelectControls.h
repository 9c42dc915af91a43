#pragma once
// The four effect-select controls as the effects manager drives them when the
// selection list changes: "Effect Select" (329) and "Effect 1 Select" ..
// "Effect 3 Select" (330..332), one value cell per effect unit, each value a
// 1-based position in the selection (0 "no Effect").
//
// The controls live in the engine's control table, above this library; the
// engine registers an implementation with the effects manager
// (EffectsManager::setSelectControls) for as long as its table exists.
// Controller mapping entries read and send their bound control's cells, so
// a cell changed here reaches every mapping entry bound to it.
//
// Threads: the thread that applies settings (the GUI thread).

#include <cstdint>
#include <functional>
#include <vector>

#include "libs/gp/String.h"

class EffectSelectControls {
public:
    static constexpr int32_t kIds[] = {329, 330, 331, 332};
    // The settings keys their values are kept under across runs ("Status."
    // and the control's name), in the order of kIds.
    static constexpr const char* kStatusKeys[] = {"Status.Effect Select", "Status.Effect 1 Select",
                                                  "Status.Effect 2 Select", "Status.Effect 3 Select"};

    virtual ~EffectSelectControls() = default;
    // Every control ranges over the names: maximum names.size(), value label
    // p the name at position p (1-based); then publishes the new labels.
    virtual void setSelection(const std::vector<Hcy::GP::String>& names) = 0;
    // Every unit cell of every control: value v becomes remap(v), marked
    // changed (the select handlers and the mapping outputs follow).
    virtual void remapValues(const std::function<int32_t(int32_t)>& remap) = 0;
};
