// A track's connection to its file: presence checks and the search for a
// moved file, audio-CD tracks, the file's size and modification stamp, tag
// reads and writes under the tag lock and the jobs that queue them, and the
// bits that say which analysis files exist.

#include <atomic>
#include <mutex>
#include <vector>

#include "Base/Analysis/BpmDetection.h"
#include "Base/Database/CollectionEngine.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/Scheduler.h"
#include "Base/Database/TagCodecs.h"
#include "Base/Database/TrackFileServices.h"
#include "Base/Database/VolumeList.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Settings/SorvanePaths.h"
#include "Base/Utils/FormatText.h"
#include "Base/Utils/Log.h"
#include "libs/gp/CriticalSection.h"
#include "libs/gp/DateTime.h"
#include "libs/gp/FileInformation.h"
#include "libs/gp/FileSystem.h"
#include "libs/gp/Volumes.h"

using Hcy::GP::FileName;
using Hcy::GP::String;
using Hcy::GP::VolumeInfo;

namespace {

// ---- the settings the tracks follow -----------------------------------------------

std::atomic<int32_t> g_tagWriteMode{0};
std::atomic<int32_t> g_importFileHierarchy{0};
std::atomic<bool> g_autoGrid{false};
std::mutex g_musicFoldersLock;
std::vector<String> g_musicFolders;

// The folder where the installation's default collection files lie: the
// last place a moved file is looked for.
constexpr int32_t kDefaultCollectionFolder = 14;

// ---- path pieces ------------------------------------------------------------------

// The folder of a name (volume and directory) without its trailing "/": ""
// for the root, so that a path below it can be appended as it is.
String folderPrefix(const FileName& name)
{
    String folder;
    name.getFullPath(folder, true);
    while (!folder.empty() && folder.back() == u'/') folder.pop_back();
    return folder;
}

// A mount point as a prefix of the paths below it ("" for the root).
String mountPrefix(const String& mount) { return mount == u"/" ? String() : mount; }

// The drive of an audio-CD track name: the folder its "TrackNN.cda" lies in
// (the root stays "/").
String cdDriveOf(const FileName& name)
{
    String drive = folderPrefix(name);
    return drive.empty() ? String(u"/") : drive;
}

String fileNameOf(const FileName& name)
{
    String file;
    name.getFileName(file, true);
    return file;
}

// folder + "/" + relative folder + file, with one "/" at each joint.
FileName joinedPath(const String& folder, const String& relative, const String& file)
{
    String path = folder;
    if (relative.empty() || relative.front() != u'/') path += u'/';
    path += relative;
    if (!relative.empty() && relative.back() != u'/') path += u'/';
    path += file;
    return FileName(path);
}

// The part of `path` below the mount point, starting with "/"; false when the
// path does not lie below it.
bool partBelowMount(const String& path, const String& mount, String& part)
{
    const String prefix = mountPrefix(mount);
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0 || path[prefix.size()] != u'/')
        return false;
    part = path.substr(prefix.size());
    return true;
}

// The old mount point of a path whose volume is to be found elsewhere: the
// mount that holds it now, unless that is the root. A volume was never
// mounted at "/" and moved since; a path that only the root holds lies on a
// volume that is not mounted, and where that was mounted cannot be told.
bool knownMountOf(const FileName& path, VolumeInfo& mount, String& below)
{
    return Hcy::GP::findVolumeInfoForFileName(path, mount) && mount.name != u"/" &&
           partBelowMount(path.fullPath(), mount.name, below);
}

// Tries folder + relative + file, then with the relative folder's leading
// folder cut off, round by round, until it holds no further "/". The first
// that exists goes to `found`.
bool walkBelowFolder(const String& folder, String relative, const String& file, FileName& found)
{
    for (;;) {
        FileName candidate = joinedPath(folder, relative, file);
        if (Hcy::GP::fileExists(candidate)) {
            found = std::move(candidate);
            return true;
        }
        const size_t next = relative.find(u'/', 1);
        if (next == String::npos) return false;
        relative.erase(0, next);
    }
}

// The volume kinds a moved file is looked for on: fixed, CD, removable and
// network volumes (never floppies).
bool isSearchedVolumeKind(uint32_t kind)
{
    return kind == Hcy::GP::VolumeKindFixed || kind == Hcy::GP::VolumeKindCDROM ||
           kind == Hcy::GP::VolumeKindRemovable || kind == Hcy::GP::VolumeKindNetwork;
}

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The leading decimal number of a text, 0 when it has none.
int32_t leadingNumber(const String& text, size_t from)
{
    int32_t value = 0;
    for (size_t i = from; i < text.size() && isDigit(text[i]) && value < 100000; ++i) value = value * 10 + (text[i] - u'0');
    return value;
}

void logForTrack(int32_t level, const char16_t* format, const FileName& location)
{
    writeLog(level, formatText(format, location.fullPath()));
}

void logReadResult(int32_t result, const FileName& location)
{
    if (result == ContentEntryTrack::TagDone) logForTrack(kLogDebug, u"ID3-Tags successfully read for %1%.", location);
    else if (result == ContentEntryTrack::TagFailed)
        logForTrack(kLogWarning, u"ID3-Tags could not be read for %1%.", location);
}

void logWriteResult(int32_t result, const FileName& location)
{
    switch (result) {
    case ContentEntryTrack::TagDone:
        logForTrack(kLogDebug, u"ID3-Tags successfully written for %1%.", location);
        break;
    case ContentEntryTrack::TagFailed:
        logForTrack(kLogWarning, u"ID3-Tags could not be written for %1%.", location);
        break;
    case ContentEntryTrack::TagNotSupported:
        logForTrack(kLogWarning, u"ID3-Tags are not supported for %1%.", location);
        break;
    default: break;
    }
}

} // namespace

// ---- settings ---------------------------------------------------------------------

void ContentEntryTrack::applySettings(SettingsStore& store)
{
    SettingValue value;
    if (store.getValue("Browser.ID3Mode", value)) g_tagWriteMode.store(value.intValue(), std::memory_order_release);
    if (store.getValue("Imports.File.Hierarchy", value))
        g_importFileHierarchy.store(value.intValue(), std::memory_order_release);
    if (store.getValue("Browser.BPM.AutoGrid", value)) g_autoGrid.store(value.boolValue(), std::memory_order_release);
    double minimum = bpmRangeMinimum(), maximum = bpmRangeMaximum();
    if (store.getValue("Browser.BPMRange.Min", value)) minimum = value.floatValue();
    if (store.getValue("Browser.BPMRange.Max", value)) maximum = value.floatValue();
    setBpmRange(minimum, maximum);
    if (store.getValue("Browser.Dir.Music", value)) {
        std::vector<String> folders;
        value.getStringList(folders);
        std::lock_guard<std::mutex> held(g_musicFoldersLock);
        g_musicFolders.swap(folders);
    }
}

int32_t ContentEntryTrack::tagWriteMode() { return g_tagWriteMode.load(std::memory_order_acquire); }
int32_t ContentEntryTrack::importFileHierarchy() { return g_importFileHierarchy.load(std::memory_order_acquire); }
bool ContentEntryTrack::autoGridEnabled() { return g_autoGrid.load(std::memory_order_acquire); }

std::vector<String> ContentEntryTrack::musicFolders()
{
    std::lock_guard<std::mutex> held(g_musicFoldersLock);
    return g_musicFolders;
}

// ---- location and volume ----------------------------------------------------------

FileName ContentEntryTrack::placeOnVolume(const FileName& path)
{
    if (!getVolumeId().empty()) {
        VolumeRecord volume;
        String below;
        if (!findVolumeBySerial(getVolumeId(), volume) || partBelowMount(path.fullPath(), volume.driveName, below))
            return FileName();
        // The volume is mounted somewhere else now: the path's part below its
        // old mount point goes under the new one.
        VolumeInfo mount;
        if (!knownMountOf(path, mount, below)) return FileName();
        return FileName(mountPrefix(volume.driveName) + below);
    }
    if (!isVolumeListRegistered()) return FileName();
    VolumeInfo mount;
    VolumeRecord volume;
    if (Hcy::GP::findVolumeInfoForFileName(path, mount) && findVolumeByName(mount.name, volume))
        setVolumeId(volume.serial);
    return FileName();
}

// ---- presence -----------------------------------------------------------------------

bool ContentEntryTrack::queueJob(JobKind kind, int32_t priority, bool preempt)
{
    Scheduler* scheduler = engineScheduler(getEngine());
    if (!scheduler) return false;
    SmartPtr<ContentEntry> self(this);
    return self && scheduler->addJobForEntry(self, kind, priority, preempt);
}

bool ContentEntryTrack::checkFile(bool async)
{
    if (getLocationId() == 0) return false;
    // Without a scheduler nothing is queued, and the answer says so.
    if (async) return queueJob(JobKind::Verify, -1, true);
    bool found;
    if (m_audioCd) {
        found = checkCdTrack(nullptr);
    } else {
        found = Hcy::GP::fileExists(getLocation());
        if (!found) {
            const FileName hint = getHintFileName();
            found = locateFile(hint.isEmpty() ? nullptr : &hint);
        }
    }
    setPresent(found);
    setVerified();
    return found;
}

bool ContentEntryTrack::locateFile(const FileName* hint)
{
    if (m_audioCd) return checkCdTrack(hint);

    FileName file = getLocation();
    bool found = Hcy::GP::fileExists(file);
    const bool wasThere = found;
    const String name = fileNameOf(file);
    // The folders below which the file is looked for, in the hint's folder
    // and on every volume: the relative folder, or the file's own folders.
    String relative = getRelativeFolder();
    if (relative.empty() || relative == u"/") relative = file.directoryPart();

    if (!found && hint) {
        String hintFolder;
        hint->getFullPath(hintFolder, true);
        if (!hintFolder.empty()) found = walkBelowFolder(folderPrefix(*hint), relative, name, file);
    }
    if (!found) {
        VolumeInfo oldMount;
        String below;
        const bool mountKnown = knownMountOf(file, oldMount, below);
        const uint32_t count = Hcy::GP::getVolumeCount();
        for (uint32_t i = 0; i < count && !found; ++i) {
            VolumeInfo volume;
            if (!Hcy::GP::getVolumeInfo(i, volume) || !isSearchedVolumeKind(volume.kind)) continue;
            if (mountKnown) {
                FileName candidate(mountPrefix(volume.name) + below);
                if ((found = Hcy::GP::fileExists(candidate))) file = std::move(candidate);
            } else {
                found = walkBelowFolder(mountPrefix(volume.name), relative, name, file);
            }
        }
        if (found) {
            m_texts.clear(kVolumeIdSlot);
            noteCollectionChange();
        }
    }
    if (!found && !getRelativeFolder().empty()) {
        for (const String& folder : musicFolders()) {
            String prefix = folder;
            while (!prefix.empty() && prefix.back() == u'/') prefix.pop_back();
            FileName candidate = joinedPath(prefix, getRelativeFolder(), name);
            if ((found = Hcy::GP::fileExists(candidate))) {
                file = std::move(candidate);
                break;
            }
        }
    }
    if (!found) {
        if (SorvanePaths* paths = SorvanePaths::instance()) {
            const FileName folder = paths->path(kDefaultCollectionFolder);
            if (!folder.isEmpty()) {
                FileName candidate = joinedPath(folderPrefix(folder), String(), name);
                if ((found = Hcy::GP::fileExists(candidate))) file = std::move(candidate);
            }
        }
    }

    if (found) {
        updateStripeFlag(true, 0);
        updateTransientsFlag(true);
    }
    setVerified();
    setPresent(found);
    if (found && !wasThere) {
        // The file's own volume from now on: the volume id of the old place
        // would otherwise carry the found path back onto that volume.
        m_texts.clear(kVolumeIdSlot);
        noteCollectionChange();
        setLocation(file, String());
        setFileSize(-1);
        refreshFileSize();
        refresh(false, false, -1);
    }
    return found;
}

bool ContentEntryTrack::checkCdTrack(const FileName* hint)
{
    // "TrackNN.cda": the two digits name the track, counted from 1.
    const String file = fileNameOf(getLocation());
    if (file.size() != 11 || !isDigit(file[5]) || !isDigit(file[6])) {
        setPresent(false);
        return false;
    }
    const int32_t index = (file[5] - u'0') * 10 + (file[6] - u'0') - 1;
    const bool onHint = hint && !hint->isEmpty();
    const String drive = cdDriveOf(onHint ? *hint : getLocation());
    int32_t start = 0;
    const bool answered = getCdTrackStartByDriveLetter(drive, index, start);
    if (answered && onHint) setLocation(joinedPath(folderPrefix(*hint), String(), file), String());
    if (answered) storeCdPlayTime(drive, index);
    setPresent(answered);
    return answered;
}

void ContentEntryTrack::storeCdPlayTime(const String& drive, int32_t index)
{
    // The play time is the track's length: its start would give track 1 of
    // every disc two seconds.
    int32_t seconds = 0;
    if (getCdTrackLength(drive, index, seconds)) setPlayTime(seconds);
}

// ---- size and stamp -----------------------------------------------------------------

void ContentEntryTrack::refreshFileSize()
{
    if (!isVerified()) checkFile(false);
    Hcy::GP::FileInformation info;
    if (isPresent() && Hcy::GP::getFileInformation(getLocation(), info)) setFileSize(int64_t(info.size));
}

bool ContentEntryTrack::isFileStampCurrent() const
{
    Hcy::GP::FileInformation info;
    if (!Hcy::GP::getFileInformation(getLocation(), info)) return false;
    const int32_t date = Hcy::GP::fileDateKey(info);
    const bool sameDayNotLater = date == m_modifiedDate && Hcy::GP::fileSecondsOfDay(info) <= m_modifiedTime;
    const String& coverArt = getCoverArtId();
    if (!coverArt.empty() && !coverArtHasPicture(coverArt)) return sameDayNotLater;
    return date < m_modifiedDate || sameDayNotLater;
}

void ContentEntryTrack::markTagsInSync(uint32_t pendingFlag)
{
    changeFlags(pendingFlag, false);
    storeFileStamp();
    m_tagsInSync = true;
}

void ContentEntryTrack::storeFileStamp()
{
    Hcy::GP::FileInformation info;
    if (!Hcy::GP::getFileInformation(getLocation(), info)) return;
    setModifiedDate(Hcy::GP::fileDateKey(info));
    setModifiedTime(Hcy::GP::fileSecondsOfDay(info));
}

// ---- tags ---------------------------------------------------------------------------

int32_t ContentEntryTrack::readCdTrackTexts()
{
    const FileName& location = getLocation();
    const String& stem = location.namePart();
    if (stem.size() < 7) return TagFailed;
    const int32_t index = leadingNumber(stem, 5) - 1;
    const String drive = cdDriveOf(location);
    int32_t start = 0;
    // Without a disc holding the track the reader knows nothing of it: the
    // track keeps its texts rather than having them emptied.
    if (!getCdTrackStartByDriveLetter(drive, index, start)) return TagFailed;
    setTrackNumber(index + 1);
    setTrackCount(getCdTrackCount(drive));
    storeCdPlayTime(drive, index);
    setAlbum(getCdDiscText(drive, 0));
    const String title = getCdTrackText(drive, index, 0);
    if (!title.empty()) setTitle(title);
    const String performer = getCdTrackText(drive, index, 1);
    setArtist(!performer.empty() ? performer : getCdDiscText(drive, 1));
    const String third = getCdTrackText(drive, index, 3);
    if (!third.empty()) setRemixer(third);
    return TagDone;
}

int32_t ContentEntryTrack::readTags(bool skipPrivateBlock)
{
    if (!isPresent()) {
        checkFile(false);
        if (!isPresent()) return TagFailed;
    }
    // Every way out of here, a thrown one included, leaves the lock: one
    // left held would stop every tag operation of the process.
    Hcy::GP::CriticalSectionGuard held(tagLock());
    int32_t result;
    if (m_audioCd) {
        // A CD track's name is no file on Linux: it has no size to read.
        result = readCdTrackTexts();
    } else {
        if (m_fileSize < 0) {
            refreshFileSize();
            if (m_fileSize < 0) return TagFailed;
        }
        result = readTrackTags(*this, skipPrivateBlock, true);
        if (result == TagDone) {
            updateStripeFlag(true, 0);
            updateTransientsFlag(true);
        }
        if (getTitle().empty()) setTitle(getLocation().namePart());
    }
    if (result == TagDone) markTagsInSync(kFlagTagReadPending);
    logReadResult(result, getLocation());
    return result;
}

int32_t ContentEntryTrack::writeTags(bool onlyWhenEnabled)
{
    if (m_audioCd) return TagRefusedAudioCd;
    Hcy::GP::CriticalSectionGuard held(tagLock());
    // A file someone else wrote since the stamp is never overwritten; the
    // next refresh reads its tags again.
    if (!isFileStampCurrent()) return TagRefusedFileChanged;
    const int32_t mode = tagWriteMode();
    int32_t result = TagDone;
    // The private-block-only flag stays false: passed on, a tag job's write
    // would store nothing but the private block.
    if (mode != 0 || !onlyWhenEnabled) result = writeTrackTags(*this, mode > 0, mode == 2, false);
    if (result == TagDone) markTagsInSync(kFlagTagWritePending);
    logWriteResult(result, getLocation());
    return result;
}

int32_t ContentEntryTrack::writeTagsBasic()
{
    if (m_audioCd) return TagRefusedAudioCd;
    Hcy::GP::CriticalSectionGuard held(tagLock());
    if (!isFileStampCurrent()) return TagRefusedFileChanged;
    const int32_t result = writeTrackTagsDefault(*this);
    logWriteResult(result, getLocation());
    return result;
}

bool ContentEntryTrack::refresh(bool async, bool withAnalysis, int32_t priority)
{
    if (async) return queueJob(withAnalysis ? JobKind::UpdateAndCheckAnalysis : JobKind::Update, priority, true);
    if (!isVerified()) checkFile(false);
    if (isFileStampCurrent()) {
        m_tagsInSync = true;
        return true;
    }
    // The tags are read here and now: a queued read would only repeat it.
    if (Scheduler* scheduler = engineScheduler(getEngine())) {
        SmartPtr<ContentEntry> self(this);
        if (self) scheduler->removeJob(self, JobKind::ReadTag, false);
    }
    changeFlags(kFlagTagReadPending, false);
    readTags(false);
    return true;
}

bool ContentEntryTrack::requestTagRead()
{
    changeFlags(kFlagTagReadPending, true);
    return queueJob(JobKind::ReadTag, -1, true);
}

bool ContentEntryTrack::requestTagWrite()
{
    changeFlags(kFlagTagWritePending, true);
    return queueJob(JobKind::WriteTag, 255, false);
}

void ContentEntryTrack::resumePendingTagRead()
{
    if (m_flags & kFlagTagReadPending) requestTagRead();
}

// ---- analysis files -----------------------------------------------------------------

bool ContentEntryTrack::updateStripeFlag(bool test, int32_t stripeKind)
{
    if (test) {
        changeFlags(kFlagStripe, !m_audioId.isNull() && stripeFileExists(m_audioId, stripeKind));
        setEntryFlags(m_entryFlags | kEntryStripeTested);
        rebuildStatusText();
    }
    return (m_flags & kFlagStripe) != 0;
}

bool ContentEntryTrack::updateTransientsFlag(bool test)
{
    // The bit is the test's answer: everything that reads it ("Transients",
    // "Analyzed", the scheduler's test for missing analysis data) takes it
    // to mean that the data exists.
    if (test) {
        changeFlags(kFlagTransients, !m_audioId.isNull() && transientFileExists(m_audioId));
    }
    return (m_flags & kFlagTransients) != 0;
}

bool ContentEntryTrack::deleteStripeData()
{
    if (m_audioId.isNull() || !deleteStripeFile(m_audioId)) return false;
    changeFlags(kFlagStripe, false);
    return true;
}

bool ContentEntryTrack::deleteTransientData()
{
    if (m_audioId.isNull() || !deleteTransientFile(m_audioId)) return false;
    changeFlags(kFlagTransients, false);
    return true;
}
