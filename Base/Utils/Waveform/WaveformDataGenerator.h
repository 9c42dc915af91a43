#pragma once
// Turns stereo float samples into StripeData: per column (a row of the
// record) and vertical position (a bin), how much of the waveform line
// passes through the cell and the low, mid and high band energy that goes
// with it.
//
// Overview mode (a whole track): construct with the sample rate and the
// length in seconds, feed the decoded track with addSamples, call finish and
// copy the result out with getStripeData: 1024 rows of 64 bins, each row
// ceil(rate x length / 1024) frames.
//
//     WaveformDataGenerator generator(44100.0f, 180.0);
//     generator.addSamples(left, right, frames);   // as often as needed
//     generator.finish();
//     StripeData overview;
//     generator.getStripeData(overview);
//
// Live mode (the deck's waveform display): construct empty, point it at a
// ring-shaped StripeData of the caller's (setTarget) and render a few
// columns at a time straight from the deck's ring buffers (renderColumns
// with a sample offset and mask). The caller keeps the target alive while
// the generator points at it.
//
// The line of each sample runs from the previous sample's height to its
// own; its weight is split linearly between its column and the next, so the
// accumulators of a column survive between calls.
//
// One thread at a time (the analysis thread or the GUI thread); no lock.
// Each analyser step sets the calling thread's floating-point mode to the
// audio mode (libs/gp/FloatMode.h) and leaves it.

#include <cstdint>
#include <memory>
#include <vector>

#include "Base/Utils/Stripe/StripeData.h"

struct WaveformBandAnalyser;

class WaveformDataGenerator {
public:
    // Overview geometry.
    static constexpr int32_t kOverviewRows = 1024;
    static constexpr int32_t kOverviewBins = 64;

    // Live mode: no target.
    WaveformDataGenerator();
    // Overview mode: the own record (1024 x 64, frames per row
    // ceil(rate x lengthSeconds / 1024)) is the target.
    WaveformDataGenerator(float sampleRate, double lengthSeconds);
    ~WaveformDataGenerator();
    WaveformDataGenerator(const WaveformDataGenerator&) = delete;
    WaveformDataGenerator& operator=(const WaveformDataGenerator&) = delete;

    // Points the generator at `target` (null for none) at `sampleRate`;
    // with a target the analyser is set up for the rate and the column
    // accumulators follow the target's size. Always true.
    bool setTarget(StripeData* target, float sampleRate);

    // Overview mode: appends frames; ignored when either pointer is null or
    // the target has no frames per row.
    void addSamples(const float* left, const float* right, int32_t frameCount);
    // Renders what is pending, padded with silence to whole columns.
    void finish();

    // Renders `count` columns from `first` on, frame j of column k read at
    // (offset + (k - first) x framesPerRow + j) AND mask, then composes
    // columns first .. first + count into the target (the last one shows the
    // spill-over of the last rendered column). False when count is below 1
    // or there is no target.
    bool renderColumns(const float* left, const float* right, int32_t sampleOffset, int32_t sampleMask,
                       int32_t firstColumn, int32_t columnCount);

    // Copies the own record (counts and entries) into `out`.
    void getStripeData(StripeData& out) const;

    StripeData* target() const { return m_target; }
    float sampleRate() const { return m_sampleRate; }
    // The next column overview mode renders.
    int32_t nextColumn() const { return m_nextColumn; }
    // Frames held back for an incomplete column.
    int32_t pendingFrames() const { return int32_t(m_pendingLeft.size()); }

private:
    struct Accumulator;
    struct AnalyserDeleter {
        void operator()(WaveformBandAnalyser* analyser) const;
    };

    bool prepareAccumulators();
    bool renderColumn(const float* left, const float* right, int32_t sampleOffset, int32_t sampleMask, int32_t column);
    bool composeColumn(int32_t column);

    float m_sampleRate = 0.0f;
    int32_t m_cachedRows = 0;
    int32_t m_cachedBins = 0;
    std::vector<Accumulator> m_accumulators;
    std::unique_ptr<WaveformBandAnalyser, AnalyserDeleter> m_analyser;
    int32_t m_nextColumn = 0;
    std::vector<float> m_pendingLeft;
    std::vector<float> m_pendingRight;
    StripeData* m_target = nullptr;
    StripeData m_own;
};
