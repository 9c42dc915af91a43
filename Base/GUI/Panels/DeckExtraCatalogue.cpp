/*
 * Builds lists of deck panels for one engine. Each create function walks the decks, constructs
 * forms through the make template borrowed from DeckPanelCatalogue, and returns a list that owns
 * them. They share no state, so they can be called alone or in any order, and every call with an
 * engine constructs new forms. List order is construction order, with the deck as the outermost
 * index. classNames is a separate table, not derived from the make calls, so a new form class has
 * to be added in both places.
 */
#include "Base/GUI/Panels/DeckExtraCatalogue.h"

#include "Base/GUI/Panels/DeckPanelCatalogue.h"

#include "Base/GUI/Panels/AdvancedPanels.h"
#include "Base/GUI/Panels/DeckPhaseForm.h"
#include "Base/GUI/Panels/PanelEngine.h"
#include "Base/GUI/Panels/SampleDeckForms.h"
#include "Base/GUI/Panels/TimecodeForms.h"

namespace DeckExtraCatalogue {

using DeckPanelCatalogue::Forms;
using DeckPanelCatalogue::make;

Forms createAdvancedForms(PanelEngine* engine)
{
    Forms out;
    if (!engine) return out;
    for (int32_t d = 0; d < kDeckCount; ++d) {
        make<AdvancedSelectForm>(out, engine, d);
        make<AdvancedCueForm>(out, engine, d);
        make<AdvancedGridForm>(out, engine, d);
        make<AdvancedMoveForm>(out, engine, d);
        make<AdvancedDummyForm>(out, engine, d);
    }
    return out;
}

Forms createPhaseForms(PanelEngine* engine)
{
    Forms out;
    if (!engine) return out;
    // Yields eight forms, both variants of a deck side by side: deck 0 variant 0, deck 0 variant
    // 1, deck 1 variant 0 and so on.
    for (int32_t d = 0; d < kDeckCount; ++d)
        for (int32_t v : {0, 1}) make<DeckPhaseForm>(out, engine, d, v);
    return out;
}

Forms createTimecodeForms(PanelEngine* engine)
{
    Forms out;
    if (!engine) return out;
    for (int32_t d = 0; d < kDeckCount; ++d) {
        // Four scopes and then two platters give six forms a deck, so the group of deck d begins
        // at index 6 * d; deck 2 starts at 12.
        for (int32_t v : {0, 1, 2, 3}) make<DeckScratchScopeForm>(out, engine, d, v);
        for (int32_t v : {0, 1}) make<DeckScratchRotaryGfxForm>(out, engine, d, v);
    }
    return out;
}

Forms createSampleDeckForms(PanelEngine* engine)
{
    Forms out;
    if (!engine) return out;
    for (int32_t d = 0; d < kDeckCount; ++d) {
        make<SampleDeckTitleForm>(out, engine, d);
        make<SampleDeckCoverArtForm>(out, engine, d);
        // The small sample deck's cover strip, under its own id.
        make<SampleDeckCoverArtForm>(out, engine, d, SampleDeckCoverArtForm::kSmallFormId);
        make<SampleDeckPitchForm>(out, engine, d, true);
        make<SampleDeckPitchForm>(out, engine, d, false);
        make<SampleDeckShowAdvancedForm>(out, engine, d);
        make<SampleDeckAdvancedForm>(out, engine, d);
        for (int32_t s = 0; s < SampleControl::kSlotsPerDeck; ++s) {
            make<SampleDeckSlotTitleForm>(out, engine, d, s, true);
            make<SampleDeckSlotTitleForm>(out, engine, d, s, false);
            PanelEngine::SampleSlotFacts facts;
            // Decided once, at the time of the call: a slot without a player keeps the two titles
            // made above but gets no play form or stripes, so the length of the list depends on
            // the engine's state.
            if (!engine->panelSampleSlot(d, s, facts) || !facts.hasPlayer) continue;
            make<SampleDeckPlayForm>(out, engine, d, s);
            for (int32_t type : {1, 0, 3, 2})
                make<SampleDeckStripeForm>(out, engine, engine->panelSamplePlayer(d, s), type, sampleSlotChannel(d, s), d);
        }
    }
    return out;
}

const std::vector<const char*>& classNames()
{
    // Filled on the first call and kept, so the returned reference stays valid. A class is named
    // once however many forms it gives: SampleDeckCoverArtForm is made twice a deck but has one
    // entry.
    static const std::vector<const char*> names = {"AdvancedSelectForm", "AdvancedCueForm",      "AdvancedGridForm",
                                                   "AdvancedMoveForm",   "AdvancedDummyForm",    "DeckPhaseForm",
                                                   "DeckScratchScopeForm", "DeckScratchRotaryGfxForm",
                                                   "SampleDeckTitleForm", "SampleDeckCoverArtForm", "SampleDeckPitchForm",
                                                   "SampleDeckShowAdvancedForm", "SampleDeckAdvancedForm",
                                                   "SampleDeckSlotTitleForm", "SampleDeckPlayForm", "SampleDeckStripeForm"};
    return names;
}

} // namespace DeckExtraCatalogue
