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

// Four forms of resource r with ids r .. r + 3.
std::vector<FrameCatalogueEntry> formSet(int32_t resourceId);
std::vector<FrameCatalogueEntry> spacerForms();
std::vector<FrameCatalogueEntry> colourFormSet();
// Everything plain, in creation order: the form sets (made with the decks),
// the spacers, the colour set.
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
std::vector<std::unique_ptr<Hcy::TKL::Form>> mixerForms(PanelEngine* engine);
// The browser panel's form id, the layout's browser cell's; the window's
// host makes it (FrameWindowHost::frameCreateBrowserForm).
constexpr int32_t kBrowserFormId = 56;
// The form ids those panels take, the browser's, and the deck panels that
// stand in the built-in layout at the first start (the micro decks' rows,
// the overview stripes and the micro decks' focus forms).
const std::vector<int32_t>& builtPanelFormIds();

} // namespace FrameFormCatalogue
