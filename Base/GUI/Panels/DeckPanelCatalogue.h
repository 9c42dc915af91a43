#pragma once
// The deck panels the main window makes, in the order it adds them: per
// deck the covers (compact, normal), the titles (upper, lower), the
// overview stripes (variants 3, 2, 0, 1, on the deck's player), the tempo
// faders (variants 1, 0, 2), the transport and the loops (variants 1, 0,
// 2, 3); the sample decks' focus forms (variants 3, 4); the audio-thru
// areas (direct thru, then live input, types 3, 1, 0); and with the mixer
// strips per deck the monitor cue, the volume forms (variants 1, 0, their
// meters drawn in two-pixel steps) and the focus forms (variants 1, 2, 0).
//
// A window without an engine (null) gets none of them.
//
// GUI thread.

#include "libs/tkl/Form.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class PanelEngine;

namespace DeckPanelCatalogue {

constexpr int32_t kDeckCount = 4;
using Forms = std::vector<std::unique_ptr<Hcy::TKL::Form>>;
// Makes a form of class F from the arguments at the end of the list.
template <class F, class... A>
void make(Forms& out, A&&... args)
{
    out.push_back(std::make_unique<F>(std::forward<A>(args)...));
}
// The meters' step mask the main window gives each volume form.
constexpr int32_t kMeterStepMask = -2;

std::vector<std::unique_ptr<Hcy::TKL::Form>> createDeckForms(PanelEngine* engine);
std::vector<std::unique_ptr<Hcy::TKL::Form>> createSampleDeckFocusForms(PanelEngine* engine);
std::vector<std::unique_ptr<Hcy::TKL::Form>> createAudioThruForms(PanelEngine* engine);
std::vector<std::unique_ptr<Hcy::TKL::Form>> createMixerDeckForms(PanelEngine* engine);
// All of them in that order.
std::vector<std::unique_ptr<Hcy::TKL::Form>> createAll(PanelEngine* engine);
// The class names made here (the main window's catalogue lists the rest as
// not built).
const std::vector<const char*>& classNames();

} // namespace DeckPanelCatalogue
