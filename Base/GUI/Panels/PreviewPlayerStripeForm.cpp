/*
 * Attaches its form's single stripe to the wave display and splits events in two: drags and drops
 * take the plain panel handling, the rest the deck's.
 */
#include "Base/GUI/Panels/PreviewPlayerStripeForm.h"

#include "libs/uia/DragDrop.h"

PreviewPlayerStripeForm::PreviewPlayerStripeForm(PanelEngine* engine, std::shared_ptr<TrackPlayer> player,
                                                 int32_t variant)
    : DeckWaveDisplayBase(engine, std::move(player), KindStripe, variant, 1, kPreviewDeck)
{
    // If the load fails nothing is attached, yet construction is still finished.
    if (loadPanel(kResource, 0)) attachWaveform(dynamic_cast<WaveformControl*>(widget(kStripeWidget)));
    setWarningEnabled(false);
    finishConstruction();
}

bool PreviewPlayerStripeForm::handleEvent(int32_t type, void* event)
{
    if (type == Hcy::UIA::EventDragOver || type == Hcy::UIA::EventDrop) return PanelFormBase::handleEvent(type, event);
    return handleDeckFormEvent(type, event);
}
