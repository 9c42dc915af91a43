// The GUI reads a timecode input's status text, state and levels while the
// audio thread runs its blocks (skips, browsing, the settings changed from
// another thread): single words and relaxed atomics, so ThreadSanitizer must
// see no race.

#include "Base/Audio/Timecode/TimecodeInput.h"

#include <array>
#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "libs/gp/FloatMode.h"
#include "tests/support/TimecodeSignal.h"

namespace {

struct ArrayHost final : TimecodeInputHost {
    std::array<double, 16> values{};
    void setValue(Value v, int32_t, double x) override { values[size_t(v)] = x; }
    void resetValue(Value v, int32_t) override { values[size_t(v)] = 0.0; }
    double value(Value v, int32_t) const override { return values[size_t(v)]; }
    int32_t deckCount() const override { return 1; }
    int32_t deckPair(int32_t) const override { return 0; }
    int32_t deckPlaybackMode(int32_t) const override { return 0; }
    bool deckHasContent(int32_t) const override { return true; }
    void deckCommand(int32_t, Command) override { ++commands; }
    void listSelect(int32_t) override { ++commands; }
    int commands = 0;
};

TEST(TimecodeInputConcurrency, GuiReadsWhileTheAudioThreadRuns)
{
    ArrayHost host;
    TimecodeInput input;
    input.configure(&host, 44100, 0);
    input.setEnabled(true);
    std::atomic<bool> done{false};
    std::atomic<bool> reading{false};
    std::thread audio([&] {
        // The blocks start once the GUI reads, so the two overlap (a loaded
        // machine could otherwise run every block before the reader's first
        // turn).
        while (!reading.load()) std::this_thread::yield();
        Hcy::GP::AudioFloatModeScope mode;
        const TimecodeMedium& m = gen2Media()[1];
        TestSupport::Gen2TimecodeSignal::Options o;
        o.family = m.family;
        o.startCode = m.zeroCode + 50000.0;
        TestSupport::Gen2TimecodeSignal signal(o);
        float left[128], right[128];
        for (int32_t n = 0; n < 6000; ++n) {
            if (n % 1500 == 1000) signal.jumpTo(n % 3000 == 1000 ? m.zone1Start + 10000.0 : m.zeroCode + 50000.0);
            signal.render(left, right, 128);
            input.processBlock(left, right, 128, 128000.0f / 44100.0f);
        }
        done = true;
    });
    // The settings thread applies changed settings as the application does:
    // the stored values, then a word to the input, which its next block
    // takes (45 rpm and the dust detectors belong to the audio thread).
    std::thread settings([&] {
        TimecodeSettings& s = timecodeSettings();
        while (!done) {
            s.vinylLoad.store(!s.vinylLoad.load());
            s.fortyFive.store(!s.fortyFive.load());
            s.dustDetect.store(!s.dustDetect.load());
            input.settingsChanged();
            std::this_thread::yield();
        }
    });
    std::string text;
    int64_t seen = 0;
    while (!done) {
        input.getStatusText(text, false);
        float l, r;
        input.scopeGains(l, r);
        seen += int64_t(text.size()) + input.state() + input.statusBits() + (input.isFortyFive() ? 1 : 0) +
                int64_t(input.dustLevel() + input.qualityOrProgress() + input.getDecoderStatus());
        reading.store(true);
    }
    audio.join();
    settings.join();
    timecodeSettings().vinylLoad = false;
    timecodeSettings().fortyFive = false;
    timecodeSettings().dustDetect = false;
    EXPECT_GT(seen, 0);
    EXPECT_TRUE(input.locked());
}

} // namespace
