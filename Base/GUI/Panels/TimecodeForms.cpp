/*
 * Shows a deck's timecode input on two panels, one with a scope, level meter and status line, the
 * other with a turning platter. On a timer event a visible form looks up the input pair assigned
 * to its deck, asks the engine for that pair's data and writes it to the widgets its panel has.
 * The scope form also copies fresh samples into rings of its own, and remembers the last pair and
 * write index from tick to tick so that it copies only what is new. Buttons and lamps are bound
 * once, in the constructors.
 */
#include "Base/GUI/Panels/TimecodeForms.h"

#include "Base/Controls/Control.h"
#include "Base/GUI/Controls/RotatableLabelControl.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/LevelMeterClipControl.h"
#include "libs/tkl/ScopeXYControl.h"
#include "libs/uia/Timer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

using namespace TimecodeControl;

ControlValue I(int32_t v) { return ControlValue::fromInt(v); }

// Gives -1 when the control is missing or has no cell for the deck; the update methods treat any
// negative pair as not connected.
int32_t inputPair(::Control* assign, int32_t deck)
{
    return assign && hasCell(assign, deck) ? assign->currentValue(deck).toInt() : -1;
}

void setLabel(Hcy::TKL::Control* w, const Hcy::GP::String& text)
{
    auto* label = dynamic_cast<Hcy::TKL::LabelControl*>(w);
    // Runs on each tick, so the text is set only when it differs. A null widget makes the cast
    // yield null and is skipped, which lets callers pass a status widget the panel lacks.
    if (label && label->textPanel().text() != text) label->setTextString(text);
}

} // namespace

// ---- scope --------------------------------------------------------------------

const DeckScratchScopeForm::Keys& DeckScratchScopeForm::keysFor(int32_t variant)
{
    // Filled by position, the resource first; -1 marks a widget the panel does not have. Variants
    // 1 and 3 take the small set, and any number outside 1 to 3 falls back to resource 700.
    static const Keys full[2] = {{700, 2, 7, 302, 1, 5, 4, -1, 3, 8, 6}, {7620, 2, 7, 302, 1, 5, 4, -1, 3, 8, 6}};
    static const Keys small[2] = {{790, -1, 7, -1, -1, -1, -1, 4, -1, -1, -1},
                                  {795, -1, 7, -1, -1, -1, -1, 4, -1, -1, -1}};
    switch (variant) {
    case 1: return small[0];
    case 2: return full[1];
    case 3: return small[1];
    default: return full[0];
    }
}

DeckScratchScopeForm::DeckScratchScopeForm(PanelEngine* engine, int32_t deck, int32_t variant)
    : PanelFormBase(engine), m_deck(deck), m_keys(keysFor(variant))
{
    // When the panel does not load, the bindings are skipped but finishConstruction still runs.
    if (loadPanel(m_keys.resource, deck)) {
        auto has = [&](int32_t key) { return key >= 0 && widget(key); };
        if (has(m_keys.scope))
            if (auto* scope = dynamic_cast<Hcy::TKL::ScopeXYControl*>(widget(m_keys.scope))) {
                // The rings are allocated only when the scope widget exists, so feedScope also
                // takes empty rings to mean there is nothing to feed.
                scope->setScale(kScopeScale, kScopeScale);
                // Made once: the ticks only copy into them.
                m_rings.assign(size_t(3 * 2 * kRingSize), int8_t(0));
            }
        if (has(m_keys.levelMeter))
            if (auto* meter = dynamic_cast<Hcy::TKL::LevelMeterClipControl*>(widget(m_keys.levelMeter))) {
                meter->setVertical(true);
                meter->invalidate(0);
                meter->setMaxLevel(1.0f);
            }
        if (has(m_keys.calibrate)) {
            click(m_keys.calibrate, kCalibrate, InteractionTrigger, deck);
            shows(m_keys.calibrate, kCalibrate, deck);
        }
        if (has(m_keys.minimizeButton)) clickSets(m_keys.minimizeButton, kPlatterScopeStyle, I(1), deck);
        if (has(m_keys.platterButton)) clickSets(m_keys.platterButton, kPlatterScopeStyle, I(3), deck);
        if (has(m_keys.scopeButton)) clickSets(m_keys.scopeButton, kPlatterScopeStyle, I(2), deck);
        if (has(m_keys.hum)) shows(m_keys.hum, kHumWarning, deck);
        for (auto [key, id] : {std::pair{m_keys.inputLeft, kInputLevelLeft}, std::pair{m_keys.inputRight, kInputLevelRight}}) {
            if (!has(key)) continue;
            if (auto* meter = dynamic_cast<Hcy::TKL::LevelMeterClipControl*>(widget(key))) {
                meter->setVertical(true);
                meter->invalidate(0);
            }
            shows(key, id, deck);
        }
    }
    finishConstruction();
}

Hcy::GP::String DeckScratchScopeForm::statusText(int32_t pair)
{
    if (!engine() || !engine()->panelTimecodeInUse()) return u"Scratch\ndisabled";
    PanelEngine::TimecodeReading reading;
    if (!engine()->panelTimecodeReading(pair, false, reading)) return u"Scratch\ndisabled";
    return reading.status;
}

void DeckScratchScopeForm::feedScope(Hcy::TKL::Control* widget, const PanelEngine::TimecodeScopeView& view)
{
    auto* scope = dynamic_cast<Hcy::TKL::ScopeXYControl*>(widget);
    if (!scope || m_rings.empty()) return;
    Hcy::TKL::ScopeSourceSet set;
    const uint32_t size = std::min<uint32_t>(view.ringSize, kRingSize);
    // The index masks below need a power of two: 8 & 7 is 0 and passes, 6 & 5 is 4 and is refused.
    // This exit leaves m_lastWrite as it was.
    if (size == 0 || (size & (size - 1)) != 0) {
        // A ring the scope cannot index: nothing known, nothing drawn.
        scope->setSources(set, scope->writeIndex());
        return;
    }
    const uint32_t write = view.writeIndex & (size - 1);
    // What the input wrote since the previous tick (all of it after a gap
    // longer than a ring: the ring holds no more).
    const uint32_t from = m_lastWrite & (size - 1);
    // The mask handles the wrap: with size 8, from 6 and write 2 it gives 4, and the loop copies
    // slots 6, 7, 0 and 1.
    const uint32_t count = (write - from) & (size - 1);
    for (size_t s = 0; s < view.sources.size(); ++s) {
        const auto& source = view.sources[s];
        if (!source.x || !source.y) continue;
        // Each source owns two neighbouring stretches of kRingSize, x then y, so source 1 uses
        // stretches 2 and 3. The rings are sized for three sources.
        int8_t* x = m_rings.data() + (s * 2) * kRingSize;
        int8_t* y = m_rings.data() + (s * 2 + 1) * kRingSize;
        for (uint32_t i = 0, at = from; i < count; ++i, at = (at + 1) & (size - 1)) {
            // Relaxed loads read each sample whole but promise no order between x, y and the write
            // index.
            x[at] = source.x[at].load(std::memory_order_relaxed);
            y[at] = source.y[at].load(std::memory_order_relaxed);
        }
        set.sources[s].enabled = 1;
        set.sources[s].highlighted = source.highlighted ? 1 : 0;
        set.sources[s].xSamples = x;
        set.sources[s].ySamples = y;
    }
    m_lastWrite = write;
    // The scope receives pointers into m_rings, not the engine's buffers, so the rings must keep
    // their size and place while it uses them.
    scope->setSources(set, write);
}

void DeckScratchScopeForm::update()
{
    const int32_t pair = inputPair(engineControl(kAssignDeckToScratchControl), m_deck);
    auto* meter = m_keys.levelMeter >= 0 ? dynamic_cast<Hcy::TKL::LevelMeterClipControl*>(widget(m_keys.levelMeter))
                                         : nullptr;
    Hcy::TKL::Control* status = m_keys.status >= 0 ? widget(m_keys.status) : nullptr;
    Hcy::TKL::Control* scope = m_keys.scope >= 0 ? widget(m_keys.scope) : nullptr;
    if (pair < 0 || !engine()) {
        if (meter) meter->setLevel(0.0f);
        setLabel(status, u"Not connected");
        // Forgetting the pair makes a reconnect count as a new input, even when the same pair
        // comes back, so copying restarts at its current write index.
        m_lastPair = -1;
        return;
    }
    if (pair != m_lastPair) {
        // Another input: start at its current write index.
        PanelEngine::TimecodeScopeView view;
        m_lastWrite = engine()->panelTimecodeScope(pair, view) ? view.writeIndex : 0;
        m_lastPair = pair;
    }
    if (scope) {
        PanelEngine::TimecodeScopeView view;
        if (engine()->panelTimecodeScope(pair, view)) feedScope(scope, view);
        else feedScope(scope, PanelEngine::TimecodeScopeView{});
    }
    if (meter) {
        PanelEngine::TimecodeReading reading;
        const bool known = engine()->panelTimecodeReading(pair, true, reading);
        // The finite test comes first because clamp would let a NaN through. An unknown or
        // non-finite level shows as 0, and 1.7 shows as 1.
        const float level = known && std::isfinite(reading.level) ? std::clamp(reading.level, 0.0f, 1.0f) : 0.0f;
        meter->setLevel(level);
    }
    if (status) setLabel(status, statusText(pair));
}

bool DeckScratchScopeForm::handleEvent(int32_t type, void* event)
{
    // A hidden form skips the work and picks up at its next visible tick; the event reaches the
    // base class either way.
    if (type == Hcy::UIA::EventTimer && isVisible()) update();
    return PanelFormBase::handleEvent(type, event);
}

// ---- platter ------------------------------------------------------------------

double DeckScratchRotaryGfxForm::platterAngle(double positionMs, double periodMs)
{
    // Written as a negated comparison so that a NaN period is caught along with zero and negative
    // ones.
    if (!(periodMs > 0.0) || !std::isfinite(periodMs) || !std::isfinite(positionMs)) return 0.0;
    const double turns = positionMs / periodMs;
    // Floor, unlike truncation, keeps the fraction from going negative: position -450 with period
    // 1800 is -0.25 turns, floor -1, fraction 0.75, so the angle is 1.5 pi.
    const double fraction = turns - std::floor(turns);
    return 2.0 * std::numbers::pi * fraction;
}

DeckScratchRotaryGfxForm::DeckScratchRotaryGfxForm(PanelEngine* engine, int32_t deck, int32_t variant)
    : PanelFormBase(engine), m_deck(deck)
{
    if (loadPanel(resourceFor(variant), deck)) clickSets(kSwitchWidget, kPlatterScopeStyle, I(3), deck);
    finishConstruction();
}

void DeckScratchRotaryGfxForm::update()
{
    const int32_t pair = inputPair(engineControl(kAssignDeckToScratchControl), m_deck);
    Hcy::TKL::Control* status = widget(kStatusWidget);
    PanelEngine::TimecodeReading reading;
    // Without a reading only the label changes; the platter keeps its last angle.
    if (pair < 0 || !engine() || !engine()->panelTimecodeReading(pair, true, reading)) {
        setLabel(status, u"Not connected");
        return;
    }
    // The angle comes from the absolute position rather than from steps added up, so skipped ticks
    // cause no drift. The period must match the record speed, or the platter would turn at the
    // wrong rate.
    const double period = reading.fortyFive ? kPeriod45Ms : kPeriod33Ms;
    if (auto* platter = dynamic_cast<RotatableLabelControl*>(widget(kPlatterWidget)))
        platter->setAngle(float(platterAngle(reading.positionMs, period)));
    setLabel(status, reading.status);
}

bool DeckScratchRotaryGfxForm::handleEvent(int32_t type, void* event)
{
    if (type == Hcy::UIA::EventTimer && isVisible()) update();
    return PanelFormBase::handleEvent(type, event);
}
