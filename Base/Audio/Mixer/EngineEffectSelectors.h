#pragma once
// The effect-select controls of an engine's control table, as the effects
// manager moves them with the selection list (EffectSelectControls.h). The
// engine registers one for its table while the table exists.
//
// Threads: the thread that applies settings (the GUI thread); the values it
// writes are atomic cells, their handlers run at the GUI list's next pass.

#include "Base/Audio/Effects/EffectSelectControls.h"

class ControlManager;

class EngineEffectSelectors final : public EffectSelectControls {
public:
    explicit EngineEffectSelectors(ControlManager& controls) : m_controls(controls) {}

    // Maximum and labels change only where they differ: every change makes
    // the control re-run its handler on every unit, which makes each unit's
    // effect anew.
    void setSelection(const std::vector<Hcy::GP::String>& names) override;
    void remapValues(const std::function<int32_t(int32_t)>& remap) override;

private:
    ControlManager& m_controls;
};
