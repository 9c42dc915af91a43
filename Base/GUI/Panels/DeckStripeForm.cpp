/*
 * Shows a deck's track as an overview stripe and wires the few buttons that its variant has. The
 * settings decide whether the stripe view is on, and each update sets the display length from that
 * flag before the base does its part. With the view on, the length comes from the timecode spans
 * that the engine reports for the deck's assigned pair.
 */
#include "Base/GUI/Panels/DeckStripeForm.h"

#include "Base/Controls/Control.h"
#include "Base/Controls/ControlAccessorGUI.h"
#include "Base/GUI/Panels/PanelEngine.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsStore.h"
#include "libs/uia/Timer.h"

DeckStripeForm::DeckStripeForm(PanelEngine* engine, std::shared_ptr<TrackPlayer> player, int32_t variant, int32_t deck)
    : DeckWaveDisplayBase(engine, std::move(player), KindStripe, variant, 0, deck)
{
    const int32_t resource = resourceFor(variant);
    if (loadPanel(resource, deck)) {
        setFormId(resource + deck);
        // If widget 9 is missing or of another type the cast gives null, which applyDisplayLength
        // checks for on each call.
        attachWaveform(dynamic_cast<WaveformControl*>(widget(kStripeWidget)));
        if (variant == 0) {
            click(302, kDeckPlayControl, InteractionToggle, deck);
            shows(302, kDeckPlayControl, deck);
        } else {
            click(3, kKeyLockControl, InteractionToggle, deck);
            shows(3, kKeyLockControl, deck);
            ::Control* keyOn = engineControl(kKeyOnControl);
            if (Hcy::TKL::Control* button = widget(3); button && hasCell(keyOn, deck))
                gui().addAccessor(keyOn, GuiSwitchRight, InteractionToggle, deck, button);
            click(1, kJumpToStartControl, InteractionTrigger, deck);
            shows(1, kJumpToStartControl, deck);
        }
    }
    finishConstruction();
}

// Length 0 stands for the whole track. In stripe view, an early return leaves the last length in
// place, for example when the assigned pair is negative or the engine has no spans for it.
void DeckStripeForm::applyDisplayLength()
{
    WaveformControl* stripe = waveform();
    if (!stripe) return;
    if (!m_stripeView) {
        stripe->setDisplayLength(0.0f);
        return;
    }
    ::Control* assign = engineControl(kAssignDeckToScratchControl);
    if (!hasCell(assign, deck())) return;
    const int32_t pair = assign->currentValue(deck()).toInt();
    double after = 0.0, before = 0.0;
    if (pair < 0 || !engine() || !engine()->panelTimecodeSpans(pair, after, before)) return;
    // Spans of 300 after the mark and 20 before it give a length of 280.
    stripe->setDisplayLength(float(after - before));
}

void DeckStripeForm::readSettings(SettingsStore& store)
{
    DeckWaveDisplayBase::readSettings(store);
    SettingValue value;
    // The flag is worked out afresh on each read: a missing key, a value that is not an integer or
    // any integer but 1 turns the view off. The update that follows applies the change at once.
    m_stripeView = store.getValue(kStripeViewKey, value) && value.type() == SettingValue::TypeInt &&
                   value.intValue() == 1;
    update();
}

void DeckStripeForm::update()
{
    applyDisplayLength();
    DeckWaveDisplayBase::update();
}

bool DeckStripeForm::handleEvent(int32_t type, void* event) { return handleDeckFormEvent(type, event); }
