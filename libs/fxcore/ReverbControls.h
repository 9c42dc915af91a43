#pragma once
// The controls of the two reverbs with a group form and a freeze
// (Frostverb, QX3ReverbImpl). Every knob and button stores its value and is
// applied in its own form only; entering a form applies that form's stored
// controls in a fixed order. The group form: knob 0 drives one parameter
// and D/W (min(10 k, 0.5)), the other parameters are fixed, there is no
// freeze. The single form: knobs 1..3 are the parameters, knob 4 D/W,
// button 2 the freeze, button 4 on.
//
// The freeze: while on with FRZ held, a freeze is pending and engages when
// the reverb's countdown (reloaded here) runs out; the input stays open
// while pending and closes once frozen; the dry part goes to 0 while
// frozen. Off or released, nothing is frozen or pending.
//
// The reverb (CRTP) supplies what the values do:
//   applyParameter(int32_t knob, float)   knob 1..3
//   applyDryWet(float)
//   applyGroupKnob(float)                 knob 0's parameter
//   applyGroupFixed()                     the group form's fixed parameters
//   updateFreeze()                        after on or the freeze moved: calls
//                                         updateFreezeState, re-applies levels
//
// Threads: the setters between blocks, on the thread that owns the reverb.

#include <algorithm>
#include <cstdint>

namespace Hcy::FXCORE {

template <class Reverb>
class ReverbControls {
public:
    void setGroupKnob(float k)
    {
        m_groupKnob = k;
        if (!m_groupMode) return;
        reverb().applyGroupKnob(k);
        reverb().applyDryWet(std::min(10.0f * k, 0.5f));
    }
    void setDryWetKnob(float x)
    {
        m_dryWetKnob = x;
        if (!m_groupMode) reverb().applyDryWet(x);
    }
    void setGroupOn(int32_t on)
    {
        m_groupOnButton = on;
        if (!m_groupMode) return;
        m_on = on != 0;
        reverb().updateFreeze();
    }
    void setFreeze(int32_t freeze)
    {
        m_freezeButtonStored = freeze;
        if (m_groupMode) return;
        m_freezeButton = freeze != 0;
        reverb().updateFreeze();
    }
    void setOn(int32_t on)
    {
        m_onButton = on;
        if (m_groupMode) return;
        m_on = on != 0;
        reverb().updateFreeze();
    }
    // Entering either form applies that form's stored controls.
    void setGroupMode(bool group)
    {
        m_groupMode = group;
        if (group) {
            reverb().applyGroupKnob(m_groupKnob);
            reverb().applyDryWet(std::min(10.0f * m_groupKnob, 0.5f));
            m_on = m_groupOnButton != 0;
            reverb().updateFreeze();
            reverb().applyGroupFixed();
            // The group form has no freeze.
            m_freezeButton = false;
            reverb().updateFreeze();
        } else {
            m_freezeButton = m_freezeButtonStored != 0;
            reverb().updateFreeze();
            m_on = m_onButton != 0;
            reverb().updateFreeze();
            for (int32_t knob = 1; knob <= 3; ++knob) reverb().applyParameter(knob, m_knobs[knob - 1]);
            reverb().applyDryWet(m_dryWetKnob);
        }
    }

    bool isGroupMode() const { return m_groupMode; }
    bool isOn() const { return m_on; }
    bool isFrozen() const { return m_frozen; }
    bool isFreezePending() const { return m_freezePending; }
    int32_t freezeCountdown() const { return m_freezeCountdown; }

protected:
    // Knob 1..3 of the single form.
    void setParameterKnob(int32_t knob, float x)
    {
        m_knobs[knob - 1] = x;
        if (!m_groupMode) reverb().applyParameter(knob, x);
    }
    // The freeze after on or the button moved.
    void updateFreezeState()
    {
        if (m_on && m_freezeButton) {
            m_freezePending = true;
            m_freezeCountdown = m_freezeReload;
        } else {
            m_freezePending = false;
            m_frozen = false;
        }
    }
    // Whether the input reaches the tank.
    bool inputOpen() const { return (m_on && (!m_frozen || m_groupMode)) || m_freezePending; }
    // The dry level at D/W x.
    float dryLevel(float x) const
    {
        if (!m_on || m_groupMode) return 1.0f;
        if (m_frozen) return 0.0f;
        return std::min(1.0f, 2.0f * (1.0f - x));
    }

    float m_groupKnob = 0.0f, m_dryWetKnob = 0.0f;
    float m_knobs[3] = {};
    int32_t m_groupOnButton = 0, m_freezeButtonStored = 0, m_onButton = 0;
    bool m_on = false, m_freezeButton = false, m_frozen = false, m_freezePending = false;
    bool m_groupMode = false;
    int32_t m_freezeCountdown = 0, m_freezeReload = 0;

private:
    Reverb& reverb() { return static_cast<Reverb&>(*this); }
};

} // namespace Hcy::FXCORE
