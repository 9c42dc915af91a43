#pragma once
// Converts a set of channels from one sample rate to another, block by block,
// keeping a history per channel so that consecutive blocks join without a
// seam: the output is the same however the input is split into blocks.
//
// The algorithm follows the ratio of the rates:
//   equal rates                      a plain copy
//   to / from an integer L           16-tap Kaiser-windowed sinc, up by L
//   from / to an integer L           the same filter, down by L
//   any other ratio                  a piecewise-polynomial kernel of 4, 6
//                                    or 8 points (quality 0, 1, 2), stretched
//                                    over more input samples when the rate
//                                    goes down so that its cut-off follows
//                                    the lower output rate
//
// Threads: setup (which allocates) runs while the audio device is being
// reconfigured; process, processBuffers, advance and outputFrames run on the
// audio thread and never allocate or lock.

#include <cstdint>
#include <memory>

namespace Hcy::AB {

class AudioBlockList;

class SampleRateConverter {
public:
    enum Mode : int32_t {
        ModeNone = 0,       // not set up: nothing is converted
        ModePolynomial = 1, // the ratio is not an integer either way
        ModeCopy = 2,       // equal rates
        ModeUp = 3,         // to / from = L, an integer other than 2
        ModeDown = 4,       // from / to = L, an integer other than 2
        ModeUp2 = 5,        // to / from = 2
        ModeDown2 = 6,      // from / to = 2
    };

    // Frames of the silence that stands in for a missing input channel,
    // shared by every converter of the process.
    static constexpr uint32_t kZeroBufferFrames = 8192;

    SampleRateConverter();
    ~SampleRateConverter();
    SampleRateConverter(const SampleRateConverter&) = delete;
    SampleRateConverter& operator=(const SampleRateConverter&) = delete;

    // Chooses the mode and builds its tables and the cleared histories.
    // Nothing happens when rates and channel count are the current ones.
    // quality (0 .. 2, outside values taken as the nearest) chooses the
    // polynomial kernel. std::bad_alloc leaves the converter not set up.
    // Not on the audio thread.
    void setup(float fromRate, float toRate, uint32_t channelCount, int32_t quality);

    // Output frames that inputFrames input frames produce from the current
    // phase. Audio thread.
    int32_t outputFrames(int32_t inputFrames) const;

    // Converts inputFrames input frames (-1: the input list's frames in use)
    // into the output list's frames in use. Channels pair up block by block
    // and channel by channel. A disabled channel restarts from a cleared
    // history; a missing input buffer converts as silence. Afterwards every
    // output block takes over its input block's timed entries, values scaled
    // by the ratio. Audio thread: no allocation, no lock.
    void process(const AudioBlockList& input, AudioBlockList& output, int32_t inputFrames = -1);

    // The same on plain arrays of channel buffers. A null input converts as
    // silence; a null output restarts that channel from a cleared history.
    // Audio thread: no allocation, no lock.
    void processBuffers(const float* const* inputs, int32_t inputFrames, float* const* outputs, int32_t outputFrames,
                        uint32_t channelCount);

    // Moves phase and pending input on as if outputFrames frames had been
    // produced from inputFrames input frames, touching no sample. Audio thread.
    void advance(int32_t outputFrames, int32_t inputFrames);

    Mode mode() const { return m_mode; }
    uint32_t channelCount() const { return m_channelCount; }
    float fromRate() const { return m_fromRate; }
    float toRate() const { return m_toRate; }
    float ratio() const { return m_ratio; }
    int32_t step() const { return m_step; }
    double stepNumerator() const { return m_stepNumerator; }
    double stepDenominator() const { return m_stepDenominator; }
    int32_t pending() const { return m_pending; }
    double phase() const { return m_phase; }
    // Polynomial mode: the kernel's points, its degree and the taps it spans.
    uint32_t kernelPoints() const { return m_points; }
    uint32_t kernelDegree() const { return m_degree; }
    uint32_t tapCount() const { return m_taps; }
    // Sinc modes: the integer factor and the gain (the ratio when going down).
    uint32_t factor() const { return m_factor; }
    float gain() const { return m_gain; }

    // The shared silence and how many converters use it (for tests).
    static const float* zeroBuffer();
    static uint32_t zeroBufferUsers();

    // The windowed sinc of the integer modes (N = 16, beta = 8) and the
    // polynomial kernel of a quality, in double precision.
    static double kaiserSinc(double x);
    static double polynomialKernel(int32_t quality, double x);

private:
    struct Tables;
    void clearHistory(uint32_t channel);
    void run(uint32_t active, int32_t inputFrames, int32_t outputFrames);
    uint32_t runChunk(uint32_t active, uint32_t available, uint32_t outputOffset, uint32_t wanted, bool lastChunk);
    void shiftIn(uint32_t active, uint32_t from, uint32_t count);
    void computeOutput(uint32_t active, uint32_t frame);
    static void evaluateWeights(const Tables& t, uint32_t degree, float fraction, float* weights);

    Mode m_mode = ModeNone;
    uint32_t m_channelCount = 0;
    float m_fromRate = 0.0f;
    float m_toRate = 0.0f;
    float m_ratio = 0.0f;
    int32_t m_step = 0;
    double m_stepNumerator = 0.0;
    double m_stepDenominator = 1.0;
    int32_t m_pending = 1;
    double m_phase = 0.0;
    uint32_t m_points = 0;
    uint32_t m_degree = 0;
    uint32_t m_taps = 0;
    uint32_t m_factor = 0;
    float m_gain = 1.0f;
    std::unique_ptr<Tables> m_tables;
    const float* m_zero = nullptr; // the shared silence, held while this converter exists
};

} // namespace Hcy::AB
