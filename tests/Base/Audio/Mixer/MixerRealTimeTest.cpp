// The level tables, functors, meters and crossfader as the audio thread
// uses them per block, for ten seconds of blocks on a thread of its own,
// with the allocation counter armed: not one allocation or release. Then
// the whole renderer with its workers for 10,000 blocks: no allocation,
// release or blocking wait on the audio thread.
#include "Base/Audio/Effects/EffectsManager.h"
#include "Base/Audio/Mixer/AudioMixer.h"
#include "Base/Audio/Mixer/ClipEffect.h"
#include "Base/Audio/Mixer/Crossfader.h"
#include "Base/Audio/Mixer/Metronome.h"
#include "Base/Audio/Mixer/MonoEffect.h"
#include "Base/Audio/Mixer/LevelFunctor.h"
#include "Base/Audio/Mixer/LevelMappingTable.h"
#include "Base/Audio/Mixer/LevelMeter.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

// Drives the whole level chain from one thread: fader and crossfader feed the gain, the gain
// scales a made-up peak, and the peak feeds both meters.
TEST(MixerRealTime, TenSecondsOfBlocksAllocateNothing)
{
    // Integer division gives 441000 / 128 = 3445 whole blocks. Nothing paces them to real time.
    constexpr int kBlocks = 44100 * 10 / 128;
    std::atomic<float> fader{0.7f};
    std::atomic<bool> mute{false};
    Crossfader crossfader;
    LevelFunctor edge;
    // The factors hold references to fader, mute and crossfader, so these must outlive every call
    // of the gain.
    ASSERT_TRUE(edge.addFactor([&] { return FaderTable::instance().lookup(fader.load(std::memory_order_relaxed)); }));
    ASSERT_TRUE(edge.addFactor([&] { return crossfader.gainA(); }));
    ASSERT_TRUE(edge.addSwitchFactor([&] { return !mute.load(std::memory_order_relaxed); }));
    // Taken on the test's own thread before counting starts, so the cost of building it stays out
    // of the counts.
    const LevelFunctor::Factor gain = edge.gainFunction();
    StereoLevelMeter meter;
    LevelMeter slow(LevelMeterKind::Slow);

    TestSupport::AllocationCounts counts;
    double checksum = 0.0;
    std::thread audio([&] {
        // Marks the calling thread, so it has to run inside the lambda; starting the thread is
        // then not counted.
        TestSupport::AllocationCounter::markThisThread();
        // The block's length in units of 20 ms: 128 / 44100 s is about 2.9 ms, so the scale is
        // about 0.145.
        const float timeScale = 128.0f / 44100.0f * 50.0f;
        for (int b = 0; b < kBlocks; ++b) {
            const float position = float(b % 200) / 199.0f;
            crossfader.setPosition(position);
            // Steps the curve through 0, 0.5 and 1 at blocks 0, 1000 and 2000, then back to 0 at
            // block 3000.
            if (b % 1000 == 0) crossfader.setCurve(float(b % 3) / 2.0f);
            fader.store(1.0f - position, std::memory_order_relaxed);
            mute.store(b % 50 == 0, std::memory_order_relaxed);
            const float g = gain();
            // The factor 1.1 lets the peak pass full scale when the gain is near 1, so clipping
            // can be reached too.
            const float peak = std::fabs(std::sin(float(b) * 0.01f)) * 1.1f * g;
            meter.update(peak, peak * 0.5f, timeScale);
            slow.update(peak, timeScale);
            const StereoLevelMeter::Values shown = meter.displayValues();
            // A NaN or infinity from any block stays in the sum, so one isfinite check after the
            // join covers them all.
            checksum += shown.left + shown.right + slow.displayValue() + (meter.left().isClipping() ? 1 : 0);
            checksum += VolumeTable::instance().lookup(position) + XFade1Table::instance().lookup(position) +
                        crossfader.gainB();
        }
        counts = TestSupport::AllocationCounter::unmarkThisThread();
    });
    audio.join();
    EXPECT_TRUE(TestSupport::AllocationCounter::realTimeSafe(counts));
    EXPECT_TRUE(std::isfinite(checksum));
}

namespace {

// A player: a sine of its own pitch, and some arithmetic per frame.
class RealTimePlayer : public BufferedMixerStream {
public:
    explicit RealTimePlayer(float step) : m_step(step) {}
    void processBlock() override
    {
        AudioWavePair& b = getWorkBuffer();
        for (uint32_t i = 0; i < b.frames(); ++i) {
            m_phase += m_step;
            // One subtraction is enough because a step is far below a full turn (0.01 to 0.04
            // here). Keeping the phase small also keeps float precision from fading over a long
            // run.
            if (m_phase > 6.2831853f) m_phase -= 6.2831853f;
            b.left()[i] = std::sin(m_phase) * 0.5f;
            b.right()[i] = std::cos(m_phase) * 0.5f;
        }
    }

private:
    float m_step;
    float m_phase = 0.0f;
};

} // namespace

// Builds four players into four channels, each feeding both master and cue, with master feeding
// record and the device. The settings then change while blocks render.
TEST(MixerRealTime, TenThousandRenderedBlocksWithWorkersAllocateFreeAndWaitForNothing)
{
    AudioMixer mixer;
    std::vector<std::unique_ptr<MixerStream>> streams;
    // The vector owns the streams and the graph gets raw pointers. These stay valid as the vector
    // grows, since only the unique_ptrs move.
    auto buffered = [&](const char16_t* name) {
        streams.push_back(std::make_unique<BufferedMixerStream>(name));
        return streams.back().get();
    };
    MixerStream* master = buffered(u"Master Buffer");
    MixerStream* cue = buffered(u"Cue Buffer");
    MixerStream* record = buffered(u"Record Buffer");
    AudioWavePair deviceOut;
    // Sized by hand because a wrapped stream's setFormat leaves the given buffer alone.
    ASSERT_TRUE(deviceOut.resize(128));
    WrappedMixerStream out(&deviceOut, u"Audio Out 1 / Master");
    Metronome click(u"Master Click");

    std::atomic<float> fader[4] = {{1.0f}, {0.8f}, {0.0f}, {0.5f}};
    std::atomic<bool> cued[4] = {{false}, {true}, {false}, {false}};
    std::vector<std::unique_ptr<LevelFunctor>> functors;
    std::vector<std::unique_ptr<StereoLevelMeter>> meters;
    ClipEffect clip;
    MonoEffect mono;
    std::atomic<bool> monoOn{false};
    // The chain is handed a raw pointer below, so this shared_ptr keeps the limiter alive through
    // the render.
    std::shared_ptr<FXUnit> limiter = EffectsManager::instance().createUnit(MixerEffect::Limiter);
    limiter->setOn(true);
    for (int c = 0; c < 4; ++c) {
        streams.push_back(std::make_unique<RealTimePlayer>(0.01f * float(c + 1)));
        MixerStream* player = streams.back().get();
        MixerStream* channel = buffered(u"Channel");
        mixer.connect(player, [] { return 1.0f; }, channel, nullptr);
        functors.push_back(std::make_unique<LevelFunctor>());
        LevelFunctor& toMaster = *functors.back();
        // The loop's c is captured by value, as it is gone by the time the render calls the
        // factor; the fader array is captured by reference.
        ASSERT_TRUE(toMaster.addFactor([&fader, c] { return FaderTable::instance().lookup(fader[c].load()); }));
        meters.push_back(std::make_unique<StereoLevelMeter>());
        mixer.connect(channel, toMaster.gainFunction(), master, meters.back().get());
        functors.push_back(std::make_unique<LevelFunctor>());
        ASSERT_TRUE(functors.back()->addSwitchFactor([&cued, c] { return cued[c].load(); }));
        mixer.connect(channel, functors.back()->gainFunction(), cue, nullptr);
        channel->forceActive();
    }
    mixer.connect(master, [] { return 1.0f; }, record, nullptr);
    mixer.connect(master, [] { return 0.9f; }, &out, &out.inputMeter());
    mixer.connect(&click, [&] { return cued[1].load() ? 1.0f : 0.0f; }, cue, nullptr);
    ASSERT_TRUE(master->addEffect(&mono, [&] { return monoOn.load(); }));
    // Effects run in the order they were added, so the limiter works before the clip effect.
    ASSERT_TRUE(out.addEffect(limiter.get(), [] { return true; }));
    ASSERT_TRUE(out.addEffect(&clip, [] { return true; }));
    ASSERT_TRUE(mixer.sort());
    mixer.setFormat(44100, 128);
    // The block size comes first here but the rate comes first in the mixer's call above; swapped
    // arguments would still compile.
    click.setFormat(128, 44100);
    AudioMixer::setRenderWorkerBaseCount(9);
    // A base count of 9 gives 8 active workers, checked before counting begins so that the run
    // really is multithreaded.
    ASSERT_EQ(mixer.activeWorkers(), 8u);

    TestSupport::AllocationCounts counts;
    double checksum = 0.0;
    std::thread audio([&] {
        TestSupport::AllocationCounter::markThisThread();
        for (int b = 0; b < 10000; ++b) {
            // 172 blocks of 128 frames last about 0.499 s, close to one beat at 120 BPM, so the
            // phase runs from 0 to just under 1 once a beat.
            const float beat = float(b % 172) / 172.0f;
            fader[b % 4].store(float((b * 7) % 100) / 99.0f);
            cued[(b / 50) % 4].store(b % 100 < 50);
            monoOn.store(b % 300 < 150);
            // Alternates between 1.0 and 0.8 every 64 blocks, so gain ramps keep starting during
            // the run.
            if (b % 64 == 0) master->setGain(b % 128 ? 0.8f : 1.0f);
            // Walks the balance through -1, -0.5, 0, 0.5 and 1, one step every 96 blocks.
            if (b % 96 == 0) out.setBalance(float((b / 96) % 5) * 0.5f - 1.0f);
            click.render(120.0f, beat);
            mixer.process(120.0f, beat);
            checksum += deviceOut.left()[b % 128] + out.getMeterLevels().left + meters[0]->left().level();
        }
        counts = TestSupport::AllocationCounter::unmarkThisThread();
    });
    audio.join();
    // The count is set on the class, not on this mixer, so it is put back to 0 for the tests that
    // follow.
    AudioMixer::setRenderWorkerBaseCount(0);
    mixer.stopRenderThreads();
    EXPECT_TRUE(TestSupport::AllocationCounter::realTimeSafe(counts));
    EXPECT_TRUE(std::isfinite(checksum));
    // A graph that rendered only silence would also be finite; a sum other than zero shows that
    // signal came through.
    EXPECT_NE(checksum, 0.0);
}
