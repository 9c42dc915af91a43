#pragma once
// The short texts a row of label widgets shows about what a deck is
// playing: per field one configurable kind (title, artist, times, beat
// counters, tempo, key ...). The deck title forms derive from it and call
// renderFields on every tick; they own the settings that choose the kinds.
//
// Kinds 0..25; 25 is the empty field ("Off"). A kind outside that range is
// shown, and stored back, as 25.
//
// Times never show fractions of a second. A remaining time past the
// track's end shows "-00:00": the count of seconds left is clamped to zero
// instead of wrapping round as an unsigned number would.
//
// GUI thread only.

#include "Base/GUI/Panels/PanelDeckFacts.h"
#include "libs/gp/String.h"

#include <cstdint>
#include <vector>

class ControlManager;
class PanelEngine;
namespace Hcy::TKL {
class Form;
}

class TrackInfos {
public:
    static constexpr int32_t kKindCount = 26;
    static constexpr int32_t kEmptyKind = 25;
    // The engine controls some kinds show (channel = deck).
    static constexpr int32_t kGainControl = 117;
    static constexpr int32_t kTempoRangeControl = 21;

    struct KindName {
        const char16_t* caption;
        const char16_t* longName;
    };
    // The kind table: the caption widget's text and the name the
    // preferences offer.
    static const KindName& kindName(int32_t kind);

    explicit TrackInfos(int32_t fieldCount) : m_kinds(size_t(fieldCount > 0 ? fieldCount : 0), 0) {}

    void setEngine(PanelEngine* engine) { m_engine = engine; }
    PanelEngine* infoEngine() const { return m_engine; }
    std::vector<int32_t>& kinds() { return m_kinds; }
    const std::vector<int32_t>& kinds() const { return m_kinds; }
    int32_t fieldCount() const { return int32_t(m_kinds.size()); }

    // Writes every field's text into its value widget (key firstValue + i)
    // and, unless firstCaption is -1, its caption into the caption widget
    // (firstCaption + i). A missing widget is skipped. Nothing is written
    // without a deck channel, track deck or loaded entry. With repaint the
    // value widgets are then repainted whole.
    void renderFields(int32_t deck, Hcy::TKL::Form& form, int32_t firstValue, int32_t firstCaption, bool repaint);
    // Empties every value widget (and caption widget).
    void clearFields(int32_t deck, Hcy::TKL::Form& form, int32_t firstValue, int32_t firstCaption);

    // The text of one kind for a deck in the state the facts describe;
    // `controls` gives the "Gain" and range controls (null: empty texts for
    // those), `phraseLength` the bars in a phrase (0 or less: none).
    static Hcy::GP::String kindText(int32_t kind, int32_t deck, const PanelDeckFacts& facts,
                                    ControlManager* controls, int32_t phraseLength);

    // The time formats: "mm:ss" of the whole seconds (minutes zero-filled
    // to two digits, more when needed), with a leading minus when asked.
    static Hcy::GP::String minutesSeconds(int64_t seconds, bool minus);

private:
    PanelEngine* m_engine = nullptr;
    std::vector<int32_t> m_kinds;
};
