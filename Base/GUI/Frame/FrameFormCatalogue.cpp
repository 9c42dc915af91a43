#include "Base/GUI/Frame/FrameFormCatalogue.h"

#include "Base/GUI/Panels/DeckPanelCatalogue.h"
#include "Base/GUI/Panels/DeckWaveDisplayForm.h"
#include "Base/GUI/Panels/PanelEngine.h"

#include <cstring>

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

std::vector<FrameCatalogueEntry> plainForms()
{
    std::vector<FrameCatalogueEntry> out;
    for (int32_t r : kFormSets)
        for (const FrameCatalogueEntry& e : formSet(r)) out.push_back(e);
    for (const FrameCatalogueEntry& e : spacerForms()) out.push_back(e);
    for (const FrameCatalogueEntry& e : colourFormSet()) out.push_back(e);
    return out;
}

const std::vector<const char*>& panelFormClasses()
{
    static const std::vector<const char*> classes = {
        "HeaderLeftForm", "HeaderCenterForm", "HeaderRightForm", "MasterForm", "MasterClockForm",
        "AudioRecorderForm", "DeckEffectFormSingle", "DeckEffectFormGroup", "MasterAreaSwitchL",
        "MasterAreaSwitchR", "DeckCoverArtForm", "DeckScratchScopeForm", "DeckScratchRotaryGfxForm",
        "DeckTitleUpperForm", "DeckTitleLowerForm", "DeckStripeForm", "DeckWaveDisplayForm", "DeckPitchForm",
        "DeckPhaseForm", "DeckPlayForm", "DeckLoopForm", "AdvancedSelectForm", "AdvancedCueForm",
        "AdvancedGridForm", "AdvancedMoveForm", "SampleDeckPitchForm", "DeckFocusForm",
        "SampleDeckShowAdvancedForm", "SampleDeckAdvancedForm", "SampleDeckTitleForm", "SampleDeckCoverArtForm",
        "AdvancedDummyForm", "SampleDeckSlotTitleForm", "SampleDeckStripeForm", "SampleDeckPlayForm",
        "DirectThruForm", "LiveInputForm", "DeckEQForm", "DeckEQ4BandForm", "DeckFilterForm", "DeckCueForm",
        "DeckKeyForm", "DeckVolumeForm", "CrossFaderForm", "ScopeDisplayForm", "BrowserForm", "FooterForm"};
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
    };
    return makers;
}

bool isBuiltPanelClass(const char* className)
{
    for (const FramePanelMaker& maker : panelFormMakers())
        if (std::strcmp(maker.className, className) == 0) return true;
    for (const char* built : DeckPanelCatalogue::classNames())
        if (std::strcmp(built, className) == 0) return true;
    return false;
}

} // namespace FrameFormCatalogue
