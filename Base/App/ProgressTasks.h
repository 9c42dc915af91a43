#pragma once
// The application's long operations, run as numbered tasks of the progress
// dialog (Base/GUI/Dialogs/ProgressDialog.h): the dialog shows while its
// worker thread calls onProgressTask here, and the GUI thread hears of the
// end in onProgressFinished.
//
//   task  dialog text                    work
//   1     "Loading Track Collection"     load the collection (status "Loading Collection...")
//   2     "Storing Track Collection"     store it with a backup (status "Storing Collection...")
//   3     "Flushing Background-Tasks"    let the job scheduler finish its tag writes
//   4     "Updating settings files ..."  copy the factory settings
//
// Tasks 1 and 2 are the collection file steps of Base/Database
// (CollectionFileSteps.h): a missing file is taken from the factory
// collection, an outdated, invalid or future file is kept under a backup
// name before the user reads why, and a store keeps the old file among at
// most 50 dated backups. A load that stopped halfway, or a file that could
// not be moved aside, is never replaced by a store.
//
// The stage runners (run...Stage, storeCollection) belong to the GUI
// thread; each makes its dialog, runs it and returns when it has gone.

#include <cstdint>

#include "Base/Database/CollectionFileSteps.h"
#include "Base/GUI/Dialogs/ProgressDialog.h"
#include "Base/Utils/SmartPtr.h"
#include "libs/gp/FileName.h"
#include "libs/gp/String.h"

class ApplicationJobs;
class UserDataConverter;
class ContentCollectionMgr;
class SorvanePaths;

// The folders the tasks work in (from the application's folder table).
struct ProgressTaskFolders {
    Hcy::GP::FileName root;                // holds "collection.kxl"
    Hcy::GP::FileName factoryCollection;   // holds "collection_full.kxl", "collection_light.kxl"
    Hcy::GP::FileName collectionBackups;   // "Backup/Collection" under the root
    Hcy::GP::FileName factorySettings;     // copied by task 4 ...
    Hcy::GP::FileName userDefaultSettings; // ... into this folder

    static ProgressTaskFolders of(const SorvanePaths& paths);
};

class ApplicationProgressTasks final : public ProgressDialogSink {
public:
    enum Task : int32_t {
        TaskLoadCollection = 1,
        TaskStoreCollection = 2,
        TaskFlush = 3,
        TaskFactorySettings = 4,
        TaskCopyPreviousInstallation = 5
    };
    // The steps of the collection dialogs and of the flush.
    static constexpr int32_t kStageSteps = 300;
    static constexpr const char16_t* kLoadStageText = u"Loading Track Collection";
    static constexpr const char16_t* kStoreStageText = u"Storing Track Collection";
    static constexpr const char16_t* kFlushStageText = u"Flushing Background-Tasks";
    static constexpr const char16_t* kSettingsStageText = u"Updating settings files ...";
    static constexpr const char16_t* kCopyStageText = u"Copying files from previous installation...";
    static constexpr const char16_t* kLoadStatus = u"Loading Collection...";
    static constexpr const char16_t* kStoreStatus = u"Storing Collection...";
    static constexpr const char16_t* kCollectionFile = u"collection.kxl";

    // `jobs` (may be null) is the application's background work, which the
    // flush finishes.
    explicit ApplicationProgressTasks(ApplicationJobs* jobs);
    ~ApplicationProgressTasks();
    ApplicationProgressTasks(const ApplicationProgressTasks&) = delete;
    ApplicationProgressTasks& operator=(const ApplicationProgressTasks&) = delete;

    // Null once the background work has been released (at quit).
    void setJobs(ApplicationJobs* jobs) { m_jobs = jobs; }
    void setFolders(const ProgressTaskFolders& folders) { m_folders = folders; }
    const ProgressTaskFolders& folders() const { return m_folders; }
    // The main collection the load fills and the store writes.
    void setCollection(const SmartPtr<ContentCollectionMgr>& collection) { m_collection = collection; }
    const SmartPtr<ContentCollectionMgr>& collection() const { return m_collection; }
    Hcy::GP::FileName collectionFile() const;

    // ---- stages (GUI thread) ----
    // Task 1: what the load found (the message, if any, was shown).
    CollectionStartup runCollectionLoadStage();
    // Task 2: false without a collection, after a load that forbids
    // replacing the file, or when the store failed.
    bool runCollectionStoreStage();
    // Task 3: the scheduler flushed, idle and, once the dialog has gone,
    // cleared.
    void runFlushStage();
    // Task 4.
    void runSettingsUpdateStage();
    // Task 5: the converter copies the previous version's data into the
    // target; Escape stops it (`stopped` then true). The converter's
    // answer.
    bool runCopyPreviousInstallationStage(UserDataConverter& converter, const Hcy::GP::FileName& target,
                                          bool& stopped);

    const CollectionStartup& lastLoad() const { return m_lastLoad; }
    const CollectionShutdown& lastStore() const { return m_lastStore; }

    // ---- ProgressDialogSink ----
    // Worker thread: the dialog's task.
    void onProgressTask(ProgressDialog& dialog) override;
    // GUI thread: after the flush the scheduler is cleared.
    void onProgressFinished(ProgressDialog& dialog) override;
    // GUI thread, while a task runs: the changes the scheduler's jobs hand
    // to the collection (tag writes during the flush) are applied by its
    // owner, this thread.
    void onProgressWaiting(ProgressDialog& dialog) override;

private:
    void runStage(ProgressDialog& dialog, const char16_t* text);
    void loadCollection(ProgressDialog& dialog);
    void storeCollection(ProgressDialog& dialog);
    void installFactorySettings(ProgressDialog& dialog);

    ApplicationJobs* m_jobs;
    ProgressTaskFolders m_folders;
    SmartPtr<ContentCollectionMgr> m_collection;
    CollectionStartup m_lastLoad;
    CollectionShutdown m_lastStore;
    // The copy of task 5 while it runs.
    UserDataConverter* m_converter = nullptr;
    Hcy::GP::FileName m_copyTarget;
    bool m_copied = false;
    // A load that stopped halfway or left an unmovable file forbids stores.
    bool m_mayStore = true;
};

// Copies every file of `source` (with its sub-folders) into `target`,
// replacing files of the same name, one dialog step per file. False when a
// file or folder could not be made (each is logged as a warning).
bool copyFolderWithProgress(const Hcy::GP::FileName& source, const Hcy::GP::FileName& target,
                            ProgressIndicator* progress);
