/*
 * Keeps a deck's waveform in step with its zoom and snap controls, and turns mouse input into jog
 * touch, play and scratch values. Zoom input goes into the zoom control first; the waveform is
 * rescaled when onControlChanged reports the new value back. A drag travels from onMouseMove
 * through m_scratchFilter to onEngineBlock on another thread, so the constructor registers the
 * engine callback after setting the state it reads, and the destructor removes it before that
 * state goes.
 */
#include "Base/GUI/Panels/DeckWaveDisplayForm.h"

#include "Base/Controls/Control.h"
#include "Base/Controls/ControlAccessorGUI.h"
#include "Base/Controls/ControlManager.h"
#include "Base/GUI/Panels/PanelEngine.h"
#include "Base/Settings/SettingsStore.h"
#include "libs/uia/Events.h"
#include "Base/Audio/Streams/AudioStreamLoader.h"
#include "Base/Audio/Streams/DeckStreamReader.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/uia/MouseEvent.h"

#include <cmath>

DeckWaveDisplayForm::DeckWaveDisplayForm(PanelEngine* engine, std::shared_ptr<TrackPlayer> player,
                                         bool controlsAlwaysShown, int32_t variant, int32_t deck)
    : DeckWaveDisplayBase(engine, std::move(player), KindWaveform, variant, 0, deck),
      m_compact(variant == kCompactVariant),
      m_controlsAlwaysShown(controlsAlwaysShown)
{
    const int32_t resource = m_compact ? kCompactResource : kResource;
    loadPanel(resource, deck);
    setFormId(resource + deck);
    watchControl(kSnapModeWavedisplayControl, 0xffffffffu, -1);
    // The snap mode as it stands, not only its later changes.
    if (::Control* snap = engineControl(kSnapModeWavedisplayControl))
        setHoverMode(snap->currentValue(0).toInt() == 0 ? 2 : 1);
    if (::Control* zoom = engineControl(kDeckZoomControl)) {
        for (int32_t key : {kZoomInKey, kZoomOutKey}) {
            Hcy::TKL::Control* button = widget(key);
            if (!button || uint32_t(deck) >= zoom->channelCount()) continue;
            ControlAccessorGUI* accessor =
                gui().addAccessor(zoom, GuiSwitchLeft, key == kZoomInKey ? InteractionInc : InteractionDec, deck, button);
            // One step of 0.25 multiplies the scale by 20^0.25, about 2.11, so two steps in make
            // it about 4.5 times as large.
            if (accessor) accessor->setStepSize(ControlValue::fromFloat(kZoomStep));
        }
    }
    listenTo(kZoomResetKey);
    if (m_compact)
        for (int32_t key : {kZoomInKey, kZoomResetKey, kZoomOutKey}) unused(key);
    auto* control = dynamic_cast<WaveformControl*>(widget(m_compact ? kCompactWaveformKey : kWaveformKey));
    attachWaveform(control);
    // Called here because a virtual call made while the base class is being constructed can't
    // reach this override. It follows attachWaveform, since it works on waveform() and returns
    // early without one.
    onPlayerAdopted();
    watchControl(kDeckZoomControl, 0xffffffffu, deck);
    if (::Control* zoom = engineControl(kDeckZoomControl); zoom && control && uint32_t(deck) < zoom->channelCount())
        control->setPixelsPerSecond(pixelsPerSecondForZoom(float(zoom->currentValue(deck).toDouble())));
    // Set before the callback is added: from then on the audio thread may call onEngineBlock,
    // which reads both this pointer and the filter.
    m_scratchControl = engineControl(kScratchControl);
    m_scratchFilter.setMode(kScratchFilterMode);
    if (engine) {
        engine->panelAddEngineCallback(this);
        m_callbackAdded = true;
    }
    finishConstruction();
}

DeckWaveDisplayForm::~DeckWaveDisplayForm()
{
    // Once removed, the audio thread no longer calls onEngineBlock.
    if (m_callbackAdded && engine()) engine()->panelRemoveEngineCallback(this);
    leaveEngine();
}

void DeckWaveDisplayForm::onPlayerAdopted()
{
    WaveformControl* control = waveform();
    if (!control) return;
    StreamBuffer* buffer = nullptr;
    if (player() && player()->reader()) buffer = &player()->reader()->loader().buffer(AudioStreamLoader::MainSlot);
    // A player without a reader gives null, which still replaces a buffer the control holds.
    // Comparing first avoids attaching the same stream again.
    if (buffer != control->streamBuffer()) control->attachStream(buffer);
}

float DeckWaveDisplayForm::pixelsPerSecondForZoom(float value)
{
    // Value 0 gives 500 pixels per second, 1 gives 10000, -1 gives 25 and the default -0.75 about
    // 53.
    return std::pow(20.0f, value) * 500.0f;
}

bool DeckWaveDisplayForm::freeMode() const
{
    ::Control* snap = const_cast<DeckWaveDisplayForm*>(this)->engineControl(kSnapModeWavedisplayControl);
    // Without the control this is false, so dragging and the right-button play handling stay off.
    return snap && snap->currentValue(0).toInt() == 0;
}

void DeckWaveDisplayForm::resetZoom()
{
    ::Control* zoom = engineControl(kDeckZoomControl);
    if (zoom && uint32_t(deck()) < zoom->channelCount())
        zoom->setValue(deck(), ControlValue::fromFloat(m_defaultZoom), true);
}

void DeckWaveDisplayForm::readSettings(SettingsStore& store)
{
    DeckWaveDisplayBase::readSettings(store);
    SettingValue value;
    // Set first, so that a missing key, an invalid value, another type or a non-finite float
    // doesn't leave the result of an earlier read in place.
    m_defaultZoom = kDefaultZoom;
    if (store.getValue(kDefaultZoomKey, value) && value.isValid()) {
        if (value.type() == SettingValue::TypeFloat && std::isfinite(value.floatValue()))
            m_defaultZoom = value.floatValue();
        else if (value.type() == SettingValue::TypeInt)
            m_defaultZoom = float(value.intValue());
    }
    resetZoom();
}

void DeckWaveDisplayForm::onControlChanged(::Control& control, int32_t channel, const ControlValue& value)
{
    if (control.id() == kSnapModeWavedisplayControl) {
        setHoverMode(value.toInt() == 0 ? 2 : 1);
    } else if (control.id() == kDeckZoomControl && channel == deck() && waveform()) {
        const float v = float(value.toDouble());
        if (std::isfinite(v)) waveform()->setPixelsPerSecond(pixelsPerSecondForZoom(v));
    }
}

bool DeckWaveDisplayForm::onControlEvent(int32_t widgetKey, int32_t eventType, void* event)
{
    // Events from the reset button end here whatever their type, apart from forwarded ones, which
    // go on to the base. Only a value change resets the zoom.
    if (widgetKey == kZoomResetKey && eventType != WaveformControl::kForwardedEvent) {
        if (eventType == Hcy::TKL::EventValueChanged) resetZoom();
        return true;
    }
    return DeckWaveDisplayBase::onControlEvent(widgetKey, eventType, event);
}

void DeckWaveDisplayForm::update()
{
    DeckWaveDisplayBase::update();
    // Starts out true, so the widgets show until the first leave event; with
    // m_controlsAlwaysShown, handleEvent leaves it true.
    const bool shown = m_mouseOverForm;
    if (m_compact) return;
    for (int32_t key : kHoverWidgetKeys) {
        if (Hcy::TKL::Control* w = widget(key)) {
            if (w->isVisible() != shown) w->setVisible(shown);
            if (w->isEnabled() != shown) w->setEnabled(shown);
        }
    }
}

bool DeckWaveDisplayForm::handleEvent(int32_t type, void* event)
{
    if (!m_controlsAlwaysShown && type == Hcy::UIA::EventMouseEnter) m_mouseOverForm = true;
    if (!m_controlsAlwaysShown && type == Hcy::UIA::EventMouseLeave) m_mouseOverForm = false;
    return handleDeckFormEvent(type, event);
}

void DeckWaveDisplayForm::onMouseButton(const Hcy::UIA::MouseEvent& event)
{
    if (freeMode()) {
        // A double click counts as a press; otherwise the second press of a quick pair would
        // neither start a drag nor pause the deck.
        const bool down = event.action == Hcy::UIA::MouseDown || event.action == Hcy::UIA::MouseDoubleClick;
        if (event.button == Hcy::UIA::MouseLeft) {
            if (down) {
                m_dragging = true;
                setDeckValue(kJogTouchControl, ControlValue::fromInt(1));
                m_lastDragX = event.x;
            } else if (event.action == Hcy::UIA::MouseUp) {
                m_dragging = false;
                setDeckValue(kJogTouchControl, ControlValue::fromInt(0));
            }
        } else if (event.button == Hcy::UIA::MouseRight) {
            if (down) {
                if (deckValue(kDeckPlayControl).toInt() != 0) {
                    setDeckValue(kDeckPlayControl, ControlValue::fromInt(0));
                    // Remembers that this press stopped the deck, so its release doesn't start it
                    // again. A press on a stopped deck clears the flag, and the release then
                    // starts playback.
                    m_rightButtonPaused = true;
                } else {
                    m_rightButtonPaused = false;
                }
            } else if (event.action == Hcy::UIA::MouseUp && !m_rightButtonPaused &&
                       deckValue(kDeckPlayControl).toInt() == 0) {
                setDeckValue(kDeckPlayControl, ControlValue::fromInt(1));
            }
        }
    }
    DeckWaveDisplayBase::onMouseButton(event);
}

void DeckWaveDisplayForm::onMouseMove(const Hcy::UIA::MouseMoveEvent& event)
{
    if (m_dragging && freeMode() && waveform()) {
        // Moving left gives a positive value. From x = 200 to 190 at 0.02 seconds per column, 10 *
        // 0.02 * 0.081 = 0.0162 is pushed. m_lastDragX then moves on, so the next move adds only
        // its own distance.
        m_scratchFilter.push(float((m_lastDragX - event.x) * waveform()->secondsPerColumn() * kScratchFactor));
        m_lastDragX = event.x;
    }
    DeckWaveDisplayBase::onMouseMove(event);
}

void DeckWaveDisplayForm::onMouseLeave()
{
    m_dragging = false;
    DeckWaveDisplayBase::onMouseLeave();
}

void DeckWaveDisplayForm::onEngineBlock(int32_t rate, int32_t frames)
{
    // Pulled on each block, drag or not, so the smoothed movement can run out after the last push.
    // takeRest() is asked only when the pulled value is 0.
    const float value = m_scratchFilter.pull(rate, frames);
    // "Scratch" holds the last speed written: the 0 that ends a movement is
    // written too, or the deck would go on scratching at the tail's speed.
    if ((value != 0.0f || m_scratchFilter.takeRest()) && m_scratchControl &&
        uint32_t(deck()) < m_scratchControl->channelCount())
        m_scratchControl->setValue(deck(), ControlValue::fromFloat(value), true);
}
