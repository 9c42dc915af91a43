#pragma once
// The deck panels the main window makes beside the deck strips: per deck
// the advanced pages (select, cue, grid, move, the sample deck's
// placeholder), the sync strips (variants 0 and 1), the timecode scopes
// (variants 0-3) and platters (variants 0 and 1).
//
// A window without an engine (null) gets none of them.
//
// GUI thread.

#include "libs/tkl/Form.h"

#include <cstdint>
#include <memory>
#include <vector>

class PanelEngine;

namespace DeckExtraCatalogue {

constexpr int32_t kDeckCount = 4;

std::vector<std::unique_ptr<Hcy::TKL::Form>> createAdvancedForms(PanelEngine* engine);
std::vector<std::unique_ptr<Hcy::TKL::Form>> createPhaseForms(PanelEngine* engine);
std::vector<std::unique_ptr<Hcy::TKL::Form>> createTimecodeForms(PanelEngine* engine);
// The class names made here.
const std::vector<const char*>& classNames();

} // namespace DeckExtraCatalogue
