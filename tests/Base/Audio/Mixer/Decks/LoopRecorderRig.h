#pragma once
// A mixer deck on the null device with the program's loop recorder (silent
// tone channels beside it), rendered block by block as the engine renders
// it: the engine list's handlers, the transports, the graph and the
// recorder's step. The master clock is a beat counter of the rig's own: its
// tempo and phase go into "Master Tempo" and "Master Clock Phase" before
// every block, and the click track it drives plays into "Aux In" (so into the
// mix, "Main", and the microphone bus, "Aux") and, at its own level, into
// "Send FX In" ("Ext"). The GUI list runs only when a test calls guiTick.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Base/Audio/Mixer/Decks/LoopRecorder.h"
#include "Base/Audio/Mixer/Decks/SamplePlayer.h"
#include "Base/Audio/Mixer/EngineControlIds.h"
#include "Base/Audio/Mixer/MixerControlIds.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "libs/gp/DebugOutput.h"
#include "tests/Base/Audio/Mixer/MixerDeckTestParts.h"

namespace LoopRecorderTest {

using namespace MixerDeckTest;

constexpr uint32_t kRate = 44100;
constexpr uint32_t kBlock = 128;

// The mixer deck's parts with the program's recorder.
struct RecorderParts : TestParts {
    std::shared_ptr<LoopRecorderInterface> createLoopRecorder() const override
    {
        loop = std::make_shared<LoopRecorder>();
        return loop;
    }
    mutable std::shared_ptr<LoopRecorder> loop;
};

// The debug output of one test, from any thread.
class TraceCapture {
public:
    TraceCapture()
    {
        Hcy::GP::setDebugOutputSink([this](std::string_view line) {
            std::lock_guard<std::mutex> hold(m_lock);
            m_text += line;
        });
    }
    ~TraceCapture() { Hcy::GP::setDebugOutputSink({}); }
    std::string text()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_text;
    }
    void clear()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_text.clear();
    }
    bool contains(const std::string& part) { return text().find(part) != std::string::npos; }
    size_t count(const std::string& part)
    {
        const std::string t = text();
        size_t n = 0;
        for (size_t at = t.find(part); at != std::string::npos; at = t.find(part, at + 1)) ++n;
        return n;
    }

private:
    std::mutex m_lock;
    std::string m_text;
};

struct RecorderRig {
    explicit RecorderRig(float bpm = 120.0f) : engine(std::make_unique<MixerDeck>(parts)), tempo(bpm)
    {
        engine.settings = &audioSettings;
        ControlManager& c = *engine.getControls();
        registerOtherOwnersControls(c);
        // The recorder's controls the application registers, with the mixer
        // deck's handlers.
        using namespace MixerControl;
        const int G = ControlManager::kUIList;
        auto add = [&](const char16_t* name, int32_t id, int32_t kind, ControlValue lo, ControlValue hi, ControlValue def) {
            if (Control* control = c.addControl(G, name, id, 1, kind, lo, hi, def)) control->setCallback(deck().tableHandler(id));
        };
        add(u"Loop Recorder Play/Pause", kLoopRecorderPlayPause, 2, I(0), I(1), I(0));
        add(u"Loop Recorder Del", kLoopRecorderDel, 1, I(0), I(1), I(0));
        add(u"Loop Recorder Size", kLoopRecorderSize, 6, I(0), I(3), I(0));
        add(u"Source Select", kSourceSelect, 6, I(0), I(3), I(0));
        add(u"Loop Recorder Dry/Wet", kLoopRecorderDryWet, 4, F(0.0f), F(1.0f), F(1.0f));
        add(u"Loop Recorder Undo/Redo", kLoopRecorderUndoRedo, 1, I(0), I(1), I(0));
        c.control(EngineControl::kLoopRecorderRecord)->setCallback(deck().tableHandler(EngineControl::kLoopRecorderRecord));
        c.prepareUpdateLists();
        deck().init();
        audio = std::make_unique<SorvaneAudio>(&engine, std::make_unique<HostTest::NullHostInterface>(
                                                            &engine, HostTest::pumpedDevice(kBlock)));
        engine.audio = audio.get();
        audio->sampleRateChanged(kRate);
        // The GUI list once, so that every control's default has been seen,
        // and a block, so that the recorder knows the master tempo.
        guiTick();
        block();
    }
    ~RecorderRig()
    {
        deck().shutdown();
        // The recorder's player holds values of the engine's controls: it
        // goes before them.
        parts.loop.reset();
        engine.audio = nullptr;
        audio.reset();
    }
    static ControlValue I(int32_t v) { return ControlValue::fromInt(v); }
    static ControlValue F(float v) { return ControlValue::fromFloat(v); }

    MixerDeck& deck() { return engine.deck(); }
    LoopRecorder& rec() { return *parts.loop; }
    Control& control(int32_t id) { return *engine.getControls()->control(id); }
    int32_t intOf(int32_t id) { return control(id).currentValue(0).toInt(); }

    double framesPerBeat() const { return 60.0 / double(tempo) * double(kRate); }
    // The clock's phase at frame f: beats past the last beat, in -0.5..0.5.
    double phaseAt(uint64_t f) const
    {
        const double beats = double(f) / framesPerBeat();
        double phase = beats - std::floor(beats);
        if (phase >= 0.5) phase -= 1.0;
        return phase;
    }
    // A click of `clickLevel` on each beat's first frame, over a constant
    // `dc` (the "Ext" input carries extLevel x that).
    float inputAt(uint64_t f) const
    {
        const double fpb = framesPerBeat();
        const double k = std::ceil(double(f) / fpb);
        const bool click = uint64_t(std::floor(k * fpb)) == f;
        return dc.load() + (click ? clickLevel.load() : 0.0f);
    }

    // One engine block.
    void block()
    {
        AudioWavePair& aux = in(MixerDeck::kAuxInput);
        AudioWavePair& ext = in(MixerDeck::kSendReturnInput);
        const float extScale = extLevel.load();
        for (uint32_t i = 0; i < kBlock && i < aux.frames(); ++i) {
            const float v = inputAt(frame + i);
            aux.left()[i] = v;
            aux.right()[i] = -v;
            ext.left()[i] = extScale * v;
            ext.right()[i] = -extScale * v;
        }
        engine.getControls()->updateControls(ControlManager::kAudioList);
        // As the engine's block step leaves them.
        control(EngineControl::kMasterTempo).setValue(0, F(tempo), true);
        control(EngineControl::kMasterClockPhase).setValue(0, F(fixedPhase ? *fixedPhase : float(phaseAt(frame))), true);
        deck().updateTransports();
        deck().processBlock();
        frame += kBlock;
    }
    void blocks(int n)
    {
        for (int i = 0; i < n; ++i) block();
    }
    // Blocks until the frame count reaches f (the block holding f included).
    void runTo(uint64_t f)
    {
        while (frame <= f) block();
    }
    void guiTick() { engine.getControls()->updateControls(ControlManager::kUIList); }
    // A control of the GUI list set and its handler run.
    void change(int32_t id, const ControlValue& v)
    {
        control(id).setValue(0, v, true);
        guiTick();
    }
    AudioWavePair& in(int32_t k) { return audio->inputBuffer(uint32_t(k)); }
    AudioWavePair& out(int32_t k) { return audio->outputBuffer(uint32_t(k)); }
    void applySettings(float latencyMs, float decayPercent)
    {
        initSettingsRegistry();
        SettingsStore store;
        store.setValue(LoopRecorder::kLatencyKey, SettingValue(latencyMs), true);
        store.setValue(LoopRecorder::kOverdubDecayKey, SettingValue(decayPercent), true);
        rec().readSettings(store);
    }

    RecorderParts parts;
    AudioSettings audioSettings;
    DeckEngine engine;
    std::unique_ptr<SorvaneAudio> audio;
    float tempo;
    // A phase that stays (the clock stands), else the beat counter's.
    std::optional<float> fixedPhase;
    uint64_t frame = 0;
    std::atomic<float> dc{0.0f};
    std::atomic<float> clickLevel{0.5f};
    std::atomic<float> extLevel{0.25f};
};

} // namespace LoopRecorderTest
