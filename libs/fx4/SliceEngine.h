#pragma once
// The engine of the two beat slicers (BeatSlicerB, type 31, and BeatSlicer,
// type 30). From a switch-on it records two bars as 32 sixteenth-note
// slices, locked to the master beat, and at every sixteenth plays the slice
// a pattern names: 5 styles of 5 patterns, 32 steps each. BUZZ retriggers
// the start of selected slices 4 to 60 times per beat, GO cuts the slices
// that start off the beat to 1.333 thirty-second notes, 2 BAR chooses
// between a one-bar and a two-bar loop of the pattern.
//
// Units: positions are frames into the rings, the beat phase and the
// look-ahead are beats, the tempo is beats per second, ramps and delays are
// samples. The grid is read 7 ms ahead of the block's beat phase, so each
// slice starts (and is recorded from) 7 ms before its sixteenth: the 7 ms
// crossfade between slices ends on the beat.
//
// Rings: the input goes into the capture ring every frame and, until the
// freeze, into the playback ring that the slices are read from. Two bars and
// 300 ms after a switch-on the playback ring freezes, so the recording
// survives the writer coming round again. Both rings are sized from the
// sample rate (2^18 frames up to 48 kHz, 2^19 up to 96 kHz, 2^20 above) so
// that the two bars fit down to about 85 beats per minute at 44.1 kHz and
// 93 at the higher rates; slower, the oldest slices are overwritten before
// they are frozen.
//
// Threads: the constructor and setSampleRate allocate and zero the rings
// (never on the render side); process runs on the render side (no
// allocation, no lock); the setters run between blocks on the control
// thread.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Hcy::FX4::Slicing {

constexpr int32_t kSteps = 32;
constexpr int32_t kStyles = 5;
constexpr int32_t kPatternsPerStyle = 5;

// Row 5 x style + pattern; the low five bits of an entry are the slice a
// step plays.
inline constexpr int32_t kPatterns[kStyles * kPatternsPerStyle][kSteps] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31},
    {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23, 16, 17, 18, 19, 20, 21, 22, 23},
    {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 16, 17, 18, 19, 16, 17, 18, 19, 16, 17, 18, 19, 16, 17, 18, 19},
    {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 16, 17, 16, 17, 16, 17, 16, 17, 16, 17, 16, 17, 16, 17, 16, 17},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 16, 17, 18, 19, 20, 21},
    {0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 17, 18, 19, 20, 21, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25},
    {0, 1, 2, 3, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 16, 17, 18, 19, 18, 19, 18, 19, 20, 21, 16, 17, 18, 19, 20, 21},
    {0, 1, 2, 0, 1, 2, 0, 2, 4, 5, 6, 4, 5, 6, 7, 8, 16, 17, 18, 16, 17, 18, 16, 17, 20, 21, 22, 20, 21, 22, 20, 21},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31},
    {0, 1, 2, 3, 0, 1, 2, 3, 8, 9, 10, 11, 8, 9, 10, 11, 16, 17, 18, 19, 16, 17, 18, 19, 24, 25, 26, 27, 24, 25, 26, 27},
    {0, 1, 2, 3, 2, 3, 2, 3, 8, 9, 10, 11, 10, 11, 10, 11, 16, 17, 18, 19, 18, 19, 18, 19, 24, 25, 26, 27, 26, 27, 26, 27},
    {0, 1, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 16, 17, 18, 19, 18, 19, 18, 19, 18, 19, 18, 19, 18, 19, 18, 19},
    {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31},
    {0, 1, 0, 0, 4, 5, 0, 1, 8, 9, 0, 1, 12, 13, 14, 15, 16, 17, 16, 19, 20, 21, 16, 17, 24, 25, 16, 17, 28, 29, 30, 31},
    {0, 1, 0, 2, 4, 0, 6, 7, 0, 9, 0, 11, 12, 0, 14, 15, 16, 17, 16, 19, 20, 16, 22, 23, 16, 25, 16, 27, 28, 16, 30, 31},
    {0, 1, 4, 5, 6, 4, 0, 0, 4, 5, 6, 7, 0, 0, 12, 13, 14, 15, 12, 13, 14, 12, 16, 17, 28, 29, 29, 29, 28, 29, 29, 29},
    {0, 1, 0, 1, 4, 5, 6, 4, 0, 1, 4, 5, 6, 7, 4, 5, 6, 7, 0, 0, 20, 21, 22, 20, 21, 22, 0, 1, 28, 29, 30, 31},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31},
    {0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 16, 17, 18, 19, 20, 21, 28, 29, 30, 31},
    {0, 1, 0, 0, 4, 5, 0, 1, 0, 0, 4, 5, 0, 1, 0, 0, 16, 17, 18, 16, 20, 16, 22, 16, 24, 16, 26, 16, 28, 16, 29, 16},
    {0, 1, 2, 4, 5, 6, 0, 1, 2, 4, 5, 6, 0, 1, 2, 4, 5, 6, 0, 1, 2, 4, 5, 6, 0, 1, 2, 4, 5, 6, 0, 1},
    {0, 2, 2, 2, 4, 5, 2, 2, 0, 2, 2, 2, 4, 5, 2, 2, 0, 2, 2, 2, 4, 5, 2, 2, 0, 2, 2, 2, 4, 5, 2, 31},
};

// By slice: 0 for the slices that start on a beat, 1 for the others (GO
// cuts those short).
inline constexpr int32_t kOffBeat[kSteps] = {0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1,
                                             0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1};
// By slice: 1 for the slices BUZZ retriggers.
inline constexpr int32_t kBuzzes[kSteps] = {0, 1, 1, 1, 0, 1, 0, 1, 0, 1, 1, 1, 0, 1, 1, 1,
                                            0, 1, 1, 1, 0, 1, 0, 1, 0, 1, 1, 1, 0, 1, 1, 1};

// ---- mappings (any thread) ----

// Frames per channel of each ring at a rate.
int32_t ringFramesFor(float rate);
// Samples per control tick (5 at 44.1 kHz, at least 1) and ticks per second.
int32_t controlPeriodFor(float rate);
int32_t ticksPerSecondFor(float rate);
// A knob position to 0..4 (pattern or style): x x 4 rounded; NaN gives 0.
int32_t knobStep(float x);
// BUZZ position to repeats per beat: 4 at and below 0.1454, rising with the
// cube of the distance to 60 at 1.
float buzzRepeatsPerBeat(float x);

// The values that follow the tempo (beats per second), for a rate.
struct TempoValues {
    float lookAheadBeats;     // 7 ms
    int32_t goLength;         // samples an off-beat slice plays fully under GO
    int32_t freezeDelay;      // samples from a switch-on to the freeze: two bars and 300 ms
    int32_t earlyWindowTicks; // control ticks after an eighth in which a switch-on starts at once
};
TempoValues tempoValuesFor(float rate, float tempo);

// ---- labels and texts ----

const char* knobName(int32_t knob);
const char* buttonName(int32_t button);
// The text of knobs 0..3 ("P 1".."P 5", "S 1".."S 5", the buzz rate);
// false for others, which take the common text.
bool valueText(int32_t knob, float value, char* text, size_t size);

// ---- the engine ----

enum class Variant {
    Grouped, // BeatSlicerB: the group form, and ON ignored for 156 ms after activation
    Looping, // BeatSlicer: once switched on, all 32 steps and a ring that never freezes
};

class SliceEngine {
public:
    // Rings for 44.1 kHz (std::bad_alloc when the heap refuses).
    explicit SliceEngine(Variant variant);
    ~SliceEngine();
    SliceEngine(const SliceEngine&) = delete;
    SliceEngine& operator=(const SliceEngine&) = delete;

    // All state zeroed and the rings sized for the rate (control thread).
    // When larger rings cannot be had the old ones stay, with their length.
    void setSampleRate(float rate);
    // The initialisation pass: switched off, ON applied at the first frame
    // (Looping) or at the end of the start-up hold (Grouped).
    void activate();
    // Render side: no allocation, no lock.
    void process(float* left, float* right, uint32_t frames, double beatPhase, float tempo);

    void setGroupMode(bool group);
    void setKnob(int32_t knob, float value);
    void setButton(int32_t button, int32_t value);

    int32_t ringFrames() const { return m_ringFrames; }

private:
    void allocateRings(int32_t frames);

    const Variant m_variant;
    std::unique_ptr<float[]> m_capture;  // stereo frames, interleaved
    std::unique_ptr<float[]> m_playback; // the same, frozen two bars after a switch-on
    int32_t m_ringFrames = 0;

    // The engine record: every control value and the whole running state,
    // zeroed by setSampleRate.
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace Hcy::FX4::Slicing
