// Removing entries with what the user chose to do to their files, and the
// checks of track files whose results are committed.

#include "Base/Database/ContentCollectionMgr.h"

#include "Base/Database/ContentEntry.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentList.h"
#include "Base/Utils/FormatText.h"
#include "Base/Utils/Log.h"
#include "libs/gp/FileSystem.h"

using Hcy::GP::CriticalSectionGuard;
using Hcy::GP::String;

namespace {

SmartPtr<ContentEntryTrack> trackOf(const SmartPtr<ContentEntry>& entry)
{
    return entry ? entry->asTrack() : nullptr;
}

// A warning naming the track's file (name and extension) in place of %s.
void warnAboutTrack(const char16_t* format, const ContentEntryTrack& track)
{
    String file;
    track.getLocation().getFileName(file, true);
    writeLog(kLogWarning, formatText(format, file));
}

void runFileActions(const SmartPtr<ContentEntry>& entry, int32_t mode)
{
    ContentCollectionMgr::deleteAnalysisFiles(entry);
    if (mode == ContentCollectionMgr::RemoveWritingTags) ContentCollectionMgr::writeTagsOrReportMissing(entry);
    else ContentCollectionMgr::deleteTrackFile(entry);
}

bool touchesFiles(int32_t mode)
{
    return mode == ContentCollectionMgr::RemoveWritingTags || mode == ContentCollectionMgr::RemoveDeletingFiles;
}

} // namespace

// ---- removal ------------------------------------------------------------------------

bool ContentCollectionMgr::removeEntries(const std::set<uint32_t>& ids, int32_t mode)
{
    if (!isOwnerThread()) return false;
    if (ids.empty()) return true;
    forEachRegisteredList([&](const String&, ContentList& list) {
        if (list.removeEntriesByKey(ids) > 0) m_changedListPaths.insert(list.getPath());
    });
    // The row positions a running query builds are wrong from here on.
    abortRunningQuery();
    bool allFound = true;
    {
        CriticalSectionGuard tables(m_tableLock);
        if (touchesFiles(mode))
            for (uint32_t id : ids) runFileActions(lookupEntryCopy(id), mode);
        // Every id leaves, whether or not one before it was missing.
        for (uint32_t id : ids)
            if (!m_collection->removeEntry(id)) allFound = false;
    }
    notifyListChanges();
    return allFound;
}

bool ContentCollectionMgr::removeAllEntries(int32_t mode)
{
    if (!isOwnerThread()) return false;
    forEachRegisteredList([&](const String&, ContentList& list) {
        if (list.clear()) m_changedListPaths.insert(list.getPath());
    });
    abortRunningQuery();
    bool cleared;
    {
        CriticalSectionGuard tables(m_tableLock);
        if (touchesFiles(mode))
            for (const SmartPtr<ContentEntry>& entry : m_collection->entriesInOrder()) runFileActions(entry->clone(), mode);
        cleared = m_collection->clear();
    }
    if (cleared) notifyListChanges();
    return cleared;
}

void ContentCollectionMgr::writeTagsOrReportMissing(const SmartPtr<ContentEntry>& entry)
{
    SmartPtr<ContentEntryTrack> track = trackOf(entry);
    if (!track) return;
    if (!Hcy::GP::fileExists(track->getLocation())) {
        warnAboutTrack(u"The track %s could not be located!", *track);
        return;
    }
    track->refresh(false, false, -1);
    track->writeTagsBasic();
}

void ContentCollectionMgr::deleteTrackFile(const SmartPtr<ContentEntry>& entry)
{
    SmartPtr<ContentEntryTrack> track = trackOf(entry);
    if (!track || Hcy::GP::deleteFile(track->getLocation())) return;
    warnAboutTrack(u"The track %s could not be deleted! Make sure that the track is not loaded in a deck or opened in "
                   u"another application.",
                   *track);
}

void ContentCollectionMgr::deleteAnalysisFiles(const SmartPtr<ContentEntry>& entry)
{
    SmartPtr<ContentEntryTrack> track = trackOf(entry);
    if (!track) return;
    if (track->updateStripeFlag(true, 0) && !track->deleteStripeData())
        warnAboutTrack(u"Stripe data for track %s could not be deleted!", *track);
    if (track->updateTransientsFlag(true) && !track->deleteTransientData())
        warnAboutTrack(u"Transient data for track %s could not be deleted!", *track);
}

// ---- checks -------------------------------------------------------------------------

bool ContentCollectionMgr::checkTrackFile(uint32_t id)
{
    if (!isOwnerThread()) return false;
    // A copy, committed: a file found elsewhere gives the track a new id,
    // which only a commit carries into the entry map, the lists and the
    // tables (the stored track changing its own id would leave them behind).
    SmartPtr<ContentEntry> copy = lookupEntryCopy(id);
    SmartPtr<ContentEntryTrack> track = trackOf(copy);
    if (!track) return false;
    const bool found = track->checkFile(false);
    commitChange(copy, CommitNoUpkeep);
    return found;
}

bool ContentCollectionMgr::recheckTrack(uint32_t* id)
{
    if (!id || !isOwnerThread()) return false;
    SmartPtr<ContentEntry> copy = lookupEntryCopy(*id);
    SmartPtr<ContentEntryTrack> track = trackOf(copy);
    if (!track) return false;
    const bool refreshed = track->refresh(false, false, -1);
    if (refreshed) {
        commitChange(copy, 0);
        *id = copy->getLocationId();
    }
    return refreshed;
}

void ContentCollectionMgr::recheckAllTracks()
{
    for (const SmartPtr<ContentEntry>& entry : m_collection->entriesInOrder()) {
        SmartPtr<ContentEntry> copy = lookupEntryCopy(entry->getLocationId());
        SmartPtr<ContentEntryTrack> track = trackOf(copy);
        if (!track) continue;
        track->checkFile(false);
        commitChange(copy, 0);
    }
}
