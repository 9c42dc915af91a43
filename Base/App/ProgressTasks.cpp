/*
 * Runs the application's long start-up and shut-down operations behind a progress dialog. Each
 * stage runner puts its inputs into members, makes a dialog carrying a task number and hands it to
 * runStage; the worker thread then comes back through onProgressTask, which picks the work by that
 * number and leaves the result in members for the runner to return. Folders and collection have to
 * be set before the stages that use them. The load also decides, through m_mayStore, whether a
 * later store may replace the collection file.
 */
#include "Base/App/ProgressTasks.h"

#include "Base/App/UserDataConverter.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "Base/App/ApplicationJobs.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/GUI/Dialogs/MessageDialog.h"
#include "Base/Settings/SorvanePaths.h"
#include "Base/Utils/FormatText.h"
#include "Base/Utils/Log.h"
#include "libs/gp/FileSystem.h"

using Hcy::GP::FileName;
using Hcy::GP::String;
namespace fs = std::filesystem;

namespace {

// In these warnings %1% is the place where formatText puts the path concerned.
const String kNoFactorySettings = u"Could not locate factory settings folder: %1%! Please reinstall!";
const String kCannotCreateFolder = u"Could not create folder: %1%";
const String kCannotCopyFile = u"Could not copy file: %1%";

fs::path nativeOf(const FileName& file) { return fs::path(Hcy::GP::pathToNative(file.fullPath())); }

// The collection file's progress, as the collection manager reports it to
// its listeners while a file operation runs on this task's thread.
class CollectionProgress : public ContentCollectionMgrSink {
public:
    CollectionProgress(ContentCollectionMgr& manager, ProgressDialog& dialog)
        : m_manager(manager), m_report(dialog)
    {
        // Registered in the body, when m_report is already built, so a report arriving at once
        // finds it ready; the destructor unregisters before m_report goes.
        m_manager.addSink(this);
    }
    ~CollectionProgress() { m_manager.removeSink(this); }
    void onProgress(int32_t, float percent) override { m_report.progress(percent); }

private:
    ContentCollectionMgr& m_manager;
    ProgressDialogEntrySerialize m_report;
};

} // namespace

ProgressTaskFolders ProgressTaskFolders::of(const SorvanePaths& paths)
{
    ProgressTaskFolders folders;
    folders.root = paths.path(SorvanePaths::Root);
    // The installation keeps its collection templates with its factory
    // settings.
    folders.factoryCollection = paths.path(SorvanePaths::FactorySettings);
    folders.collectionBackups = paths.path(SorvanePaths::CollectionBackups);
    folders.factorySettings = paths.path(SorvanePaths::FactorySettings);
    folders.userDefaultSettings = paths.path(SorvanePaths::UserDefaultSettings);
    return folders;
}

ApplicationProgressTasks::ApplicationProgressTasks(ApplicationJobs* jobs) : m_jobs(jobs) {}

ApplicationProgressTasks::~ApplicationProgressTasks() = default;

FileName ApplicationProgressTasks::collectionFile() const
{
    // The slash is added only when missing: root "/a/b" gives "/a/b/collection.kxl", "/a/b/" gives
    // the same, and an empty root leaves the bare file name.
    String path = m_folders.root.fullPath();
    if (!path.empty() && path.back() != u'/') path += u'/';
    return FileName(path + kCollectionFile);
}

void ApplicationProgressTasks::runStage(ProgressDialog& dialog, const char16_t* text)
{
    // The dialog is a local of the calling stage, so this object listens only for the length of
    // the run. The call in between returns once the dialog has gone, which is why callers may read
    // the results right after it.
    dialog.addSink(this);
    dialog.startWorkerThread({text});
    dialog.removeSink(this);
}

bool ApplicationProgressTasks::runCopyPreviousInstallationStage(UserDataConverter& converter,
                                                                 const Hcy::GP::FileName& target, bool& stopped)
{
    // The worker gets its arguments through these members. m_copied is reset first, so a run that
    // never reaches the converter answers false instead of repeating an earlier result.
    m_converter = &converter;
    m_copyTarget = target;
    m_copied = false;
    ProgressDialog dialog(TaskCopyPreviousInstallation);
    dialog.setProgressRange(0);
    runStage(dialog, kCopyStageText);
    stopped = dialog.isCancelled();
    // The converter belongs to the caller and is only borrowed for the run.
    m_converter = nullptr;
    return m_copied;
}

CollectionStartup ApplicationProgressTasks::runCollectionLoadStage()
{
    // Cleared before the check, so without a collection the caller gets an empty result, not that
    // of an earlier load.
    m_lastLoad = CollectionStartup();
    if (!m_collection) return m_lastLoad;
    ProgressDialog dialog(TaskLoadCollection);
    dialog.setProgressRange(kStageSteps);
    runStage(dialog, kLoadStageText);
    return m_lastLoad;
}

bool ApplicationProgressTasks::runCollectionStoreStage()
{
    m_lastStore = CollectionShutdown();
    // m_mayStore starts out true, so a store without any load before it is allowed; once a load
    // has set it to false, only another load can lift that.
    if (!m_collection || !m_mayStore) return false;
    // The path is fixed here and travels with the dialog; storeCollection reads it back through
    // dialog.file().
    ProgressDialog dialog(TaskStoreCollection, collectionFile());
    dialog.setProgressRange(kStageSteps);
    runStage(dialog, kStoreStageText);
    return m_lastStore.stored;
}

void ApplicationProgressTasks::runFlushStage()
{
    if (!m_jobs) return;
    ProgressDialog dialog(TaskFlush);
    dialog.setProgressRange(kStageSteps);
    runStage(dialog, kFlushStageText);
}

void ApplicationProgressTasks::runSettingsUpdateStage()
{
    ProgressDialog dialog(TaskFactorySettings);
    dialog.setProgressRange(0);
    runStage(dialog, kSettingsStageText);
}

void ApplicationProgressTasks::onProgressTask(ProgressDialog& dialog)
{
    switch (dialog.task()) {
    case TaskLoadCollection: loadCollection(dialog); break;
    case TaskStoreCollection: storeCollection(dialog); break;
    case TaskFlush:
        if (m_jobs) m_jobs->flushForShutDown(&dialog);
        break;
    case TaskFactorySettings: installFactorySettings(dialog); break;
    case TaskCopyPreviousInstallation:
        if (m_converter) {
            // Both the dialog pointer and the abort check refer to a dialog that dies with the
            // stage, while the converter lives on with the caller. They are therefore taken out
            // again as soon as convert returns.
            m_converter->setProgressDialog(&dialog);
            m_converter->setAbortCheck([&dialog] { return dialog.isCancelled(); });
            m_copied = m_converter->convert(m_copyTarget);
            m_converter->setProgressDialog(nullptr);
            m_converter->setAbortCheck({});
        }
        break;
    default: break;
    }
}

void ApplicationProgressTasks::onProgressFinished(ProgressDialog& dialog)
{
    // Only the flush has a second half: flushForShutDown ran on the worker, and finishShutDown
    // follows here on the GUI thread. The other tasks leave their results in members.
    if (dialog.task() == TaskFlush && m_jobs) m_jobs->finishShutDown();
}

void ApplicationProgressTasks::onProgressWaiting(ProgressDialog&)
{
    if (m_collection) m_collection->processCommits();
    // The flush waits for the running step, whose commit may be open on
    // another manager (a player's, a CD's): pumping only the collection left
    // the quit waiting for good.
    if (m_jobs) m_jobs->pumpOpenCommit();
}

void ApplicationProgressTasks::loadCollection(ProgressDialog& dialog)
{
    dialog.setStatusText(kLoadStatus);
    {
        // The inner block ends the progress reports before the message below is shown.
        CollectionProgress progress(*m_collection, dialog);
        m_lastLoad = loadCollectionAtStartup(m_collection, collectionFile(), m_folders.factoryCollection, nullptr);
    }
    // Carried over to the store stage, which refuses to run when this is false.
    m_mayStore = m_lastLoad.mayStore;
    // The backup is made by now: the user reads of it only once it exists.
    if (!m_lastLoad.message.empty()) showMessageDialogDefault(m_lastLoad.message);
}

void ApplicationProgressTasks::storeCollection(ProgressDialog& dialog)
{
    dialog.setStatusText(kStoreStatus);
    CollectionProgress progress(*m_collection, dialog);
    m_lastStore = storeCollectionAtShutdown(m_collection, dialog.file(), m_folders.collectionBackups, m_mayStore,
                                            SmartPtr<ContentCollectionMgr>(), FileName());
}

void ApplicationProgressTasks::installFactorySettings(ProgressDialog& dialog)
{
    const FileName& factory = m_folders.factorySettings;
    // A missing source ends the task with a log line only; the stage returns nothing, so its
    // caller does not learn of it.
    if (factory.fullPath().empty() || !Hcy::GP::directoryExists(factory)) {
        writeLog(kLogWarning, formatText(kNoFactorySettings, factory.fullPath()));
        return;
    }
    const FileName& target = m_folders.userDefaultSettings;
    // The tests run left to right: an empty name fails before the disk is touched, and the folder
    // is created only when it does not exist yet.
    if (target.fullPath().empty() ||
        (!Hcy::GP::directoryExists(target) && !Hcy::GP::createDirectoryPath(target, true))) {
        writeLog(kLogWarning, formatText(kCannotCreateFolder, target.fullPath()));
        return;
    }
    copyFolderWithProgress(factory, target, &dialog);
}

bool copyFolderWithProgress(const FileName& source, const FileName& target, ProgressIndicator* progress)
{
    // Works in three passes: list everything, make the folders, copy the files. Paths are kept
    // relative to the source so that they can be appended to either side: "/f/x/a.txt" under "/f"
    // becomes "x/a.txt" and lands in "x/a.txt" under the target.
    const fs::path from = nativeOf(source), to = nativeOf(target);
    std::error_code error;
    std::vector<fs::path> files, folders;
    for (fs::recursive_directory_iterator it(from, error), end; !error && it != end; it.increment(error)) {
        if (it->is_directory(error)) folders.push_back(fs::relative(it->path(), from, error));
        else if (it->is_regular_file(error)) files.push_back(fs::relative(it->path(), from, error));
    }
    // A walk that breaks off still has the files listed up to then copied, but the result is
    // already false.
    bool whole = !error;
    if (error) writeLog(kLogWarning, formatText(kCannotCopyFile, Hcy::GP::pathFromNative(from.native())));
    // Folders come first because copy_file does not make missing parents; this also carries over
    // empty folders. One that already exists is no error, so the source is merged into an existing
    // target.
    for (const fs::path& folder : folders) {
        std::error_code made;
        fs::create_directories(to / folder, made);
        if (made) {
            whole = false;
            writeLog(kLogWarning, formatText(kCannotCreateFolder, Hcy::GP::pathFromNative((to / folder).native())));
        }
    }
    int32_t step = 0;
    for (const fs::path& file : files) {
        std::error_code copied;
        // Without overwrite_existing, a file already in the target would be reported as an error.
        // Target files with no counterpart in the source stay untouched.
        fs::copy_file(from / file, to / file, fs::copy_options::overwrite_existing, copied);
        if (copied) {
            whole = false;
            writeLog(kLogWarning, formatText(kCannotCopyFile, Hcy::GP::pathFromNative((to / file).native())));
        }
        // A failed file counts as a step too: with three files the position ends at 3 even if the
        // second could not be copied.
        if (progress) progress->setPosition(++step);
    }
    return whole;
}
