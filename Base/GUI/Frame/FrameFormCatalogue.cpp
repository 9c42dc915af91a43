#include "Base/GUI/Frame/FrameFormCatalogue.h"

#include "Base/GUI/Panels/DeckPanelCatalogue.h"
#include "Base/GUI/Panels/DeckExtraCatalogue.h"
#include "Base/GUI/Panels/DeckStripeForm.h"
#include "Base/GUI/Panels/DeckPanelForms.h"
#include "Base/GUI/Panels/DeckWaveDisplayForm.h"
#include "Base/GUI/Panels/PanelEngine.h"

#include <cstring>
#include "Base/GUI/Panels/EffectForms.h"
#include "Base/GUI/Panels/FocusForms.h"
#include "Base/GUI/Panels/HeaderForms.h"
#include "Base/GUI/Panels/MasterForms.h"
#include "Base/GUI/Panels/MixerForms.h"
#include "Base/GUI/Panels/RecorderForm.h"
#include "Base/GUI/Panels/SmallForms.h"

namespace FrameFormCatalogue {

std::vector<FrameCatalogueEntry> formSet(int32_t resourceId)
{
    std::vector<FrameCatalogueEntry> out;
    for (int32_t n = 0; n < 4; ++n) out.push_back({resourceId, resourceId + n, 0});
    return out;
}

std::vector<FrameCatalogueEntry> spacerForms()
{
    std::vector<FrameCatalogueEntry> out;
    // (resource, first id, count): the ranges take consecutive ids.
    static constexpr int32_t singles[][3] = {
        {123, 2000, 1}, {129, 2001, 1}, {124, 2002, 1}, {13, 2003, 1},  {120, 2004, 1}, {122, 2005, 1},
        {122, 2006, 1}, {123, 2007, 1}, {129, 2008, 1}, {124, 2009, 1}, {13, 2010, 1},  {121, 2011, 1},
        {121, 2012, 1}, {130, 2013, 4}, {125, 2017, 4}, {126, 2021, 4}, {11, 2025, 4},  {8, 2029, 1},
        {12, 2030, 1},  {8, 2031, 1},   {12, 2032, 1},  {14, 2033, 4}};
    for (const auto& s : singles)
        for (int32_t n = 0; n < s[2]; ++n) out.push_back({s[0], s[1] + n, 0});
    static constexpr int32_t perDeck[] = {7300, 7370, 7380, 7480, 7485, 7495, 7490, 7540, 7425};
    for (int32_t n = 0; n < 4; ++n)
        for (int32_t r : perDeck) out.push_back({r, r + n, 0});
    static constexpr int32_t twelve[] = {7310, 7340, 7466, 7500};
    for (int32_t n = 0; n < 12; ++n)
        for (int32_t r : twelve) out.push_back({r, r + n, 0});
    return out;
}

std::vector<FrameCatalogueEntry> colourFormSet()
{
    std::vector<FrameCatalogueEntry> out;
    for (int32_t n = 0; n < 4; ++n) out.push_back({kColourSetResource, kColourSetResource + n, kColourSetBackgrounds[n]});
    return out;
}

std::vector<FrameCatalogueEntry> layoutCellForms()
{
    std::vector<FrameCatalogueEntry> out;
    // Per deck, the separators of the micro, slim and big mixer strips:
    // between the deck and its strip, and between the equaliser and the
    // filter.
    for (int32_t first : {kMixerSeparatorDeckMicro, kMixerSeparatorDeckSlim, kMixerSeparatorDeckBig})
        for (int32_t n = 0; n < 4; ++n) out.push_back({kMixerSeparatorDeckResource, first + n, 0});
    for (int32_t first : {kMixerSeparatorEqMicro, kMixerSeparatorEqSlim, kMixerSeparatorEqBig})
        for (int32_t n = 0; n < 4; ++n) out.push_back({kMixerSeparatorEqResource, first + n, 0});
    // The master area's scratch areas are the skin's surface beside the
    // master panel; the big global section's narrow strips close its rows
    // of effect panels.
    for (int32_t id : kMasterScratchAreas) out.push_back({kSurfaceResource, id, 0});
    for (int32_t id : kGlobalNarrowStrips) out.push_back({kWellResource, id, 0});
    return out;
}

std::vector<FrameCatalogueEntry> plainForms()
{
    std::vector<FrameCatalogueEntry> out;
    for (int32_t r : kFormSets)
        for (const FrameCatalogueEntry& e : formSet(r)) out.push_back(e);
    for (const FrameCatalogueEntry& e : spacerForms()) out.push_back(e);
    for (const FrameCatalogueEntry& e : colourFormSet()) out.push_back(e);
    for (const FrameCatalogueEntry& e : layoutCellForms()) out.push_back(e);
    return out;
}

const std::vector<const char*>& panelFormClasses()
{
    static const std::vector<const char*> classes = {
        "DeckCoverArtForm", "DeckScratchScopeForm", "DeckScratchRotaryGfxForm",
        "DeckTitleUpperForm", "DeckTitleLowerForm", "DeckStripeForm", "DeckWaveDisplayForm", "DeckPitchForm",
        "DeckPhaseForm", "DeckPlayForm", "DeckLoopForm", "AdvancedSelectForm", "AdvancedCueForm",
        "AdvancedGridForm", "AdvancedMoveForm", "SampleDeckPitchForm", "DeckFocusForm",
        "SampleDeckShowAdvancedForm", "SampleDeckAdvancedForm", "SampleDeckTitleForm", "SampleDeckCoverArtForm",
        "AdvancedDummyForm", "SampleDeckSlotTitleForm", "SampleDeckStripeForm", "SampleDeckPlayForm",
        "DirectThruForm", "LiveInputForm", "DeckCueForm", "DeckVolumeForm", "BrowserForm", "FooterForm"};
    return classes;
}

namespace {

// One deck waveform per deck in each variant: the full one (3) and the
// compact one (2).
std::vector<std::unique_ptr<Hcy::TKL::Form>> makeDeckWaveDisplayForms(PanelEngine* engine)
{
    std::vector<std::unique_ptr<Hcy::TKL::Form>> forms;
    const int32_t decks = engine ? engine->panelDeckCount() : 0;
    for (int32_t variant : {3, DeckWaveDisplayForm::kCompactVariant})
        for (int32_t deck = 0; deck < decks; ++deck)
            forms.push_back(
                std::make_unique<DeckWaveDisplayForm>(engine, engine->panelTrackPlayer(deck), false, variant, deck));
    return forms;
}

} // namespace

const std::vector<FramePanelMaker>& panelFormMakers()
{
    static const std::vector<FramePanelMaker> makers = {
        {"DeckWaveDisplayForm", &makeDeckWaveDisplayForms},
        // The deck panels (DeckPanelCatalogue.h): covers, titles, tempo
        // faders, transports and loops; the sample decks' focus forms; the
        // audio-thru areas; the mixer strips' cue, volume and focus forms.
        {"DeckTitleUpperForm", &DeckPanelCatalogue::createDeckForms},
        {"DeckFocusForm", &DeckPanelCatalogue::createSampleDeckFocusForms},
        {"DirectThruForm", &DeckPanelCatalogue::createAudioThruForms},
        {"DeckVolumeForm", &DeckPanelCatalogue::createMixerDeckForms},
        // The advanced pages, the sync strips, the timecode scopes and
        // platters (DeckExtraCatalogue.h).
        {"AdvancedCueForm", &DeckExtraCatalogue::createAdvancedForms},
        {"DeckPhaseForm", &DeckExtraCatalogue::createPhaseForms},
        {"DeckScratchScopeForm", &DeckExtraCatalogue::createTimecodeForms},
        {"SampleDeckTitleForm", &DeckExtraCatalogue::createSampleDeckForms},
    };
    return makers;
}

bool isBuiltPanelClass(const char* className)
{
    for (const FramePanelMaker& maker : panelFormMakers())
        if (std::strcmp(maker.className, className) == 0) return true;
    for (const char* built : DeckPanelCatalogue::classNames())
        if (std::strcmp(built, className) == 0) return true;
    for (const char* built : DeckExtraCatalogue::classNames())
        if (std::strcmp(built, className) == 0) return true;
    return false;
}

std::vector<std::unique_ptr<Hcy::TKL::Form>> headerAndMasterForms(PanelEngine* engine)
{
    std::vector<std::unique_ptr<Hcy::TKL::Form>> out;
    if (!engine) return out;
    out.push_back(std::make_unique<HeaderLeftForm>(engine));
    out.push_back(std::make_unique<HeaderCenterForm>(engine));
    out.push_back(std::make_unique<HeaderRightForm>(engine));
    out.push_back(std::make_unique<MasterForm>(engine, 0));
    out.push_back(std::make_unique<MasterClockForm>(engine));
    out.push_back(std::make_unique<AudioRecorderForm>(engine));
    // The full-height effect panels of units 0 and 1, then the compact ones
    // of all four.
    for (int32_t unit = 0; unit < 2; ++unit) {
        out.push_back(std::make_unique<DeckEffectFormSingle>(engine, unit, false));
        out.push_back(std::make_unique<DeckEffectFormGroup>(engine, unit, false));
    }
    for (int32_t unit = 0; unit < 4; ++unit) {
        out.push_back(std::make_unique<DeckEffectFormSingle>(engine, unit, true));
        out.push_back(std::make_unique<DeckEffectFormGroup>(engine, unit, true));
    }
    out.push_back(std::make_unique<MasterAreaSwitchL>(engine));
    out.push_back(std::make_unique<MasterAreaSwitchR>(engine));
    for (auto& form : globalSectionForms(engine)) out.push_back(std::move(form));
    return out;
}

std::vector<std::unique_ptr<Hcy::TKL::Form>> globalSectionForms(PanelEngine* engine)
{
    std::vector<std::unique_ptr<Hcy::TKL::Form>> out;
    if (!engine) return out;
    auto add = [&out](std::unique_ptr<TooltipFormBase> form, int32_t formId) {
        form->setFormId(formId);
        out.push_back(std::move(form));
    };
    // The master area's HD view: effect units 1 and 2 as full-height
    // chained panels in the wide cells beside the master panel.
    add(std::make_unique<DeckEffectFormGroup>(engine, 0, false), kMasterAreaLeftHd);
    add(std::make_unique<DeckEffectFormGroup>(engine, 1, false), kMasterAreaRightHd);
    // The big global section: each cell shows the unit whose panel-mode
    // property switches it between its chained (group) and its advanced
    // (single) panel; with two units the full-height panels, with four
    // the compact ones.
    for (const GlobalEffectCell& cell : kGlobalEffectCells) {
        const bool compact = cell.fourUnits;
        add(std::make_unique<DeckEffectFormGroup>(engine, cell.unit, compact), cell.chainedId);
        add(std::make_unique<DeckEffectFormSingle>(engine, cell.unit, compact), cell.chainedId + 1);
    }
    add(std::make_unique<MasterClockForm>(engine), kGlobalClockBig);
    add(std::make_unique<AudioRecorderForm>(engine), kGlobalRecorderBig);
    return out;
}

std::vector<std::unique_ptr<Hcy::TKL::Form>> mixerForms(PanelEngine* engine)
{
    std::vector<std::unique_ptr<Hcy::TKL::Form>> out;
    if (!engine) return out;
    for (int32_t deck = 0; deck < 4; ++deck) {
        out.push_back(std::make_unique<DeckEQForm>(engine, deck));
        out.push_back(std::make_unique<DeckEQ4BandForm>(engine, deck));
        out.push_back(std::make_unique<DeckFilterForm>(engine, deck));
        out.push_back(std::make_unique<DeckKeyForm>(engine, deck));
    }
    // The slim strips beside the small decks.
    for (int32_t deck = 0; deck < 4; ++deck) {
        out.push_back(std::make_unique<DeckEQForm>(engine, deck, true));
        out.push_back(std::make_unique<DeckFilterForm>(engine, deck, true));
    }
    out.push_back(std::make_unique<CrossFaderForm>(engine));
    out.push_back(std::make_unique<ScopeDisplayForm>(engine));
    return out;
}

const std::vector<int32_t>& builtPanelFormIds()
{
    static const std::vector<int32_t> ids = [] {
        std::vector<int32_t> out = {HeaderLeftForm::kResource, HeaderCenterForm::kResource,
                                    HeaderRightForm::kResource, MasterForm::kResource, CrossFaderForm::kResource,
                                    AudioRecorderForm::kResource, MasterClockForm::kResource,
                                    MasterAreaSwitchL::kResource, MasterAreaSwitchR::kResource,
                                    ScopeDisplayForm::kResource, kBrowserFormId};
        for (int32_t deck = 0; deck < 4; ++deck)
            for (int32_t resource : {DeckEQForm::kResource, DeckEQ4BandForm::kResource, DeckFilterForm::kResource,
                                     DeckKeyForm::kResource})
                out.push_back(resource + deck);
        // The overview stripes stand in the micro, essential and full decks.
        for (int32_t deck = 0; deck < 4; ++deck)
            for (int32_t variant = 0; variant < 4; ++variant) out.push_back(DeckStripeForm::resourceFor(variant) + deck);
        // The micro decks' rows and the compact waveforms below them, which
        // a first start shows.
        for (int32_t deck = 0; deck < 4; ++deck) out.push_back(DeckTitleUpperForm::kMicroResourceId + deck);
        for (int32_t deck = 0; deck < 4; ++deck) out.push_back(DeckWaveDisplayForm::kCompactResource + deck);
        // The micro and slim mixer strips' panels.
        for (int32_t deck = 0; deck < 4; ++deck)
            for (int32_t first : {DeckVolumeForm::kMicroStripFormId, DeckCueForm::kMicroStripFormId,
                                  DeckEQForm::kSlimResource, DeckFilterForm::kSlimResource})
                out.push_back(first + deck);
        out.push_back(kMasterAreaLeftHd);
        out.push_back(kMasterAreaRightHd);
        // The decks' focus forms beside the micro decks.
        for (int32_t deck = 0; deck < 4; ++deck) out.push_back(DeckFocusForm::formIdBase(0) + deck);
        for (int32_t unit = 0; unit < 4; ++unit) {
            if (unit < 2)
                for (int32_t resource : {DeckEffectFormSingle::kFullResource, DeckEffectFormGroup::kFullResource})
                    out.push_back(resource + unit);
            for (int32_t resource : {DeckEffectFormSingle::kCompactResource, DeckEffectFormGroup::kCompactResource})
                out.push_back(resource + unit);
        }
        return out;
    }();
    return ids;
}

} // namespace FrameFormCatalogue
