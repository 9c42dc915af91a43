#pragma once
// How loud a track is perceived, for auto-gain: the ReplayGain track
// analysis. Equal-loudness filtering (a second-order Butterworth high-pass,
// then a tenth-order Yule-Walker filter, with coefficient tables for 8000 to
// 96000 Hz), the mean square of both channels in 50 ms windows, the window
// at the 95th percentile, and the pink-noise reference of 64.82 dB.
//
//     LoudnessAnalyzer loudness;
//     loudness.setup(44100, 2);
//     loudness.process(channels, 512, 2);   // samples scaled to 16 bits (x 32767)
//     double g = loudness.gain();           // dB to reach the reference
//
// The caller turns the result G into the track's loudness value
// 20 log10(65535) - (89 - G) dB.
//
// Created and set up per track on the analysis thread; one thread, no lock.
// Buffers are allocated at set-up and the window values reserved for about
// 2.8 hours, so normal tracks never reallocate while being fed.

#include <cstddef>
#include <cstdint>
#include <vector>

class LoudnessAnalyzer {
public:
    static constexpr int32_t kMaxChannels = 7;
    // Entries before the current window that the filters look back on.
    static constexpr int32_t kHistory = 12;
    // Window values reserved at set-up (50 ms each).
    static constexpr size_t kReservedWindows = 200000;
    // The pink-noise reference, dB.
    static constexpr double kReferenceDb = 64.82;
    // Rate index of an unsupported rate.
    static constexpr int32_t kUnsupportedRate = 11;

    enum ProcessResult : int32_t {
        Processed = 0,
        NoFrames = 1,        // frame count below 1
        BadChannelCount = 2, // outside 1..8 or not the set-up count
        UnsupportedRate = 3,
        NotReady = 4,
    };

    LoudnessAnalyzer() = default;
    ~LoudnessAnalyzer() = default;
    LoudnessAnalyzer(const LoudnessAnalyzer&) = delete;
    LoudnessAnalyzer& operator=(const LoudnessAnalyzer&) = delete;

    // 96000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025 or 8000
    // Hz and 1..7 channels make it ready (and reset it); anything else leaves
    // it not ready, a channel count outside 1..7 stored as 0.
    void setup(int32_t sampleRate, int32_t channelCount);
    // When ready: zeroes every buffer and drops the window values.
    void reset();
    // Feeds `frameCount` frames, one float array per channel in 16-bit
    // scale. The filters run continuously across calls; a window is counted
    // once it is complete (a partial window at the end never is).
    int32_t process(const float* const* channels, int32_t frameCount, int32_t channelCount);
    // The gain in dB from the 95th-percentile window; 0 without a completed
    // window. Drops the window values, so a second call gives 0.
    double gain();

    // A rate's index in the coefficient tables (0 for 96000 .. 9 for 8000),
    // kUnsupportedRate for any other.
    static int32_t rateIndex(int32_t sampleRate);
    // trunc(rate x 0.05), 0.05 taken in single precision.
    static int32_t windowLength(int32_t sampleRate);

    bool isReady() const { return m_ready; }
    int32_t sampleRate() const { return m_sampleRate; }
    int32_t channelCount() const { return m_channelCount; }
    int32_t windowSamples() const { return m_window; }
    // Completed windows since the last reset or gain().
    size_t windowCount() const { return m_windowValues.size(); }

private:
    struct Channel {
        std::vector<float> input;  // kHistory + window entries each
        std::vector<float> stage1;
        std::vector<float> stage2;
    };

    void filter(Channel& channel, const float* samples, int32_t count);

    int32_t m_sampleRate = 0;
    int32_t m_rateIndex = kUnsupportedRate;
    int32_t m_channelCount = 0;
    int32_t m_window = 0;
    int32_t m_filled = 0;
    bool m_ready = false;
    std::vector<Channel> m_channels;
    float m_butter[5] = {};
    float m_yule[21] = {};
    std::vector<float> m_windowValues;
};
