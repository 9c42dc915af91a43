#pragma once
// The main window's plain forms: separators and backgrounds of the layouts
// (the spacers), the form sets and the colour set, each loaded from a form
// resource of the main window and given the form id the layouts name it
// by. The window creates them in catalogue order; a form whose resource the
// program lacks leaves its cell empty (logged once per resource).
//
// The panel forms of the decks, mixer, effect units, sample decks, master
// section, header and browser join the catalogue by class; the classes
// this program does not have are skipped (logged once).

#include "libs/tkl/Form.h"

#include <cstdint>
#include <memory>
#include <vector>

class PanelEngine;
namespace Hcy::TKL {
class Form;
}

struct FrameCatalogueEntry {
    int32_t resourceId;
    int32_t formId;
    // 0: the resource's own background.
    uint32_t background;
    friend bool operator==(const FrameCatalogueEntry&, const FrameCatalogueEntry&) = default;
};

namespace FrameFormCatalogue {

// The form sets after the deck forms, in this order.
constexpr int32_t kFormSets[] = {854, 862, 858};
constexpr int32_t kColourSetResource = 6021;
constexpr uint32_t kColourSetBackgrounds[] = {0, 0xff8080ff, 0xff80ffff, 0xffff80ff};

// The mixer strips' separators: the first form id of each strip's four
// (one per deck), and the resource all of a kind share.
constexpr int32_t kMixerSeparatorDeckResource = 905;
constexpr int32_t kMixerSeparatorEqResource = 913;
constexpr int32_t kMixerSeparatorDeckMicro = 905;
constexpr int32_t kMixerSeparatorEqMicro = 913;
constexpr int32_t kMixerSeparatorDeckSlim = 921;
constexpr int32_t kMixerSeparatorEqSlim = 929;
constexpr int32_t kMixerSeparatorDeckBig = 937;
constexpr int32_t kMixerSeparatorEqBig = 949;
// The skin's surface (a spacer's resource) in the master area's scratch
// areas; the well's colour (a deck background's) in the narrow strips
// beside the big global section's effect panels.
constexpr int32_t kSurfaceResource = 13;
constexpr int32_t kWellResource = 130;
constexpr int32_t kMasterScratchAreas[] = {2213, 2215};
constexpr int32_t kGlobalNarrowStrips[] = {2321, 2322, 2381, 2382};

// Four forms of resource r with ids r .. r + 3.
std::vector<FrameCatalogueEntry> formSet(int32_t resourceId);
std::vector<FrameCatalogueEntry> spacerForms();
std::vector<FrameCatalogueEntry> colourFormSet();
// The plain cells of the mixer strips, the master area and the big global
// section, in this order.
std::vector<FrameCatalogueEntry> layoutCellForms();
// Everything plain, in creation order: the form sets (made with the decks),
// the spacers, the colour set, the layout's plain cells.
std::vector<FrameCatalogueEntry> plainForms();
// The panel form classes in creation order (header and master, decks,
// mixer, browser) that this program does not build: the window skips them
// and says so once.
const std::vector<const char*>& panelFormClasses();

// A panel form class this program builds: its forms for the window's engine
// (null: none), in creation order; the window adds each to its panels.
struct FramePanelMaker {
    const char* className;
    std::vector<std::unique_ptr<Hcy::TKL::Form>> (*make)(PanelEngine* engine);
};
const std::vector<FramePanelMaker>& panelFormMakers();
// Whether the class is one of panelFormMakers.
bool isBuiltPanelClass(const char* className);
// The panel forms this program builds, made with the engine (none without
// one): the header and master section (before the deck forms), and the
// mixer (after the form sets).
std::vector<std::unique_ptr<Hcy::TKL::Form>> headerAndMasterForms(PanelEngine* engine);
// The master area's HD cells and the big global section's panels (the last
// of headerAndMasterForms): further panels of the effect units, the clock
// and the recorder under the form ids of their cells.
constexpr int32_t kMasterAreaLeftHd = 2212;
constexpr int32_t kMasterAreaRightHd = 2232;
constexpr int32_t kGlobalClockBig = 2351;
constexpr int32_t kGlobalRecorderBig = 2352;
// A pair of effect cells of the big section: the chained (group) panel's
// form id, the advanced (single) one's the next; the unit is the one whose
// "FX Panel Mode" switches the pair.
struct GlobalEffectCell {
    int32_t chainedId;
    int32_t unit;
    bool fourUnits;
};
constexpr GlobalEffectCell kGlobalEffectCells[] = {
    {2301, 0, false}, {2303, 0, false}, {2305, 0, true}, {2307, 0, true}, {2309, 2, true}, {2311, 2, true},
    {2361, 1, false}, {2363, 1, false}, {2365, 1, true}, {2367, 1, true}, {2369, 3, true}, {2371, 3, true},
};
std::vector<std::unique_ptr<Hcy::TKL::Form>> globalSectionForms(PanelEngine* engine);
std::vector<std::unique_ptr<Hcy::TKL::Form>> mixerForms(PanelEngine* engine);
// The browser panel's form id, the layout's browser cell's; the window's
// host makes it (FrameWindowHost::frameCreateBrowserForm).
constexpr int32_t kBrowserFormId = 56;
// The form ids those panels take, the browser's, and the deck panels that
// stand in the built-in layout at the first start (the micro decks' rows,
// the compact waveforms below them, the overview stripes and the micro
// decks' focus forms).
const std::vector<int32_t>& builtPanelFormIds();

} // namespace FrameFormCatalogue
