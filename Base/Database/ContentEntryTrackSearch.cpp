// A track's answers to searches and to list columns: matching a search
// expression against the track's own attributes (lists filtered track by
// track), and the text each list column shows.

#include <string>

#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/SearchExpression.h"
#include "Base/Utils/FormatText.h"
#include "libs/tkl/EditValue.h"

using Hcy::GP::String;

namespace {

// The text attributes a search of every field looks at: those whose tables
// the collection searches for field 0, so that a list filtered track by
// track and the collection's search agree. The file and the audio id are
// left out.
constexpr int32_t kAnyFieldTexts[] = {kAttrArtist,  kAttrTitle,   kAttrAlbum,   kAttrLabel,         kAttrGenre,
                                      kAttrComment, kAttrComment2, kAttrKeyLyrics, kAttrRemixer, kAttrProducer,
                                      kAttrMix,     kAttrCatalogNumber};

// The attribute of a search field that names one text attribute, else -1.
int32_t textAttributeOf(int32_t field)
{
    switch (field) {
    case SearchArtist: return kAttrArtist;
    case SearchCatalogNo: return kAttrCatalogNumber;
    case SearchComment: return kAttrComment;
    case SearchComment2: return kAttrComment2;
    case SearchGenre: return kAttrGenre;
    case SearchLyrics: return kAttrKeyLyrics;
    case SearchLabel: return kAttrLabel;
    case SearchMix: return kAttrMix;
    case SearchProducer: return kAttrProducer;
    case SearchRelease: return kAttrAlbum;
    case SearchRemixer: return kAttrRemixer;
    case SearchTitle: return kAttrTitle;
    default: return -1;
    }
}

bool textHolds(const String& value, const SearchExpression& node, int32_t op)
{
    const String& text = node.getText();
    // The common searches, a word contained or not, test a dozen texts of
    // every track of a list: the word is looked for in place, without
    // upper-casing each text first.
    if (!text.empty() && (op == SearchExpression::OpContains || op == SearchExpression::OpNotEqual))
        return upperCasedContains(value, text) == (op == SearchExpression::OpContains);
    // Matching runs over whole lists on one thread at a time per thread:
    // one buffer per thread keeps it free of allocations after the first.
    thread_local String upper;
    if (op != SearchExpression::OpEqual) upperCaseUnits(value, upper);
    return searchTextHolds(value, upper, text, op);
}

bool textHolds(const String& value, const SearchExpression& node) { return textHolds(value, node, node.getOperator()); }

} // namespace

// ---- matching -------------------------------------------------------------------

bool ContentEntryTrack::matches(const SearchExpression* first) const
{
    if (!first) return true;
    bool result = matchesCondition(*first);
    const SearchExpression* before = first;
    for (const SearchExpression* node = first->getNext(); node; before = node, node = node->getNext()) {
        // A condition that cannot change the result is not tested; the
        // connectives are still all read, since a bad one anywhere decides.
        switch (before->getConnective()) {
        case SearchExpression::And: result = result && matchesCondition(*node); break;
        case SearchExpression::Or: result = result || matchesCondition(*node); break;
        default: return false;
        }
    }
    return result;
}

bool ContentEntryTrack::matchesCondition(const SearchExpression& node) const
{
    const int32_t field = node.getField();
    const auto numberHolds = [&](float value) {
        const SearchExpression::NumericReading reading = node.numericReading();
        return searchNumberHolds(value, reading.number, reading.op);
    };
    const float bitrateKbps = float(m_bitrate / 1000);
    // Any field holds the condition with the operator.
    const auto anyFieldHolds = [&](int32_t op) {
        if (node.getValueMode() == SearchExpression::ValueText) {
            for (int32_t attribute : kAnyFieldTexts)
                if (textHolds(text(attribute), node, op)) return true;
            if (textHolds(String(getTrackTypeText()), node, op)) return true;
        }
        const SearchExpression::NumericReading reading = node.numericReading(op);
        if (!reading.numeric) return false;
        return searchNumberHolds(bitrateKbps, reading.number, reading.op) ||
               searchNumberHolds(m_bpm, reading.number, reading.op);
    };

    switch (field) {
    case SearchAll:
        // "<>": no field equals the value.
        if (node.getOperator() == SearchExpression::OpNotEqual) return !anyFieldHolds(SearchExpression::OpEqual);
        return anyFieldHolds(node.getOperator());
    case SearchBitrate: return numberHolds(bitrateKbps);
    case SearchBpm: return numberHolds(m_bpm);
    case SearchFile: return textHolds(String(getLocationPath()), node);
    case SearchTrackType: return textHolds(String(getTrackTypeText()), node);
    case SearchId: {
        if (m_audioId.isNull()) return false;
        String base64;
        m_audioId.toString(base64);
        return textHolds(base64, node);
    }
    default: {
        const int32_t attribute = textAttributeOf(field);
        return attribute >= 0 && textHolds(text(attribute), node);
    }
    }
}

// ---- display values -------------------------------------------------------------

void ContentEntryTrack::getPropertyText(int32_t column, Hcy::TKL::EditValue& out) const
{
    String shown;
    const auto date = [&shown](int32_t packed) {
        const UnpackedDate d = unpackDate(packed);
        formatDate(d.day, d.month, d.year, shown);
    };
    switch (column) {
    case 2: shown = getTitle(); break;
    case 3: shown = getArtist(); break;
    case 4: formatDuration(float(m_playTime), shown, false); break;
    case 5: formatString(shown, u"%1.3f", double(m_bpm)); break;
    case 6:
        if (m_trackNumber <= 0) break;
        if (m_trackCount <= 0) formatNumbers(shown, "%3d", m_trackNumber);
        else formatNumbers(shown, "%3d of %3d", m_trackNumber, m_trackCount);
        break;
    case 7: shown = getAlbum(); break;
    case 8: shown = getLabel(); break;
    case 9: shown = getGenre(); break;
    case 10: shown = getKey(); break;
    case 11: shown = getComment(); break;
    case 12: shown = getKeyLyrics(); break;
    case 13: shown = getRating(); break;
    case 14: shown = getLocationPath(); break;
    case 15: shown = analysisStatusText(); break;
    case 16: shown = getRemixer(); break;
    case 17: shown = getProducer(); break;
    case 18: shown = getMix(); break;
    case 19: shown = getCatalogNumber(); break;
    case 20: date(m_releaseDate); break;
    case 21: formatString(shown, u"%d kbps", m_bitrate / 1000); break;
    case 22:
        if (m_ranking < 0) shown = u"---";
        else shown.assign(size_t(m_ranking / 51), u'*');
        break;
    case 23: out.setInt(m_playCount); return;
    case 24:
    case 25: break;
    case 26: date(m_lastPlayed); break;
    case 27: date(m_importDate); break;
    // A sort key rather than a caption: locked tracks sort first.
    case 33: shown = isBpmLocked() ? u"0_not_bpm_locked" : u"1_bpm_locked"; break;
    default: shown = u"unknown property"; break;
    }
    out.setString(shown);
}
