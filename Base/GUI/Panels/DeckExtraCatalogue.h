#pragma once
// The deck panels the main window makes beside the deck strips: per deck
// the advanced pages (select, cue, grid, move, the sample deck's
// placeholder), the sample decks' forms, the sync strips (variants 0 and 1), the timecode scopes
// (variants 0-3) and platters (variants 0 and 1).
//
// A window without an engine (null) gets none of them.
//
// GUI thread.

#include "Base/GUI/Panels/DeckPanelCatalogue.h"
#include "libs/tkl/Form.h"

#include <cstdint>
#include <memory>
#include <vector>

class PanelEngine;

namespace DeckExtraCatalogue {

constexpr int32_t kDeckCount = DeckPanelCatalogue::kDeckCount;

std::vector<std::unique_ptr<Hcy::TKL::Form>> createAdvancedForms(PanelEngine* engine);
std::vector<std::unique_ptr<Hcy::TKL::Form>> createPhaseForms(PanelEngine* engine);
std::vector<std::unique_ptr<Hcy::TKL::Form>> createTimecodeForms(PanelEngine* engine);
// Per deck the sample deck's title, cover, pitch placeholders (tall,
// short), advanced switch and panel; per slot its two titles (large, small)
// and, for a slot that has a player, its play form and four stripes
// (types 1, 0, 3, 2).
std::vector<std::unique_ptr<Hcy::TKL::Form>> createSampleDeckForms(PanelEngine* engine);
// The class names made here.
const std::vector<const char*>& classNames();

} // namespace DeckExtraCatalogue
