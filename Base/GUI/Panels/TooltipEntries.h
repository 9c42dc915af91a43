#pragma once
// The built-in tooltip entries as data (TooltipEntries.txt, compiled in as
// text) and the reader of their notation:
//
//     form 108: 14 "IDS_QX4_HEADER_RIGHT_SETUP"
//     forms 665 to 668 (one per deck): 3001 "IDS_QX4_DECK_PHASE_PHASE"
//     forms 705 to 706 (2 consecutive ids): 4 "IDS_QX4_EFFECT_FX_ON_LED"
//
// A run counts the decks (4), the effect units (4) or the number given, and
// its last form id must agree with its first and that count. Lines that
// begin with "#" and empty lines are skipped.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct TooltipEntryLine {
    uint32_t firstFormId = 0;
    uint32_t formCount = 1;
    // widget id (0: the form's own entry), string id
    std::vector<std::pair<uint32_t, std::string>> widgets;
};

constexpr uint32_t kTooltipDecks = 4;
constexpr uint32_t kTooltipEffectUnits = 4;

// Every line read into `lines`; false at the first line that does not read
// (its number, from 1, in badLine), `lines` then holding those before it.
bool parseTooltipEntries(std::string_view text, std::vector<TooltipEntryLine>& lines, int32_t* badLine = nullptr);

// The program's own entries, as TooltipEntries.txt holds them.
std::string_view builtInTooltipEntries();
