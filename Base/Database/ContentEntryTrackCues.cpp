// The cue operations of a track. The whole cue vector is attribute 48: every
// change made through these operations marks it (and so clears the
// tags-in-sync flag, the cues travel in the file's metadata block).

#include "Base/Database/CollectionEngine.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Utils/Log.h"

namespace {

bool typeMatches(const ContentEntryTrackCue& cue, int32_t type)
{
    return type == ContentEntryTrackCue::TypeAny || cue.getType() == type;
}

} // namespace

ContentEntryTrackCue* ContentEntryTrack::getCue(int32_t index)
{
    return isValidCueIndex(index) ? &m_cues[size_t(index)] : nullptr;
}

const ContentEntryTrackCue* ContentEntryTrack::getCue(int32_t index) const
{
    return isValidCueIndex(index) ? &m_cues[size_t(index)] : nullptr;
}

int32_t ContentEntryTrack::findCue(int32_t type, int32_t from) const
{
    for (int32_t i = from < 0 ? 0 : from; i < getCueCount(); ++i)
        if (m_cues[size_t(i)].getType() == type) return i;
    return -1;
}

// Distances are compared as 32-bit floats, so cues closer together than a
// float resolves count as equally near and the first in the vector wins.
const ContentEntryTrackCue* ContentEntryTrack::findNearestCue(double position, int32_t type) const
{
    const ContentEntryTrackCue* best = nullptr;
    float bestDistance = 0.0f;
    for (const ContentEntryTrackCue& cue : m_cues) {
        if (!typeMatches(cue, type) || !(cue.getStart() >= position)) continue;
        const float distance = float(cue.getStart() - position);
        if (!best || distance < bestDistance) {
            best = &cue;
            bestDistance = distance;
        }
    }
    return best;
}

const ContentEntryTrackCue* ContentEntryTrack::findCueBefore(double position, int32_t type) const
{
    const ContentEntryTrackCue* best = nullptr;
    float bestDistance = 0.0f;
    for (const ContentEntryTrackCue& cue : m_cues) {
        if (!typeMatches(cue, type) || !(cue.getStart() <= position)) continue;
        const float distance = float(cue.getStart() - position); // at most 0: the largest is the nearest
        if (!best || distance > bestDistance) {
            best = &cue;
            bestDistance = distance;
        }
    }
    return best;
}

int32_t ContentEntryTrack::indexOfCue(const ContentEntryTrackCue* cue) const
{
    if (!cue || m_cues.empty() || cue < m_cues.data() || cue >= m_cues.data() + m_cues.size()) return -1;
    return int32_t(cue - m_cues.data());
}

bool ContentEntryTrack::setCue(int32_t index, const ContentEntryTrackCue& cue)
{
    // Writing past the vector would corrupt the track; callers find the
    // index first, so an invalid one is a fault of theirs.
    if (!SORVANE_RTCHECK(isValidCueIndex(index))) return false;
    m_cues[size_t(index)] = cue;
    markAttributeChanged(kAttrCues);
    return true;
}

bool ContentEntryTrack::removeCue(int32_t index)
{
    if (!isValidCueIndex(index)) return false;
    m_cues.erase(m_cues.begin() + index);
    markAttributeChanged(kAttrCues);
    return true;
}

void ContentEntryTrack::clearCues()
{
    m_cues.clear();
    markAttributeChanged(kAttrCues);
}

int32_t ContentEntryTrack::insertCue(const ContentEntryTrackCue& cue, bool assignHotcues)
{
    // After every cue that starts at or before it: equal starts keep the
    // order in which they were inserted.
    auto place = m_cues.begin();
    while (place != m_cues.end() && !(place->getStart() > cue.getStart())) ++place;
    const int32_t index = int32_t(place - m_cues.begin());
    m_cues.insert(place, cue);
    if (assignHotcues) assignFreeHotcues();
    markAttributeChanged(kAttrCues);
    return index;
}

void ContentEntryTrack::assignHotcue(int32_t index, int32_t slot)
{
    if (!isValidCueIndex(index)) return;
    if (uint32_t(slot) >= uint32_t(ContentEntryTrackCue::kHotcueSlots)) {
        m_cues[size_t(index)].setHotcue(ContentEntryTrackCue::kNoHotcue);
    } else {
        for (ContentEntryTrackCue& cue : m_cues)
            if (cue.getHotcue() == slot) cue.setHotcue(ContentEntryTrackCue::kNoHotcue);
        m_cues[size_t(index)].setHotcue(slot);
    }
    markAttributeChanged(kAttrCues);
}

void ContentEntryTrack::assignFreeHotcues()
{
    const bool gridMarkersGetSlots = engineBoolSetting(getEngine(), "Misc.GridmarkerAsHotcue");
    uint32_t held = 0;
    for (const ContentEntryTrackCue& cue : m_cues)
        if (uint32_t(cue.getHotcue()) < uint32_t(ContentEntryTrackCue::kHotcueSlots)) held |= 1u << cue.getHotcue();
    for (ContentEntryTrackCue& cue : m_cues) {
        if (cue.getHotcue() != ContentEntryTrackCue::kNoHotcue) continue;
        if (!gridMarkersGetSlots && cue.getType() == ContentEntryTrackCue::TypeGrid) continue;
        for (int32_t slot = 0; slot < ContentEntryTrackCue::kHotcueSlots; ++slot) {
            if (held & (1u << slot)) continue;
            cue.setHotcue(slot);
            held |= 1u << slot;
            break;
        }
    }
    markAttributeChanged(kAttrCues);
}

bool ContentEntryTrack::isCueEditable(int32_t index) const
{
    return !(isValidCueIndex(index) && m_cues[size_t(index)].getType() == ContentEntryTrackCue::TypeGrid &&
             isBpmLocked());
}
