/*
 * Builds the main deck panels for one engine, in four groups that can be requested singly or
 * joined by createAll. Each group function loops over the decks and returns a list that owns its
 * forms; with an engine, the four groups come to 164 forms. The same class is often made several
 * times for a deck, told apart by a variant, a flag or a form id base passed to its constructor.
 * classNames is a separate table that must be kept in step with the classes constructed here.
 */
#include "Base/GUI/Panels/DeckPanelCatalogue.h"

#include "Base/GUI/Panels/DeckPanelForms.h"
#include "Base/GUI/Panels/DeckStripeForm.h"
#include "Base/GUI/Panels/PanelEngine.h"
#include "Base/GUI/Panels/FocusForms.h"

namespace DeckPanelCatalogue {

Forms createDeckForms(PanelEngine* engine)
{
    Forms out;
    if (!engine) return out;
    for (int32_t d = 0; d < kDeckCount; ++d) {
        make<DeckCoverArtForm>(out, engine, d, true);
        make<DeckCoverArtForm>(out, engine, d, false);
        make<DeckTitleUpperForm>(out, engine, d);
        make<DeckTitleLowerForm>(out, engine, d);
        for (int32_t v : {3, 2, 0, 1})
            make<DeckStripeForm>(out, engine, engine ? engine->panelTrackPlayer(d) : nullptr, v, d);
        for (int32_t v : {1, 0, 2}) make<DeckPitchForm>(out, engine, d, v);
        make<DeckPlayForm>(out, engine, d);
        for (int32_t v : {1, 0, 2, 3}) make<DeckLoopForm>(out, engine, d, v);
        // The micro deck's row (form 889 + deck).
        make<DeckTitleUpperForm>(out, engine, d, true);
        // The forms the layout names by ids of their own: the small deck's
        // cover, the essential deck's tempo fader and the painted strips.
        make<DeckCoverArtForm>(out, engine, d, true, DeckCoverArtForm::kSmallFormId);
        // The variant 0 fader a second time, with ids 837 to 840 for decks 0 to 3, so that it does
        // not share an id with the one made above.
        make<DeckPitchForm>(out, engine, d, 0, DeckPitchForm::kEssentialFormId);
        for (int32_t strip : DeckStripForm::kResources) make<DeckStripForm>(out, engine, strip, d);
    }
    return out;
}

Forms createSampleDeckFocusForms(PanelEngine* engine)
{
    Forms out;
    if (!engine) return out;
    for (int32_t s = 0; s < kDeckCount; ++s) {
        make<DeckFocusForm>(out, engine, s, 3, false);
        make<DeckFocusForm>(out, engine, s, 4, false);
    }
    return out;
}

Forms createAudioThruForms(PanelEngine* engine)
{
    Forms out;
    if (!engine) return out;
    for (int32_t d = 0; d < kDeckCount; ++d)
        for (int32_t t : {3, 1, 0}) make<DirectThruForm>(out, engine, d, t);
    // A second pass rather than one shared loop, so the twelve DirectThruForms of all decks come
    // before the first LiveInputForm.
    for (int32_t d = 0; d < kDeckCount; ++d)
        for (int32_t t : {3, 1, 0}) make<LiveInputForm>(out, engine, d, t);
    return out;
}

Forms createMixerDeckForms(PanelEngine* engine)
{
    Forms out;
    if (!engine) return out;
    for (int32_t d = 0; d < kDeckCount; ++d) {
        make<DeckCueForm>(out, engine, d);
        // Variant 2 is the micro mixer strip's, beside its cue.
        for (int32_t v : {1, 0, DeckVolumeForm::kMicroStripVariant}) {
            // Built without make because the step mask is set through the DeckVolumeForm pointer,
            // before the form moves into the list, which holds base pointers. After the move,
            // volume is empty.
            auto volume = std::make_unique<DeckVolumeForm>(engine, d, v);
            volume->setMeterStepMask({7, 6}, kMeterStepMask);
            out.push_back(std::move(volume));
        }
        for (int32_t v : {1, 2, 0}) make<DeckFocusForm>(out, engine, d, v, true);
        make<DeckCueForm>(out, engine, d, true);
    }
    return out;
}

Forms createAll(PanelEngine* engine)
{
    Forms out;
    // Takes the part by value, so each returned list is moved in and its forms change owner
    // without being copied.
    auto append = [&out](Forms part) {
        for (auto& form : part) out.push_back(std::move(form));
    };
    // Separate statements fix the order of the groups. No null check is needed here: without an
    // engine each part is empty, and so is the result.
    append(createDeckForms(engine));
    append(createSampleDeckFocusForms(engine));
    append(createAudioThruForms(engine));
    append(createMixerDeckForms(engine));
    return out;
}

const std::vector<const char*>& classNames()
{
    static const std::vector<const char*> names = {
        "DeckCoverArtForm", "DeckTitleUpperForm", "DeckTitleLowerForm", "DeckStripeForm", "DeckPitchForm", "DeckPlayForm",
        "DeckLoopForm",     "DeckFocusForm",      "DirectThruForm",     "LiveInputForm", "DeckCueForm",
        "DeckVolumeForm",   "DeckStripForm"};
    return names;
}

} // namespace DeckPanelCatalogue
