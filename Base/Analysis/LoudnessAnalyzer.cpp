/*
 * Measures loudness by filtering each channel in place and reducing every completed window to one
 * energy figure, from which a single dB value is taken at the end. The set-up step picks one row
 * from each coefficient table and sizes the buffers. Feeding then cuts the input into slices that
 * never cross a window end, runs each channel's slice through both filters and stores the window's
 * energy. The fill count is shared by all channels, so it moves only after each of them has taken
 * the same slice. The final query sorts the stored energies and empties them, so it ends a
 * measurement.
 */
#include "Base/Analysis/LoudnessAnalyzer.h"

#include <algorithm>
#include <cmath>

namespace {

// The position of a rate here selects the row in both coefficient tables below, so the three must
// keep the same order.
constexpr int32_t kRates[10] = {96000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};

// Second-order Butterworth high-pass at 150 Hz per rate index:
// b0, b1, b2, c1, c2 (c: feedback).
constexpr float kButterworth[10][5] = {
    {0.993082047f, -1.98616409f, 0.993082047f, -1.98611617f, 0.986211956f},
    {0.98621192462708f, -1.97242384925416f, 0.98621192462708f, -1.97223372919527f, 0.97261396931306f},
    {0.98500175787242f, -1.97000351574484f, 0.98500175787242f, -1.96977855582618f, 0.97022847566350f},
    {0.97938932735214f, -1.95877865470428f, 0.97938932735214f, -1.95835380975398f, 0.95920349965459f},
    {0.97531843204928f, -1.95063686409857f, 0.97531843204928f, -1.95002759149878f, 0.95124613669835f},
    {0.97316523498161f, -1.94633046996323f, 0.97316523498161f, -1.94561023566527f, 0.94705070426118f},
    {0.96454515552826f, -1.92909031105652f, 0.96454515552826f, -1.92783286977036f, 0.93034775234268f},
    {0.96009142950541f, -1.92018285901082f, 0.96009142950541f, -1.91858953033784f, 0.92177618768381f},
    {0.95856916599601f, -1.91713833199203f, 0.95856916599601f, -1.91542108074780f, 0.91885558323625f},
    {0.94597685600279f, -1.89195371200558f, 0.94597685600279f, -1.88903307939452f, 0.89487434461664f},
};

// Tenth-order Yule-Walker equal-loudness filter per rate index: r0..r10
// (feed-forward), then t1..t10 (feedback).
constexpr float kYuleWalker[10][21] = {
    {0.00753766019f, -0.0275717862f, 0.0470854603f, -0.0417575762f, 0.0070434208f, 0.0311832074f, -0.0449880213f,
     0.0336353667f, -0.0155946733f, 0.00429632561f, -0.000570757024f,
     -6.96843576f, 23.0646439f, -47.7307892f, 68.3746872f, -70.81427f, 53.662693f, -29.3555336f, 11.0862513f,
     -2.60944295f, 0.29096058f},
    {0.03857599435200f, -0.02160367184185f, -0.00123395316851f, -0.00009291677959f, -0.01655260341619f,
     0.02161526843274f, -0.02074045215285f, 0.00594298065125f, 0.00306428023191f, 0.00012025322027f,
     0.00288463683916f,
     -3.84664617118067f, 7.81501653005538f, -11.34170355132042f, 13.05504219327545f, -12.28759895145294f,
     9.48293806319790f, -5.87257861775999f, 2.75465861874613f, -0.86984376593551f, 0.13919314567432f},
    {0.05418656406430f, -0.02911007808948f, -0.00848709379851f, -0.00851165645469f, -0.00834990904936f,
     0.02245293253339f, -0.02596338512915f, 0.01624864962975f, -0.00240879051584f, 0.00674613682247f,
     -0.00187763777362f,
     -3.47845948550071f, 6.36317777566148f, -8.54751527471874f, 9.47693607801280f, -8.81498681370155f,
     6.85401540936998f, -4.39470996079559f, 2.19611684890774f, -0.75104302451432f, 0.13149317958808f},
    {0.15457299681924f, -0.09331049056315f, -0.06247880153653f, 0.02163541888798f, -0.05588393329856f,
     0.04781476674921f, 0.00222312597743f, 0.03174092540049f, -0.01390589421898f, 0.00651420667831f,
     -0.00881362733839f,
     -2.37898834973084f, 2.84868151156327f, -2.64577170229825f, 2.23697657451713f, -1.67148153367602f,
     1.00595954808547f, -0.45953458054983f, 0.16378164858596f, -0.05032077717131f, 0.02347897407020f},
    {0.30296907319327f, -0.22613988682123f, -0.08587323730772f, 0.03282930172664f, -0.00915702933434f,
     -0.02364141202522f, -0.00584456039913f, 0.06276101321749f, -0.00000828086748f, 0.00205861885564f,
     -0.02950134983287f,
     -1.61273165137247f, 1.07977492259970f, -0.25656257754070f, -0.16276719120440f, -0.22638893773906f,
     0.39120800788284f, -0.22138138954925f, 0.04500235387352f, 0.02005851806501f, 0.00302439095741f},
    {0.33642304856132f, -0.25572241425570f, -0.11828570177555f, 0.11921148675203f, -0.07834489609479f,
     -0.00469977914380f, -0.00589500224440f, 0.05724228140351f, 0.00832043980773f, -0.01635381384540f,
     -0.01760176568150f,
     -1.49858979367799f, 0.87350271418188f, 0.12205022308084f, -0.80774944671438f, 0.47854794562326f,
     -0.12453458140019f, -0.04067510197014f, 0.08333755284107f, -0.04237348025746f, 0.02977207319925f},
    {0.44915256608450f, -0.14351757464547f, -0.22784394429749f, -0.01419140100551f, 0.04078262797139f,
     -0.12398163381748f, 0.04097565135648f, 0.10478503600251f, -0.01863887810927f, -0.03193428438915f,
     0.00541907748707f,
     -0.62820619233671f, 0.29661783706366f, -0.37256372942400f, 0.00213767857124f, -0.42029820170918f,
     0.22199650564824f, 0.00613424350682f, 0.06747620744683f, 0.05784820375801f, 0.03222754072173f},
    {0.56619470757641f, -0.75464456939302f, 0.16242137742230f, 0.16744243493672f, -0.18901604199609f,
     0.30931782841830f, -0.27562961986224f, 0.00647310677246f, 0.08647503780351f, -0.03788984554840f,
     -0.00588215443421f,
     -1.04800335126349f, 0.29156311971249f, -0.26806001042947f, 0.00819999645858f, 0.45054734505008f,
     -0.33032403314006f, 0.06739368333110f, -0.04784254229033f, 0.01639907836189f, 0.01807364323573f},
    {0.58100494960553f, -0.53174909058578f, -0.14289799034253f, 0.17520704835522f, 0.02377945217615f,
     0.15558449135573f, -0.25344790059353f, 0.01628462406333f, 0.06920467763959f, -0.03721611395801f,
     -0.00749618797172f,
     -0.51035327095184f, -0.31863563325245f, -0.20256413484477f, 0.14728154134330f, 0.38952639978999f,
     -0.23313271880868f, -0.05246019024463f, -0.02505961724053f, 0.02442357316099f, 0.01818801111503f},
    {0.53648789255105f, -0.42163034350696f, -0.00275953611929f, 0.04267842219415f, -0.10214864179676f,
     0.14590772289388f, -0.02459864859345f, -0.11202315195388f, -0.04060034127000f, 0.04788665548180f,
     -0.02217936801134f,
     -0.25049871956020f, -0.43193942311114f, -0.03424681017675f, -0.04678328784242f, 0.26408300200955f,
     0.15113130533216f, -0.17556493366449f, -0.18823009262115f, 0.05477720428674f, 0.04704409688120f},
};

// Keeps the recursions out of denormal numbers on silence.
constexpr float kTiny = 1e-15f;

} // namespace

int32_t LoudnessAnalyzer::rateIndex(int32_t sampleRate)
{
    for (int32_t i = 0; i < 10; ++i)
        if (kRates[i] == sampleRate) return i;
    // This value lies beyond the ten table rows, so a caller has to test for it before using the
    // result as an index.
    return kUnsupportedRate;
}

// The fraction is cut off, not rounded: 44100 Hz gives 2205 samples, while 11025 Hz gives 551 from
// 551.25.
int32_t LoudnessAnalyzer::windowLength(int32_t sampleRate)
{
    // Extended precision with the single-precision 0.05 (a little above
    // 0.05), so a rate whose window is a whole number of samples keeps it.
    return int32_t(static_cast<long double>(sampleRate) * static_cast<long double>(0.05f));
}

void LoudnessAnalyzer::setup(int32_t sampleRate, int32_t channelCount)
{
    m_sampleRate = sampleRate;
    m_rateIndex = rateIndex(sampleRate);
    m_channelCount = channelCount >= 1 && channelCount <= kMaxChannels ? channelCount : 0;
    // Lowered before the checks, so that after an early return process refuses input and reset
    // does nothing, even if an earlier set-up had succeeded.
    m_ready = false;
    if (m_rateIndex == kUnsupportedRate || m_channelCount == 0) return;
    m_window = windowLength(sampleRate);
    // The history sits in front of the window in the same array, so the filters can look back
    // without a special case at the window start. At 44100 Hz this is 2205 + 12 = 2217 entries.
    const size_t length = size_t(m_window + kHistory);
    m_channels.assign(size_t(m_channelCount), Channel{});
    for (Channel& channel : m_channels) {
        channel.input.assign(length, 0.0f);
        channel.stage1.assign(length, 0.0f);
        channel.stage2.assign(length, 0.0f);
    }
    // Reserving leaves existing values in place; those of a previous track go in the reset below.
    m_windowValues.reserve(kReservedWindows);
    std::copy_n(kButterworth[m_rateIndex], 5, m_butter);
    std::copy_n(kYuleWalker[m_rateIndex], 21, m_yule);
    // Must be set before reset, which returns at once while the analyzer is not ready.
    m_ready = true;
    reset();
}

void LoudnessAnalyzer::reset()
{
    if (!m_ready) return;
    for (Channel& channel : m_channels) {
        // All three stages are zeroed together, history included, so the filters start as if after
        // silence and nothing of an earlier track rings on into the new one.
        std::fill(channel.input.begin(), channel.input.end(), 0.0f);
        std::fill(channel.stage1.begin(), channel.stage1.end(), 0.0f);
        std::fill(channel.stage2.begin(), channel.stage2.end(), 0.0f);
    }
    m_windowValues.clear();
    m_filled = 0;
}

// Writes `count` samples behind those already in the window; the caller keeps count within
// m_window - m_filled, or the writes would run past the buffers. m_filled is only read here,
// because the next channel must start at the same offset.
void LoudnessAnalyzer::filter(Channel& channel, const float* samples, int32_t count)
{
    float* in = channel.input.data();
    float* u = channel.stage1.data();
    float* y = channel.stage2.data();
    const float* b = m_butter;      // b0 b1 b2 c1 c2
    const float* r = m_yule;        // r0 .. r10
    // Offset by one so that t[i] pairs with y[n - i]: t[1] is m_yule[11], the first feedback
    // coefficient. t[0] would be r10 and is not read, as the loop starts at 1.
    const float* t = m_yule + 10;   // t[1] .. t[10]
    for (int32_t k = 0; k < count; ++k) {
        // The first sample of a window lands at index 12, so the deepest look-back, n - 10, reads
        // index 2 and stays inside the array.
        const int32_t n = kHistory + m_filled + k;
        in[n] = samples[k];
        // The high-pass output has to be stored before the second stage runs, since that stage
        // takes u[n] as its newest input. Feedback terms are subtracted, which fixes the sign
        // convention of the tables.
        u[n] = b[0] * in[n] + b[1] * in[n - 1] + b[2] * in[n - 2] - b[3] * u[n - 1] - b[4] * u[n - 2] + kTiny;
        float sum = r[0] * u[n];
        for (int32_t i = 1; i <= 10; ++i) sum += r[i] * u[n - i] - t[i] * y[n - i];
        y[n] = sum + kTiny;
    }
}

int32_t LoudnessAnalyzer::process(const float* const* channels, int32_t frameCount, int32_t channelCount)
{
    if (frameCount < 1) return NoFrames;
    // A count of 8 passes the range test but still fails here, as set-up stores at most 7. After a
    // set-up with a bad channel count the stored 0 matches no valid call.
    if (channelCount < 1 || channelCount > 8 || channelCount != m_channelCount || !channels) return BadChannelCount;
    // Every pointer is checked before any filtering, so a refused call leaves all channels and the
    // fill count as they were.
    for (int32_t c = 0; c < channelCount; ++c)
        if (!channels[c]) return BadChannelCount;
    if (m_rateIndex == kUnsupportedRate) return UnsupportedRate;
    if (!m_ready) return NotReady;

    int32_t done = 0;
    while (done < frameCount) {
        // Takes what is left of the input or of the window, whichever is smaller. With 512-frame
        // calls and a window of 2205, four calls fill 2048; the fifth takes 157 to complete the
        // window, then puts its other 355 into the next.
        const int32_t m = std::min(frameCount - done, m_window - m_filled);
        for (int32_t c = 0; c < channelCount; ++c) filter(m_channels[size_t(c)], channels[c] + done, m);
        m_filled += m;
        done += m;
        // Reached only when the input ran out first, so this also ends the loop; the partial
        // window waits for the next call.
        if (m_filled < m_window) continue;
        double sum = 0.0;
        for (Channel& channel : m_channels) {
            // Skips the history entries, whose energy was already counted in the previous window.
            const float* y = channel.stage2.data() + kHistory;
            for (int32_t k = 0; k < m_window; ++k) sum += double(y[k]) * double(y[k]);
            // The filters run on across windows: the window's last entries
            // are the next window's history.
            for (std::vector<float>* buffer : {&channel.input, &channel.stage1, &channel.stage2})
                std::copy_n(buffer->data() + m_window, kHistory, buffer->data());
        }
        // Averaged over the channels but not yet over the samples: gain divides by the window
        // length. Identical content in one or two channels therefore gives the same value.
        m_windowValues.push_back(float(sum / double(channelCount)));
        m_filled = 0;
    }
    return Processed;
}

double LoudnessAnalyzer::gain()
{
    // Gives up the samples of an unfinished window, so they do not count towards a later result.
    m_filled = 0;
    // Without this exit, size() - 1 below would wrap around for an empty list.
    if (m_windowValues.empty() || m_window <= 0) {
        m_windowValues.clear();
        return 0.0;
    }
    // Ascending order makes the index below count from the quietest window; the order in time is
    // lost, which is harmless because the values are dropped afterwards.
    std::sort(m_windowValues.begin(), m_windowValues.end());
    // 0.95 in single precision (0.949999988): 20 windows give index 18.
    const size_t index = size_t(double(m_windowValues.size()) * double(0.95f));
    // Copied out before the list is cleared. A single window gives index 0, so it is its own
    // percentile.
    const double value = m_windowValues[std::min(index, m_windowValues.size() - 1)];
    m_windowValues.clear();
    // Dividing by the window length turns the summed squares into a mean square. A mean square of
    // 1,000,000 is 60 dB and yields 64.82 - 60 = 4.82 dB; louder material yields less, and a
    // negative gain once it exceeds the reference.
    return kReferenceDb - 10.0 * std::log10(value / double(m_window));
}
