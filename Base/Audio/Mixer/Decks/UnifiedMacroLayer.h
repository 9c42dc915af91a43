#pragma once
// The kind of mixer channel the mixer deck builds for its four deck
// positions: a channel with all its decks that adds the jog wheel. Touching
// and turning a jog becomes scratching or a tempo bend of the active deck:
//
// - touched, or turned on a stopped deck without an external scratch
//   source: the deck scratches ("Scratch (internal)" follows the jog);
// - released: scratching goes on while the jog still turns faster than the
//   deck plays (backwards always counts as faster); a scratch a turn
//   started ends as soon as the deck runs;
// - otherwise a turn of the jog bends the tempo by |x| x 0.052 x the bend
//   sensitivity ("Transport.PitchBend.Sens" in percent), at most 0.42 either
//   way; the end of a bend is one write of 0. An external scratch source
//   ("Scratch") never bends.
//
// Jog movement is consumed by the block that sees it.
//
// Threads: construction and registration on the GUI thread; setFormat and
// shutdown while blocks are suspended; the jog step on the audio thread (no
// allocation, no lock); the settings listener on the thread that applies
// settings (it writes one atomic float).

#include <array>
#include <atomic>
#include <cstdint>

#include "Base/Audio/Mixer/Decks/MixerDeckChannel.h"
#include "Base/Settings/IAppBaseSink.h"

class CallbackSink;

class UnifiedMacroLayerScratchHandler {
public:
    // The bend of one jog unit at full sensitivity, and the largest bend.
    static constexpr float kBendScale = 0.052f;
    static constexpr float kMaximumBend = 0.42f;

    // The process-wide listener of "Transport.PitchBend.Sens".
    class SinkInterface : public IAppBaseSink {
    public:
        static constexpr const char* kSensitivityKey = "Transport.PitchBend.Sens";
        // The settings thread: the key's value (percent) x 0.01 when the
        // settings hold a valid, finite one.
        void readSettings(SettingsStore& store) override;
        // Read on the audio thread, written by the settings thread.
        float bendSensitivity() const { return m_bendSensitivity.load(std::memory_order_relaxed); }
        void setBendSensitivity(float sensitivity) { m_bendSensitivity.store(sensitivity, std::memory_order_relaxed); }

    private:
        std::atomic<float> m_bendSensitivity{1.0f};
    };
    static SinkInterface& sink();

    explicit UnifiedMacroLayerScratchHandler(Controllable& controls) : m_controls(controls) {}

    // Audio thread, after the channel's block.
    void step();
    void updateScratchState(float x, bool noExternal);
    bool stillScratching(float x) const;
    // x x 0.052 x the sensitivity, limited to +-0.42.
    static float jogBend(float x);

    bool isScratching() const { return m_scratching; }
    bool isBending() const { return m_bending; }
    bool isArmedByTurn() const { return m_armedByTurn; }
    bool sinkRegistered() const { return m_sinkRegistered; }
    void setSinkRegistered(bool on) { m_sinkRegistered = on; }
    // Once the layer's controls are registered: finds the values the step
    // reads and writes, which it then takes without a lookup by id (eight
    // lookups a block cost more than the step of a jog at rest).
    void findValues();

private:
    // The values the step uses, in the order of kValueIds.
    static constexpr size_t kValues = 8;
    static const std::array<int32_t, kValues> kValueIds;

    // The value found for id by findValues, else looked up now.
    MappedControlValue* valueOf(int32_t id) const;
    float readFloat(int32_t id) const;
    bool readBool(int32_t id) const;
    void write(int32_t id, const ControlValue& value);

    Controllable& m_controls; // not owned
    std::array<MappedControlValue*, kValues> m_values{};
    bool m_sinkRegistered = false;
    bool m_scratching = false;
    bool m_bending = false;
    bool m_armedByTurn = false;
};

class UnifiedMacroLayer : public MixerDeckChannel {
public:
    // A channel with every deck and no parent controls; `appSinks` is the
    // application's list of settings listeners (null: none, the bend
    // sensitivity stays at what it was).
    explicit UnifiedMacroLayer(const Hcy::GP::String& name, const TrackDeck::PlayerFactory& makePlayer = {},
                               CallbackSink* appSinks = nullptr);
    ~UnifiedMacroLayer() override;

    // Controller drivers express their own jog movement in "Jog Turn"
    // units: value x factor x 19.23077 (the reciprocal of the bend scale).
    static float scaleJogTicks(float value, float factor);

    // The channel's format, then the settings listener is registered, once
    // per process.
    void setFormat(uint32_t blockSize, uint32_t sampleRate) override;
    // Removes the settings listener when this layer registered it.
    void shutdown() override;
    // The channel's block, then the jog step.
    void processBlock() override;
    // The channel's registration, then "Scratch" and "Jog Touch" (passed on
    // to the active deck) and "Jog Turn" (a value).
    bool registerControls(ControlManager* controls) override;

    UnifiedMacroLayerScratchHandler& scratchHandler() { return m_scratchHandler; }

private:
    UnifiedMacroLayerScratchHandler m_scratchHandler;
    CallbackSink* m_appSinks; // not owned
};
