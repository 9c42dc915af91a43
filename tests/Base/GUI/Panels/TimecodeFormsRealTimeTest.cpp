// The timecode scope and platter ticking on the GUI thread over a real
// timecode input that decodes a second-generation signal on its own
// (audio) thread: the audio thread neither allocates, frees nor waits while
// the forms copy the decoder's scope rings, read its status and turn the
// platter, and the forms show what was decoded.

#include "Base/Audio/Timecode/Gen2Decoder.h"
#include "Base/Audio/Timecode/TimecodeInput.h"
#include "Base/Audio/Timecode/TimecodeMedium.h"
#include "Base/GUI/Controls/RotatableLabelControl.h"
#include "Base/GUI/Panels/TimecodeForms.h"
#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/LevelMeterClipControl.h"
#include "libs/tkl/ScopeXYControl.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/PanelHarness.h"
#include "tests/support/TimecodeSignal.h"
#include "PanelEngineFake.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

ControlValue I(int32_t v) { return ControlValue::fromInt(v); }

constexpr double kRate = 44100.0;
// One block of 256 frames at 44100 Hz lasts about 5.8 ms.
constexpr int32_t kBlock = 256;

// Where the input writes its values: atomics, no allocation.
struct Host final : TimecodeInputHost {
    // A Value is used directly as the index, so HumWarning has to stay the highest one; a value
    // added after it would land outside the array. Relaxed order is enough because each number
    // stands alone and no reader infers anything about other data from it.
    std::array<std::atomic<double>, HumWarning + 1> values{};
    void setValue(Value v, int32_t, double x) override { values[size_t(v)].store(x, std::memory_order_relaxed); }
    void resetValue(Value v, int32_t) override { values[size_t(v)].store(0.0, std::memory_order_relaxed); }
    double value(Value v, int32_t) const override { return values[size_t(v)].load(std::memory_order_relaxed); }
    int32_t deckCount() const override { return 4; }
    // Only deck 0 answers with pair 0, the one pair that InputEngine serves; decks 1 to 3 answer
    // -1.
    int32_t deckPair(int32_t deck) const override { return deck == 0 ? 0 : -1; }
    int32_t deckPlaybackMode(int32_t) const override { return 0; }
    bool deckHasContent(int32_t) const override { return false; }
    void deckCommand(int32_t, Command) override {}
    void listSelect(int32_t) override {}
};

// The engine's side as the application gives it, over the real input.
class InputEngine : public PanelEngineFake {
public:
    // Keeps references to the input and the host, so both must outlive the engine.
    InputEngine(PanelRig::PanelHarness& rig, TimecodeInput& input, Host& host)
        : PanelEngineFake(rig), m_input(input), m_host(host)
    {
    }
    bool panelTimecodeReading(int32_t pair, bool flagsOnly, TimecodeReading& out) override
    {
        // Any other pair returns false and leaves out as the caller passed it.
        if (pair != 0) return false;
        out.positionMs = m_host.value(TimecodeInputHost::Position, 0);
        out.fortyFive = m_input.isFortyFive();
        out.level = m_input.qualityOrProgress();
        // This string may allocate, which does not disturb the test: the forms ask from the GUI
        // thread, and the counter watches the marked audio thread alone.
        std::string text;
        m_input.getStatusText(text, flagsOnly);
        out.status = Hcy::GP::W(text);
        return true;
    }
    bool panelTimecodeScope(int32_t pair, TimecodeScopeView& out) override
    {
        if (pair != 0) return false;
        const TimecodeProcessor::ScopeView view = m_input.getDecoderState();
        // Starts from an empty view so that nothing of the caller's previous reading remains in a
        // field not set below.
        out = TimecodeScopeView{};
        out.sources[0] = {view.legacy[0], view.legacy[1], view.legacyCalibrated};
        // The second decoder fills two sources, channels 0 and 1 here and channels 2 and 3 in the
        // next, and both share one calibration flag. The test looks at this source at its end.
        out.sources[1] = {view.gen2[0], view.gen2[1], view.gen2Calibrated};
        out.sources[2] = {view.gen2[2], view.gen2[3], view.gen2Calibrated};
        out.writeIndex = uint32_t(m_input.getDecoderStatus());
        out.ringSize = uint32_t(TimecodeProcessor::kScopeSize);
        return true;
    }
    bool panelTimecodeInUse() override { return true; }

private:
    TimecodeInput& m_input;
    Host& m_host;
};

// The test thread plays the GUI and updates both forms, while a second thread renders a signal and
// feeds it to the input. Allocations are counted on the second thread only, and the results are
// compared after it has been joined.
TEST(TimecodeFormsRealTime, TheFormsTickOverADecodingInputWithoutTheAudioThreadAllocatingOrWaiting)
{
    PanelRig::PanelHarness rig;
    ASSERT_TRUE(rig.start()) << rig.why;
    // The control types are registered before the forms are built, since a form creates its
    // controls by their registered type; otherwise the casts of control 2 below would yield null.
    Hcy::TKL::registerControlTypeByFunction(&Hcy::TKL::LevelMeterClipControl::registeredTypeName,
                                            &Hcy::TKL::LevelMeterClipControl::create);
    Hcy::TKL::registerControlTypeByFunction(&Hcy::TKL::ScopeXYControl::registeredTypeName,
                                            &Hcy::TKL::ScopeXYControl::create);
    Hcy::TKL::registerControlTypeByFunction(&RotatableLabelControl::registeredTypeName, &RotatableLabelControl::create);
    using namespace TimecodeControl;
    rig.engine.add(kAssignDeckToScratchControl, u"Assign Deck to Scratch Control", 4, 3, I(-1), I(3), I(-1));
    for (int32_t id : {kPlatterScopeStyle, kCalibrate, kHumWarning}) rig.engine.add(id, u"Scratch", 4, 3, I(0), I(3), I(0));
    for (int32_t id : {kInputLevelLeft, kInputLevelRight}) rig.engine.add(id, u"Level", 4);
    rig.engine.control(kAssignDeckToScratchControl)->setValue(0, I(0), true);

    // The order of declaration matters: host, input, engine, forms. They are destroyed in reverse,
    // so the forms go before the engine they point to, and the engine before the input and host it
    // refers to.
    Host host;
    TimecodeInput input;
    input.configure(&host, uint32_t(kRate), 0);
    input.setEnabled(true);
    InputEngine engine(rig, input, host);
    DeckScratchScopeForm scope(&engine, 0, 0);
    DeckScratchRotaryGfxForm platter(&engine, 0, 0);
    auto* scopeControl = dynamic_cast<Hcy::TKL::ScopeXYControl*>(scope.findControl(2));
    auto* record = dynamic_cast<RotatableLabelControl*>(platter.findControl(2));
    ASSERT_TRUE(scopeControl && record);

    // The signal takes family, carrier and code rate from the same medium, as the decoder has to
    // recognise it. It starts 100 seconds of codes after the medium's zero code.
    const TimecodeMedium& medium = gen2Media()[1];
    TestSupport::Gen2TimecodeSignal::Options o;
    o.sampleRate = kRate;
    o.family = medium.family;
    o.carrierHz = medium.carrierHz;
    o.codesPerSecond = medium.codesPerSecond;
    o.startCode = medium.zeroCode + 100.0 * medium.codesPerSecond;
    TestSupport::Gen2TimecodeSignal signal(o);

    std::atomic<bool> done{false};
    std::atomic<int32_t> guiTicks{0};
    TestSupport::AllocationCounts counts;
    std::thread audio([&] {
        float left[kBlock], right[kBlock];
        // Counting starts here, so rendering the test signal is measured together with the
        // decoding; the sample buffers lie on the stack for that reason.
        TestSupport::AllocationCounter::markThisThread();
        // 256 * 1000 / 44100 is about 5.80 ms. The loop below counts down from 1033, which is
        // 264600 / 256 cut to a whole number.
        const float blockMs = float(kBlock * 1000.0 / kRate);
        // Six seconds of record, in blocks as a sound card hands them.
        for (int32_t n = int32_t(6.0 * kRate / kBlock); n > 0; --n) {
            signal.render(left, right, kBlock);
            input.processBlock(left, right, kBlock, blockMs);
            // Every 64 blocks (about 0.37 s) the GUI has ticked at least
            // once before the audio goes on, however busy the machine.
            if ((n & 63) == 0) {
                // Waits for a tick newer than the one just seen. This happens at n = 1024, 960 and
                // so on down to 64, 16 times in all. It cannot hang, because the GUI loop keeps
                // ticking until done is set, and that comes after the last block.
                const int32_t seen = guiTicks.load(std::memory_order_acquire);
                while (guiTicks.load(std::memory_order_acquire) == seen) std::this_thread::yield();
            }
        }
        counts = TestSupport::AllocationCounter::unmarkThisThread();
        // Stored after counts is filled; the release pairs with the acquire in the GUI loop's
        // condition.
        done.store(true, std::memory_order_release);
    });
    int32_t ticks = 0;
    float firstAngle = record->angle();
    bool turned = false;
    while (!done.load(std::memory_order_acquire)) {
        scope.update();
        platter.update();
        // Remembered across ticks, because the platter may stand at its first angle again when the
        // signal ends.
        turned = turned || record->angle() != firstAngle;
        ++ticks;
        // Raised after both forms have updated, so a tick the audio thread sees is a completed
        // one.
        guiTicks.fetch_add(1, std::memory_order_release);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The thread works on locals of this test by reference, so it must end before they are read or
    // destroyed. The two updates that follow pick up what was decoded after the last tick of the
    // loop.
    audio.join();
    scope.update();
    platter.update();
    EXPECT_TRUE(TestSupport::AllocationCounter::realTimeSafe(counts)) << "the audio thread, while the forms ticked";
    // Holds on a slow machine too: the audio thread waits for a new tick 16 times before it can
    // finish.
    EXPECT_GT(ticks, 10);
    EXPECT_TRUE(input.locked()) << "the signal was decoded";
    EXPECT_TRUE(turned) << "the platter turned with the record";
    EXPECT_NE(scopeControl->writeIndex(), 0u) << "the scope took the decoder's samples";
    EXPECT_TRUE(scopeControl->sources().sources[1].enabled) << "the second decoder's rings";
}

} // namespace
