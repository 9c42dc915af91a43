// A track's tempo and beat grid: the BPM detection from the transients file
// of its audio id, the correction a deck asks for after tapping, and the
// grid take-over from a deck position. Grid markers are cues of type 4.

#include <cmath>
#include <vector>

#include "Base/Analysis/BpmDetection.h"
#include "Base/Analysis/TransientList.h"
#include "Base/Analysis/TransientsFile.h"
#include "Base/Database/CollectionEngine.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Utils/FormatText.h"
#include "Base/Utils/Log.h"

using Hcy::GP::String;

namespace {

// Below this a stored tempo is no tempo to refine or to take a grid from.
constexpr float kLowestTempo = 40.0f;

void logWithPath(int32_t level, const char16_t* format, const ContentEntryTrack& track)
{
    writeLog(level, formatText(format, track.getLocation().fullPath()));
}

// The transients of the audio id; false when the file cannot be read or
// holds no onset in the list the estimators take.
bool loadTransients(const ContentEntryTrack& track, TransientList* markers)
{
    return !track.getAudioId().isNull() && readTransientsFile(track.getAudioId(), markers, nullptr) &&
           !tempoOnsets(markers).empty();
}

// The grid marker at or before `position`, else the first one after it;
// -1 when the track has none.
int32_t gridMarkerNear(const ContentEntryTrack& track, double position)
{
    const ContentEntryTrackCue* cue = track.findCueBefore(position, ContentEntryTrackCue::TypeGrid);
    if (!cue) cue = track.findNearestCue(position, ContentEntryTrackCue::TypeGrid);
    return track.indexOfCue(cue);
}

ContentEntryTrackCue gridMarker(const char16_t* name, double start)
{
    ContentEntryTrackCue cue;
    cue.setType(ContentEntryTrackCue::TypeGrid);
    cue.setName(String(name));
    cue.setStart(start); // a start before the track stays 0
    return cue;
}

} // namespace

bool ContentEntryTrack::detectBpm(float anchor, bool forceGrid, bool useCurrentBpm, bool quiet)
{
    if (m_audioId.isNull()) {
        logWithPath(kLogWarning, u"Could not determine BPM because track %s has never been analyzed", *this);
        return false;
    }
    if (isBpmLocked()) {
        logWithPath(kLogWarning, u"Could not determine BPM due to BPM-Lock for track: %s", *this);
        return false;
    }
    TransientList markers[TransientList::kBands];
    if (!loadTransients(*this, markers)) {
        if (!quiet) writeLog(kLogError, u"Cannot execute BPM-detection due to missing transients ! Please analyze first.");
        return false;
    }

    double tempo = useCurrentBpm ? double(m_bpm) : 0.0;
    double offset = 0.0;
    if (!::detectBpm(useCurrentBpm, tempoOnsets(markers), tempo, offset)) {
        writeLog(kLogError, formatText(u"BPM-detection could not determine a valid value within range (%1.3f - %1.3f).",
                                       bpmRangeMinimum(), bpmRangeMaximum()));
        return false;
    }

    const float bpm = float(roundToDecimals(tempo, 3));
    setBpmTransientCoherence(bpm);
    setAttr24Float(bpm);
    setUnitFloat(1.0f);

    if ((autoGridEnabled() || forceGrid) && bpm > 0.0f) {
        for (int32_t i = findCue(ContentEntryTrackCue::TypeGrid, 0); i >= 0;
             i = findCue(ContentEntryTrackCue::TypeGrid, 0))
            removeCue(i);
        const double beat = 60000.0 / double(bpm);
        // The grid's beat that holds the anchor (the first beat without one).
        const double beats = std::trunc((anchor > 0.0f ? double(anchor) : 0.0) / beat);
        insertCue(gridMarker(u"AutoGrid", beats * beat + offset),
                  engineBoolSetting(getEngine(), "Misc.GridmarkerAsHotcue"));
    }
    return true;
}

bool ContentEntryTrack::redetectBpm(float tempoHint, const std::vector<double>* tappedPositions, float position)
{
    TransientList markers[TransientList::kBands];
    if (!loadTransients(*this, markers)) return false;

    const double hint = hasBpmTransientCoherence() ? double(m_bpmTransient) : double(m_bpm);
    double tempo = hint;
    double offset = 0.0;
    static const std::vector<double> kNoTaps;
    if (!refineBpmAndGrid(tempoOnsets(markers), bpmRangeMinimum(), bpmRangeMaximum(), hint, tempoHint,
                          tappedPositions ? *tappedPositions : kNoTaps, tempo, offset))
        return false;

    setAttr24Float(float(tempo));
    setUnitFloat(1.0f);
    if (autoGridEnabled()) {
        const int32_t index = gridMarkerNear(*this, position);
        if (index >= 0) {
            ContentEntryTrackCue moved = m_cues[size_t(index)];
            moved.setStart(offset);
            setCue(index, moved);
        }
    }
    return true;
}

bool ContentEntryTrack::takeOverGrid(float position, float beatPhase)
{
    if (isBpmLocked() || m_bpm < kLowestTempo) return false;
    const double beat = 60000.0 / double(m_bpm);
    const double shift = beat * double(beatPhase);
    const int32_t index = gridMarkerNear(*this, position);
    if (index < 0) {
        double start = std::fmod(double(position) - shift, beat);
        if (start < 0.0) start += beat;
        insertCue(gridMarker(u"Takeover Grid", start), false);
        return true;
    }
    // The marker stays in its beat and takes the position's phase there.
    ContentEntryTrackCue moved = m_cues[size_t(index)];
    const float phase = float(std::fmod(double(position) - shift, beat));
    moved.setStart(std::floor(moved.getStart() / beat) * beat + double(phase));
    setCue(index, moved);
    return true;
}
