/*
 * Turns jog movement into scratch or tempo bend values, once per audio block after the channel has
 * done its own work. The step adds the jog turn to the external scratch, lets updateScratchState
 * choose between scratching and bending, writes the result and clears both inputs. Its control
 * values are cached at registration. The bend sensitivity is shared by all layers and fed by one
 * settings listener, which the layer that registered it also removes.
 */
#include "Base/Audio/Mixer/Decks/UnifiedMacroLayer.h"

#include <algorithm>
#include <cmath>

#include "Base/Controls/MappedControlIds.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Utils/CallbackSink.h"

using namespace MappedCommand;

namespace {

ControlValue I(int32_t v) { return ControlValue::fromInt(v); }
ControlValue F(float v) { return ControlValue::fromFloat(v); }

// The one listener is registered by the first layer that gets a format.
std::atomic<bool> s_listenerRegistered{false};

} // namespace

// ---- the settings listener ----------------------------------------------------------

UnifiedMacroLayerScratchHandler::SinkInterface& UnifiedMacroLayerScratchHandler::sink()
{
    // Built on first use and independent of any layer, so the sensitivity last read outlives a
    // layer's shutdown.
    static SinkInterface listener;
    return listener;
}

void UnifiedMacroLayerScratchHandler::SinkInterface::readSettings(SettingsStore& store)
{
    SettingValue value;
    // A missing key keeps the sensitivity in force instead of going back to 1.0.
    if (!store.tryGetValue(kSensitivityKey, value)) return;
    // The percentage may be stored as an integer or a float; 50 in either form gives a sensitivity
    // of 0.5.
    const float percent = value.type() == SettingValue::TypeInt ? float(value.intValue()) : value.floatValue();
    if (!std::isfinite(percent)) return;
    setBendSensitivity(percent * 0.01f);
}

// ---- the jog step -------------------------------------------------------------------

const std::array<int32_t, UnifiedMacroLayerScratchHandler::kValues> UnifiedMacroLayerScratchHandler::kValueIds = {
    kDeckJogTurn, kDeckScratchExternal, kDeckJogTouch, kDeckStartStop,
    kDeckTempo,   kDeckScratch,         kDeckTempoBend, kDeckScratchOn};

void UnifiedMacroLayerScratchHandler::findValues()
{
    for (size_t i = 0; i < kValues; ++i) m_values[i] = m_controls.findValue(kValueIds[i]);
}

MappedControlValue* UnifiedMacroLayerScratchHandler::valueOf(int32_t id) const
{
    // A slot is null before findValues has run or when the control was not found then; the lookup
    // by id covers both cases.
    for (size_t i = 0; i < kValues; ++i)
        if (kValueIds[i] == id) return m_values[i] ? m_values[i] : m_controls.findValue(id);
    return m_controls.findValue(id);
}

float UnifiedMacroLayerScratchHandler::readFloat(int32_t id) const
{
    const MappedControlValue* v = valueOf(id);
    const float x = v ? float(v->currentValue().toDouble()) : 0.0f;
    // A broken controller value moves nothing.
    return std::isfinite(x) ? x : 0.0f;
}

bool UnifiedMacroLayerScratchHandler::readBool(int32_t id) const
{
    const MappedControlValue* v = valueOf(id);
    return v && v->currentValue().toBool();
}

void UnifiedMacroLayerScratchHandler::write(int32_t id, const ControlValue& value)
{
    // As a write by id: nothing without a manager.
    if (!m_controls.manager()) return;
    if (MappedControlValue* v = valueOf(id)) v->setValue(value, true, true);
}

float UnifiedMacroLayerScratchHandler::jogBend(float x)
{
    // At sensitivity 1, x = 2 bends by 0.104, while x = -10 gives 0.52, which is cut to 0.42 and
    // returned as -0.42.
    const float r = std::fabs(x) * kBendScale * sink().bendSensitivity();
    // std::min would hand a NaN through, since its comparison is false. An infinite x at
    // sensitivity 0 produces one.
    if (std::isnan(r)) return 0.0f;
    return std::copysign(std::min(r, kMaximumBend), x);
}

bool UnifiedMacroLayerScratchHandler::stillScratching(float x) const
{
    if (x < 0.0f) return true;
    // With the deck running at tempo 1.0, x = 1.2 keeps the scratch and x = 0.8 ends it. On a
    // stopped deck any forward turn keeps it and x = 0 ends it.
    const float threshold = readBool(kDeckStartStop) ? readFloat(kDeckTempo) : 0.0f;
    return x > threshold;
}

void UnifiedMacroLayerScratchHandler::updateScratchState(float x, bool noExternal)
{
    const bool touched = readBool(kDeckJogTouch);
    const bool running = readBool(kDeckStartStop);
    bool next;
    if (touched) {
        // Touching takes over a scratch that a turn began: after the release stillScratching alone
        // decides, even if the deck is running.
        m_armedByTurn = false;
        next = true;
    } else if (!m_scratching) {
        // On a running deck an untouched turn starts no scratch, which leaves it to the bend in
        // step.
        next = noExternal && !running && x != 0.0f;
        m_armedByTurn = next;
    } else {
        next = stillScratching(x);
        if (m_armedByTurn && running) next = false;
    }
    // The switch is written on a change only, so a jog held over many blocks causes one write.
    if (next == m_scratching) return;
    m_scratching = next;
    write(kDeckScratchOn, I(next ? 1 : 0));
    if (!next) m_armedByTurn = false;
}

// Audio thread: no allocation, no lock.
void UnifiedMacroLayerScratchHandler::step()
{
    const float turn = readFloat(kDeckJogTurn);
    const float external = readFloat(kDeckScratchExternal);
    // Tested on the external input alone: external 0.5 and turn -0.5 add up to 0, yet the source
    // is active.
    const bool noExternal = external == 0.0f;
    const float x = external + turn;
    updateScratchState(x, noExternal);
    if (m_scratching) {
        // Written in each scratching block, 0 included, so a touched jog that stops moving reports
        // 0 and not its last speed.
        write(kDeckScratch, F(x));
    } else if (noExternal) {
        // A jog at rest bends by 0: the bend in progress ends with one write.
        const float bend = x != 0.0f ? jogBend(x) : 0.0f;
        // At sensitivity 1, turns of 1, 0 and 0 in three blocks write 0.052, then 0, then nothing.
        if (bend != 0.0f || m_bending) {
            write(kDeckTempoBend, F(bend));
            m_bending = bend != 0.0f;
        }
    }
    // Reached on every path, so input that led to neither a scratch nor a bend is not added to
    // later movement.
    write(kDeckJogTurn, F(0.0f));
    write(kDeckScratchExternal, F(0.0f));
}

// ---- the layer ----------------------------------------------------------------------

UnifiedMacroLayer::UnifiedMacroLayer(const Hcy::GP::String& name, const TrackDeck::PlayerFactory& makePlayer,
                                     CallbackSink* appSinks)
    : MixerDeckChannel(name, nullptr, true, makePlayer), m_scratchHandler(*this), m_appSinks(appSinks)
{
}

// Within the destructor this call runs this class's own shutdown. Its listener part does nothing
// if an earlier shutdown already removed the listener.
UnifiedMacroLayer::~UnifiedMacroLayer() { shutdown(); }

// A value of 0.1 with factor 1 becomes 1.923077 jog units, which jogBend turns back into a bend of
// about 0.1 at sensitivity 1.
float UnifiedMacroLayer::scaleJogTicks(float value, float factor) { return value * factor * 19.23077f; }

void UnifiedMacroLayer::setFormat(uint32_t blockSize, uint32_t sampleRate)
{
    MixerDeckChannel::setFormat(blockSize, sampleRate);
    if (!m_appSinks || m_scratchHandler.sinkRegistered()) return;
    bool expected = false;
    // The exchange lets one layer win. The others keep their own flag false, so their shutdown
    // leaves the listener in place.
    if (!s_listenerRegistered.compare_exchange_strong(expected, true)) return;
    m_appSinks->addSink(static_cast<IAppBaseSink*>(&UnifiedMacroLayerScratchHandler::sink()));
    m_scratchHandler.setSinkRegistered(true);
}

void UnifiedMacroLayer::shutdown()
{
    MixerDeckChannel::shutdown();
    if (!m_scratchHandler.sinkRegistered()) return;
    m_appSinks->removeSink(static_cast<IAppBaseSink*>(&UnifiedMacroLayerScratchHandler::sink()));
    m_scratchHandler.setSinkRegistered(false);
    // Released after the removal, so another layer's next setFormat can register the listener
    // again without finding it still in the list.
    s_listenerRegistered.store(false);
}

// Render pass: no allocation, no lock.
void UnifiedMacroLayer::processBlock()
{
    MixerDeckChannel::processBlock();
    m_scratchHandler.step();
}

bool UnifiedMacroLayer::registerControls(ControlManager* controls)
{
    if (!MixerDeckChannel::registerControls(controls)) return false;
    const auto pass = [this](MappedControlValue& v) { passOn(v); };
    connect(kDeckScratchExternal, pass, 0);
    connect(kDeckJogTouch, pass, 0);
    connect(kDeckJogTurn, 0);
    // Must follow the base registration and the connects above: a control that does not exist yet
    // would be cached as null and looked up by id on each use.
    m_scratchHandler.findValues();
    return true;
}
