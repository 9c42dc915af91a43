#pragma once
// The browser's bulk changes of the collection: what the progress dialog's
// worker thread does for an import (the job record and its modes), and the
// texts of the questions and messages the maintenance operations of
// BrowserFormBase (importCollection, importPlaylist, importPlaylists,
// importFolder, relocateTracks, ...) show.
//
// The job record is built on the GUI thread before the worker starts and
// only read by it. An import into the main collection runs its read there
// while the GUI thread waits in the dialog and applies the commits the
// worker hands in (the dialog's waiting ticks).

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentList.h"
#include "Base/GUI/Dialogs/ProgressDialog.h"
#include "Base/Utils/SmartPtr.h"
#include "libs/gp/FileName.h"
#include "libs/gp/String.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

namespace BrowserMaintenance {

// The modes of an import job (the progress dialog's task kind).
enum Mode : int32_t {
    // A collection-format file.
    ModeCollection = 0,
    // An M3U playlist.
    ModeM3u = 1,
    // The stripe files of a folder.
    ModeStripes = 2,
    // The audio files of a folder.
    ModeFolder = 3,
    // A folder searched for the files of missing tracks.
    ModeRelocateSearch = 4,
};
constexpr int32_t kProgressSteps = 300;

constexpr const char* kPreferTagDataCollection = "IDS_PREFER_TAG_DATA_COLLECTION";
constexpr const char* kPreferTagDataPlaylist = "IDS_PREFER_TAG_DATA_PLAYLIST";
constexpr const char* kNothingToRelocate = "IDS_NOTHING_TO_RELOCATE";
constexpr const char* kRelocatedTrackExists = "IDS_RELOCATED_TRACK_EXISTS";
constexpr const char* kTrackNotFoundInCollection = "IDS_MSG_TRACK_NOT_FOUND_IN_COLLECTION";
constexpr const char16_t* kMissingTracksText = u"The following tracks can't be found:\n";
constexpr const char16_t* kImportingCollectionTitle = u"Importing Collection";
constexpr const char16_t* kImportingPlaylistTitle = u"Importing Playlist";
constexpr const char16_t* kImportingStripesTitle = u"Importing Stripes";
constexpr const char16_t* kRelocateTitle = u"Relocate Files";
constexpr const char16_t* kUniqueNameFormat = u"%1%_%2%";
constexpr const char* kMusicFoldersKey = "Browser.Dir.Music";
constexpr const char* kShortcutsKey = "Browser.Shortcuts";
constexpr int32_t kFavouriteSlots = 12;

// The playlist question's answers that may be remembered: "Playlist" (1)
// and "File" (2), never "Cancel" (0).
constexpr uint32_t kPlaylistRememberMask = 6;

struct ImportJob {
    Hcy::GP::FileName file;
    // The list that receives the entries (a folder import), or null.
    SmartPtr<ContentList> target;
    // The manager a file is read into (null: none).
    SmartPtr<ContentCollectionMgr> targetManager;
    // True: the track data the file holds; false: the audio files' tags.
    bool useStoredTagData = false;
    bool recursive = true;
    // A folder import: the row the entries go in from (-1 appends), whether
    // an entry the list holds already is left out, and how many rows went
    // in (set by the worker).
    int32_t position = -1;
    bool unique = true;
    std::atomic<int32_t> inserted{0};
    Hcy::GP::String title;
    // The list the worker read, for the GUI thread to commit.
    SmartPtr<ContentList> readList;
    // Set by the worker: whether the job's read succeeded.
    std::atomic<bool> succeeded{false};
    // A relocation search: the file names looked for, and where each was
    // found (filled by the worker).
    std::vector<Hcy::GP::String> wantedNames;
    std::map<Hcy::GP::String, Hcy::GP::String> found;
};

// The worker side of the jobs: the progress dialog's listener for one job.
class ImportTask : public ProgressDialogSink {
public:
    ImportTask(ImportJob& job, const SmartPtr<ContentCollectionMgr>& applyOnWait) : m_job(job), m_apply(applyOnWait) {}
    void onProgressTask(ProgressDialog& dialog) override;
    void onProgressWaiting(ProgressDialog& dialog) override;

private:
    ImportJob& m_job;
    // The manager whose commits the waiting GUI thread applies.
    SmartPtr<ContentCollectionMgr> m_apply;
};

// Runs the job in a progress dialog of the mode (300 steps) and waits;
// whether the worker's read succeeded.
bool runJob(int32_t mode, ImportJob& job, const SmartPtr<ContentCollectionMgr>& applyOnWait);

// The one folder import: the audio files of the folder (and of its
// sub-folders when recursive) into the list from `position` on, read into a
// copy on the progress dialog's worker (mode 3) and committed once, applied
// on the GUI thread. False when there is nothing to import into or the
// commit failed; `inserted` the rows that went in.
bool runFolderImport(const Hcy::GP::String& title, const Hcy::GP::FileName& folder, const SmartPtr<ContentList>& target,
                     int32_t position, bool recursive, bool unique, int32_t& inserted);

// The text of "%1%_%2%" with the name and the number.
Hcy::GP::String uniqueName(const Hcy::GP::String& name, int32_t number);
// The favourites after a reset: "$COLLECTION" in slot 0, eleven empty.
std::vector<Hcy::GP::String> resetFavouriteList();

} // namespace BrowserMaintenance
