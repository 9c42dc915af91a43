/*
 * Writes track and deck values into the labels of a form. Each field holds a kind number in
 * m_kinds, and that number selects both the caption from the table and the way the value is
 * computed from the deck's facts. renderFields fetches the facts once, then finds the labels by
 * consecutive ids and sets their texts; clearFields empties the same labels.
 */
#include "Base/GUI/Panels/TrackInfos.h"

#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Database/ContentEntryTrackCue.h"
#include "Base/GUI/Panels/PanelEngine.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/LabelControl.h"

#include <cmath>
#include <cstdio>

// Guards the per-deck reads of controls in kindText: a null control, a negative deck or one past
// the control's channels is refused before a value is asked for.
bool hasCell(const ::Control* control, int32_t channel)
{
    return control && channel >= 0 && uint32_t(channel) < control->channelCount();
}

namespace {

// The row's position is the kind number, which the switches in kindText and entryText repeat as
// literals: row 9 is "TBM", and case 9 prints the track BPM. A row moved or inserted here needs
// the same change there.
constexpr TrackInfos::KindName kKinds[TrackInfos::kKindCount] = {
    {u"TIT", u"Title"},
    {u"ART", u"Artist"},
    {u"REL", u"Release"},
    {u"MIX", u"Mix"},
    {u"LBL", u"Label"},
    {u"CAT", u"CatNo"},
    {u"GEN", u"Genre"},
    {u"TOT", u"Total Time"},
    {u"BIT", u"Bitrate"},
    {u"TBM", u"Track BPM"},
    {u"GAN", u"Gain"},
    {u"ELA", u"Elapsed Time"},
    {u"REM", u"Remaining Time"},
    {u"BTS", u"Beats"},
    {u"BTC", u"Beats to Cue"},
    {u"BPM", u"BPM"},
    {u"TMP", u"Tempo"},
    {u"KEY", u"Key"},
    {u"TRACKKEY", u"Track Key"},
    {u"COM", u"Comment"},
    {u"COM2", u"Comment2"},
    {u"RMX", u"Remixer"},
    {u"RNG", u"Pitchfader Range"},
    {u"SBPM", u"Stable BPM"},
    {u"STMP", u"Stable Tempo"},
    {u"", u"Off"},
};

constexpr int32_t kGridMarkerCue = 4;
constexpr int32_t kAnyCue = 6;
// Below this the beat counters stay empty: no grid that slow is a tempo.
constexpr double kSlowestCountedBpm = 40.0;

Hcy::GP::String printed(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return Hcy::GP::W(text);
}

Hcy::GP::String printedInt(const char* format, long long value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return Hcy::GP::W(text);
}

// A count of whole seconds from a time: truncated toward zero, a value no
// text can show (NaN, beyond a hundred years) taken as 0.
int64_t wholeSeconds(double seconds)
{
    // Checked before the cast because converting NaN or an out-of-range double to an integer is
    // undefined.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 3.2e9) return 0;
    return int64_t(seconds);
}

// "%3d.%d" or, with phrases, "%3d.%d.%d" of a bar and beat, after a sign.
Hcy::GP::String barsAndBeats(const char* sign, int64_t bar, int64_t beat, bool incrementBar, int32_t phrase)
{
    char text[64];
    // Bar and beat come in counted from 0. Bar 9, beat 2 shows as 10.3 with incrementBar; with a
    // phrase of 4 bars it becomes 3.2.3, from 9 / 4 + 1, 9 % 4 + 1 and 2 + 1. The phrase form adds
    // its ones whatever incrementBar says.
    if (phrase <= 0)
        std::snprintf(text, sizeof text, "%s%3lld.%lld", sign, (long long)(incrementBar ? bar + 1 : bar),
                      (long long)(beat + 1));
    else
        std::snprintf(text, sizeof text, "%s%3lld.%lld.%lld", sign, (long long)(bar / phrase + 1),
                      (long long)(bar % phrase + 1), (long long)(beat + 1));
    return Hcy::GP::W(text);
}

// A beat count that fits the counters' integers; NaN and the infinite as 0.
int64_t wholeBeats(double beats)
{
    // The bound lies far inside the 64-bit range, so the cast below it is defined.
    if (!std::isfinite(beats) || std::fabs(beats) > 9.0e15) return 0;
    return int64_t(beats);
}

Hcy::GP::String beatCounter(const PanelDeckFacts& facts, int32_t phrase)
{
    const float bpm = float(facts.trackBpm);
    // Written as a negated comparison so that a NaN tempo is refused too; it also keeps zero out
    // of the division below.
    if (!(bpm >= kSlowestCountedBpm)) return {};
    const double p = facts.positionSeconds * 1000.0;
    double e = p;
    // Beats are counted from the grid marker when the track has one, otherwise from the start of
    // the track.
    const int32_t marker = facts.entry->findCue(kGridMarkerCue, 0);
    if (const ContentEntryTrackCue* cue = marker >= 0 ? facts.entry->getCue(marker) : nullptr) e = p - cue->getStart();
    // 60000 / bpm is the length of a beat in milliseconds. At 120 BPM, position 10 s and a marker
    // at 250 ms, 9750 / 500 = 19.5 beats; 19 whole beats are bar 4, beat 3, shown as 5.4.
    const double beats = e / (60000.0 / bpm);
    if (e >= 0) {
        const int64_t u = wholeBeats(beats);
        return barsAndBeats("", u / 4, u % 4, true, phrase);
    }
    // Ahead of the marker the distance is made positive and the minus goes in as text. The bar is
    // not raised here, so without phrases 250 ms before the marker at 120 BPM reads bar 0, beat 1.
    const int64_t u = wholeBeats(-beats);
    return barsAndBeats("-", u / 4, u % 4, false, phrase);
}

Hcy::GP::String beatsToCue(const PanelDeckFacts& facts, int32_t phrase)
{
    const float bpm = float(facts.trackBpm);
    if (!(bpm >= kSlowestCountedBpm)) return {};
    const double p = facts.positionSeconds * 1000.0;
    // Without a cue the countdown runs to the end of the track.
    double target = facts.lengthSeconds * 1000.0;
    if (const ContentEntryTrackCue* cue = facts.entry->findNearestCue(p, kAnyCue)) target = cue->getStart();
    // With 3000 ms to go at 120 BPM there are 6 beats left, bar 1 and beat 2 from 0, shown as 1.3
    // after the minus.
    const int64_t m = wholeBeats((target - p) / (60000.0 / bpm));
    return barsAndBeats("-", m / 4, m % 4, false, phrase);
}

Hcy::GP::String entryText(int32_t kind, const ContentEntryTrack& track)
{
    // Covers the kinds read straight from the track entry; a number without a case gives an empty
    // text.
    switch (kind) {
    case 0: return track.getTitle();
    case 1: return track.getArtist();
    case 2: return track.getAlbum();
    case 3: return track.getMix();
    case 4: return track.getLabel();
    case 5: return track.getCatalogNumber();
    case 6: return track.getGenre();
    case 18: return track.getKey();
    case 19: return track.getComment();
    case 20: return track.getRating();
    case 21: return track.getRemixer();
    default: return {};
    }
}

Hcy::TKL::LabelControl* labelOf(Hcy::TKL::Form& form, int32_t key)
{
    // A missing control and one that is not a label both come back null, so a form may leave out
    // fields and the callers skip them.
    return dynamic_cast<Hcy::TKL::LabelControl*>(form.findControl(key));
}

void setLabelText(Hcy::TKL::LabelControl& label, const Hcy::GP::String& text)
{
    // The label repaints only on a changed text.
    if (label.textPanel().text() != text) label.setTextString(text);
}

} // namespace

const TrackInfos::KindName& TrackInfos::kindName(int32_t kind)
{
    // An out-of-range kind is shown as the empty one, which keeps the index inside the table.
    if (kind < 0 || kind >= kKindCount) kind = kEmptyKind;
    return kKinds[kind];
}

Hcy::GP::String TrackInfos::minutesSeconds(int64_t seconds, bool minus)
{
    // Negative input counts as 0; the sign comes from the minus flag alone. Minutes are not
    // carried into hours: 3725 seconds read 62:05.
    if (seconds < 0) seconds = 0;
    char text[48];
    std::snprintf(text, sizeof text, "%s%02lld:%02lld", minus ? "-" : "", (long long)(seconds / 60),
                  (long long)(seconds % 60));
    return Hcy::GP::W(text);
}

Hcy::GP::String TrackInfos::kindText(int32_t kind, int32_t deck, const PanelDeckFacts& facts,
                                     ControlManager* controls, int32_t phraseLength)
{
    const double t = facts.positionSeconds;
    const double length = facts.lengthSeconds;
    switch (kind) {
    case 7: return minutesSeconds(wholeSeconds(length), false);
    case 8: {
        const int32_t bitrate = facts.entry ? facts.entry->getBitrate() : 0;
        // A bitrate of 0, or no entry, leaves the field empty. Otherwise the integer division
        // drops the remainder: 320000 shows as 320.
        if (bitrate == 0) return {};
        return printedInt("%lld", (long long)(bitrate / 1000));
    }
    case 9: return printed("%7.2f", float(facts.trackBpm));
    case 10: {
        ::Control* gain = controls ? controls->control(kGainControl) : nullptr;
        return gain && hasCell(gain, deck) ? gain->valueText(deck) : Hcy::GP::String{};
    }
    // The time is negated before it is formatted, because minutesSeconds would turn a negative one
    // into 0: -3.7 seconds read -00:03.
    case 11: return t >= 0 ? minutesSeconds(wholeSeconds(t), false) : minutesSeconds(wholeSeconds(-t), true);
    case 12:
        if (facts.switchingStream) return u" --:--";
        // With a length of 200 s and a position of 75.5 s, 124.5 is cut to 124 and reads -02:04. A
        // position past the end stays at -00:00.
        return minutesSeconds(wholeSeconds(length - t), true);
    case 13: return facts.entry ? beatCounter(facts, phraseLength) : Hcy::GP::String{};
    case 14: return facts.entry ? beatsToCue(facts, phraseLength) : Hcy::GP::String{};
    case 15: return printed("%7.2f", float(float(facts.tempoRatio) * float(facts.channelBpm)));
    // The ratio is relative to 1, the unchanged tempo: 1.05 shows as +5.0%, and 0.95 as -5.0%.
    case 16: return printed("%+5.1f%%", float((float(facts.tempoRatio) - 1.0f) * 100.0f));
    case 17: return facts.hasPitch ? printed("%+4.2f", float(facts.pitchSemitones)) : Hcy::GP::String(u"---");
    case 22: {
        ::Control* range = controls ? controls->control(kTempoRangeControl) : nullptr;
        if (!range || !hasCell(range, deck)) return {};
        const float percent = float(range->currentValue(deck).toDouble()) * 100.0f;
        // The control holds a fraction, so 0.25 becomes 25 %. Decimals are cut off, and a value
        // that is not finite is taken as 0 before the cast.
        return printedInt("%lld %%", (long long)(std::isfinite(percent) ? int32_t(percent) : 0));
    }
    case 23: return printed("%7.2f", float(float(facts.stableTempoRatio) * float(facts.channelBpm)));
    case 24: return printed("%+5.1f%%", float((float(facts.stableTempoRatio) - 1.0f) * 100.0f));
    case kEmptyKind: return {};
    // The remaining kinds come from the track entry and stay empty without one.
    default: return facts.entry ? entryText(kind, *facts.entry) : Hcy::GP::String{};
    }
}

void TrackInfos::renderFields(int32_t deck, Hcy::TKL::Form& form, int32_t firstValue, int32_t firstCaption,
                              bool repaint)
{
    if (!m_engine) return;
    PanelDeckFacts facts;
    // Returning here leaves the labels as they were; emptying them is up to clearFields.
    if (!m_engine->panelDeckFacts(deck, facts) || !facts.hasTrackDeck || !facts.entry) return;
    ControlManager* controls = m_engine->panelControls();
    const int32_t phrase = m_engine->panelPhraseLength();
    for (int32_t i = 0; i < fieldCount(); ++i) {
        Hcy::TKL::LabelControl* value = labelOf(form, firstValue + i);
        // A firstCaption of -1 means the form has no caption labels.
        Hcy::TKL::LabelControl* caption = firstCaption != -1 ? labelOf(form, firstCaption + i) : nullptr;
        // A reference, so an invalid kind is corrected in m_kinds itself and not just for this
        // pass. It has to happen before the kind indexes the caption table below.
        int32_t& kind = m_kinds[size_t(i)];
        if (kind < 0 || kind > kEmptyKind) kind = kEmptyKind;
        if (caption) setLabelText(*caption, kKinds[kind].caption);
        if (!value) continue;
        setLabelText(*value, kindText(kind, deck, facts, controls, phrase));
        // setLabelText does nothing for an unchanged text, so a caller that needs the value labels
        // redrawn anyway asks for it here.
        if (repaint) value->invalidate(0);
    }
}

void TrackInfos::clearFields(int32_t deck, Hcy::TKL::Form& form, int32_t firstValue, int32_t firstCaption)
{
    (void)deck;
    // Needs neither engine nor facts and leaves m_kinds alone, so the next renderFields brings
    // back the same fields.
    for (int32_t i = 0; i < fieldCount(); ++i) {
        if (Hcy::TKL::LabelControl* value = labelOf(form, firstValue + i)) setLabelText(*value, {});
        if (firstCaption == -1) continue;
        if (Hcy::TKL::LabelControl* caption = labelOf(form, firstCaption + i)) setLabelText(*caption, {});
    }
}
