#pragma once
// What the two beat slicers share: the engine (SliceEngine.h) behind the
// effect interface, with its knobs, buttons and texts.
//
//   knob 0 "SLICER"  pattern, in the group form     button 0 "ON"     on, group form
//   knob 1 "PAT"     pattern "P 1".."P 5"           button 1 "2 BAR"  a two-bar loop (else one bar)
//   knob 2 "STYLE"   style "S 1".."S 5"             button 2 "GO"     off-beat slices cut short
//   knob 3 "BUZZ"    retriggers 4..60 per beat      button 3 "RST"    nothing (the host's)
//   knob 4 "D/W"     dry/wet                        button 4 "ON"     on, single form
//
// Pattern, style and 2 BAR take effect at the next eighth note. ON acts at
// once: within a sixteenth (at most 100 ms) after an eighth boundary the
// slicing starts there, later at the next eighth. The wet signal comes in
// 50 ms after a switch-on and goes out in 10 ms at a switch-off, which also
// ends the recording's freeze.
//
// Memory: the engine and its rings (about 4 MB up to 48 kHz, 8 MB up to
// 96 kHz, 16 MB above) are allocated by the constructor and by a
// setSampleRate that changes the ring size, both off the render side.

#include <cstdint>
#include <memory>

#include "libs/fx4/FX4Effect.h"

namespace Hcy::FX4 {

namespace Slicing {
class SliceEngine;
enum class Variant;
} // namespace Slicing

class BeatSlicerBase : public FX4Effect {
public:
    ~BeatSlicerBase() override;

    void activate() override;
    void deactivate() override;
    void setSampleRate(float rate) override;
    void process(FX4ProcessBlock& block) override;
    void setGroupMode(bool group) override;
    void getValueText(int32_t knob, char* text, size_t size) const override;
    const char* getKnobName(int32_t knob) const override;
    const char* getButtonName(int32_t button) const override;
    void applyKnob(int32_t knob, float value) override;
    void setButton(int32_t button, int32_t value) override;

    bool isActive() const { return m_active; }
    // Frames per channel of the recording rings at the current rate.
    int32_t ringFrames() const;

protected:
    // Allocates the engine (std::bad_alloc when the heap refuses).
    explicit BeatSlicerBase(Slicing::Variant variant);

private:
    std::unique_ptr<Slicing::SliceEngine> m_engine;
    bool m_active = false;
};

} // namespace Hcy::FX4
