#include "Base/Database/CollectionFileSteps.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "Base/Database/ContentCollection.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Utils/FormatText.h"
#include "Base/Utils/Log.h"
#include "libs/gp/DateTime.h"
#include "libs/gp/FileSystem.h"
#include "libs/gp/PosixIo.h"

using Hcy::GP::FileName;
using Hcy::GP::String;
namespace fs = std::filesystem;

namespace {

const String kOutdatedMessage = u"The format of your collection was outdated. A backup has been made and the "
                                u"collection has been converted to the current version.";
const String kInvalidMessage = u"Your collection is invalid and could not be read. It has been renamed and a new "
                               u"collection has been created.";
const String kUnsupportedMessage = u"The format of your collection is not supported (future version). It has been "
                                   u"renamed and a new collection has been created.";
const String kBackupFolderFailed = u"Backup failed. Could not create backup directory: %1%";
const String kBackupFileFailed = u"Backup failed. Could not create backup file: %1%";
constexpr int32_t kNumberedNameLimit = 10000;

fs::path nativeOf(const FileName& file) { return fs::path(Hcy::GP::pathToNative(file.fullPath())); }
FileName fileOf(const fs::path& path) { return FileName(Hcy::GP::pathFromNative(path.native())); }

// Logged as a warning and kept for the caller.
void report(std::vector<String>& problems, const String& text)
{
    writeLog(kLogWarning, text);
    problems.push_back(text);
}

bool pathExists(const fs::path& path)
{
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

} // namespace

FileName makeNumberedFileName(const FileName& file)
{
    const fs::path path = nativeOf(file);
    if (!pathExists(path)) return file;
    const fs::path folder = path.parent_path();
    const std::string stem = path.stem().string(), extension = path.extension().string();
    fs::path candidate = path;
    for (int32_t n = 1; n < kNumberedNameLimit; ++n) {
        candidate = folder / (stem + " (" + std::to_string(n) + ")" + extension);
        if (!pathExists(candidate)) break;
    }
    return fileOf(candidate);
}

// ---- start-up ---------------------------------------------------------------------

namespace {

// The factory collection copied in place of a missing file (never over one).
void copyFactoryCollection(const fs::path& target, const fs::path& factoryFolder)
{
    if (pathExists(target)) return;
    for (const char* name : {"collection_full.kxl", "collection_light.kxl"}) {
        const fs::path source = factoryFolder / name;
        if (!pathExists(source)) continue;
        Hcy::GP::copyFile(fileOf(source), fileOf(target), true);
        return;
    }
}

// The file copied or moved beside itself under the base name, numbered
// when taken. Made: the backup's name, the message of its kind. Not made:
// no name, and the failure's message in place of one that would speak of
// a backup or a rename that never happened.
void backUpBeside(const fs::path& file, const char* base, bool move, const char* messageId, const String& message,
                  CollectionStartup& out)
{
    const FileName backup = makeNumberedFileName(fileOf(file.parent_path() / (base + file.extension().string())));
    errno = 0;
    const bool made = move ? Hcy::GP::moveFileAllowCopy(fileOf(file), backup)
                           : Hcy::GP::copyFile(fileOf(file), backup, true);
    if (!made) {
        const int cause = errno;
        out.backup = FileName();
        out.messageId = kBackupFileFailedMessageId;
        // With the system's cause: a full disk is why a copy fails at start.
        out.message = withSystemCause(formatText(kBackupFileFailed, backup.fullPath()), cause);
        writeLog(kLogWarning, out.message);
        return;
    }
    out.backup = backup;
    out.messageId = messageId;
    out.message = message;
}

} // namespace

CollectionStartup loadCollectionAtStartup(const SmartPtr<ContentCollectionMgr>& manager, const FileName& collectionFile,
                                          const FileName& factoryFolder, const volatile uint8_t* abortFlag)
{
    CollectionStartup out;
    const fs::path file = nativeOf(collectionFile);
    copyFactoryCollection(file, nativeOf(factoryFolder));
    out.result = manager->loadOrStoreFileLocked(collectionFile, false, true, false, abortFlag);
    switch (out.result) {
    case ContentCollectionMgr::FileReadOlder:
        // Stored at shut-down even without this copy: the shut-down's own
        // backup keeps the file's old form.
        backUpBeside(file, "collection_backup_outdated", false, kOutdatedCollectionMessageId, kOutdatedMessage, out);
        break;
    case ContentCollectionMgr::FileInvalid:
        backUpBeside(file, "collection_backup_invalid", true, kInvalidCollectionMessageId, kInvalidMessage, out);
        // Kept where it is when it could not be moved: it is never replaced.
        out.mayStore = !out.backup.fullPath().empty();
        break;
    case ContentCollectionMgr::FileUnsupported:
        backUpBeside(file, "collection_backup_unsupported", true, kUnsupportedCollectionMessageId,
                     kUnsupportedMessage, out);
        out.mayStore = !out.backup.fullPath().empty();
        break;
    case ContentCollectionMgr::FileReadAborted: out.mayStore = false; break;
    default: break;
    }
    return out;
}

// ---- shut-down ---------------------------------------------------------------------

namespace {

// The backups in the folder: files with the extension whose names begin
// with the base name; their number and the oldest by modification time
// (the first found wins a tie).
int32_t scanBackups(const fs::path& folder, const std::string& base, const std::string& extension, fs::path& oldest)
{
    int32_t count = 0;
    fs::file_time_type oldestTime = fs::file_time_type::max();
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_regular_file(error)) continue;
        const fs::path& path = it->path();
        if (path.extension().string() != extension || path.filename().string().rfind(base, 0) != 0) continue;
        ++count;
        const fs::file_time_type time = fs::last_write_time(path, error);
        if (!error && time < oldestTime) {
            oldestTime = time;
            oldest = path;
        }
    }
    return count;
}

} // namespace

FileName backupFile(const FileName& source, const FileName& backupFolder, const String& base, int32_t maximum,
                    bool move, std::vector<String>& problems)
{
    return backupFile(source, backupFolder, base, maximum, move ? BackupKind::Move : BackupKind::Copy, problems);
}

FileName backupFile(const FileName& source, const FileName& backupFolder, const String& base, int32_t maximum,
                    BackupKind kind, std::vector<String>& problems)
{
    const fs::path file = nativeOf(source), folder = nativeOf(backupFolder);
    if (!pathExists(file)) return FileName();
    std::error_code error;
    fs::create_directories(folder, error);
    if (!fs::is_directory(folder)) {
        const int cause = error.value();
        report(problems, withSystemCause(formatText(kBackupFolderFailed, backupFolder.fullPath()), cause));
        errno = cause;
        return FileName();
    }
    const std::string extension = file.extension().string();
    fs::path oldest;
    const int32_t count = scanBackups(folder, Hcy::GP::pathToNative(base), extension, oldest);
    // One reading of the clock names the backup: a name read field by field
    // could carry the day before midnight with the time after it.
    Hcy::GP::DateTime now;
    Hcy::GP::DateTime::now(now);
    const fs::path target = folder / (Hcy::GP::pathToNative(base + u"_" + now.toFileStamp()) + extension);
    // A copy replaces a backup of the same second; a move does not.
    bool made = false;
    errno = 0;
    switch (kind) {
    case BackupKind::Move: made = Hcy::GP::moveFileAllowCopy(source, fileOf(target)); break;
    case BackupKind::LinkOrCopy:
        // A second name costs nothing where a copy of a large collection
        // costs a second; the contents are the same.
        made = ::link(file.c_str(), target.c_str()) == 0 || Hcy::GP::copyFile(source, fileOf(target), false);
        break;
    case BackupKind::Copy: made = Hcy::GP::copyFile(source, fileOf(target), false); break;
    }
    if (!made) {
        const int cause = errno;
        report(problems, withSystemCause(formatText(kBackupFileFailed, fileOf(target).fullPath()), cause));
        errno = cause;
        return FileName();
    }
    if (count >= maximum && !oldest.empty() && oldest != target) fs::remove(oldest, error);
    return fileOf(target);
}

CollectionShutdown storeCollectionAtShutdown(const SmartPtr<ContentCollectionMgr>& manager,
                                             const FileName& collectionFile, const FileName& backupFolder,
                                             bool mayStore, const SmartPtr<ContentCollectionMgr>& history,
                                             const FileName& historyFile)
{
    CollectionShutdown out;
    const fs::path file = nativeOf(collectionFile);
    const fs::path fresh = file.parent_path() / "collectionNew.kxl";
    if (!mayStore) {
        report(out.problems, u"The collection was not stored: its file was not read completely at start-up: " +
                                 collectionFile.fullPath());
    } else if (manager->fileKnownCurrent(collectionFile) || manager->fileHoldsCollection(collectionFile)) {
        // Nothing changed since the file was read (or last stored): it
        // stays as it is, and no backup is made of it. Known from the
        // change count where it can be; else the writer's output is
        // compared with the file.
        out.stored = true;
        out.unchanged = true;
    } else if (manager->loadOrStoreFileLocked(fileOf(fresh), true, false, false, nullptr) !=
               ContentCollectionMgr::FileReadCurrent) {
        // The old file stays; what went wrong is in the log.
        report(out.problems, u"The collection could not be stored: " + fileOf(fresh).fullPath());
    } else {
        // The old file stays in place until its backup exists.
        const bool hadFile = pathExists(file);
        if (hadFile)
            out.backup = backupFile(collectionFile, backupFolder, u"collection", kMaxCollectionBackups,
                                    BackupKind::LinkOrCopy, out.problems);
        if (!hadFile || !out.backup.fullPath().empty()) {
            if (std::rename(fresh.c_str(), file.c_str()) == 0) {
                out.stored = true;
                Hcy::GP::syncParentFolder(file.native());
            } else {
                report(out.problems, u"The collection could not be stored: " + fileOf(fresh).fullPath() +
                                         u" could not replace " + collectionFile.fullPath());
            }
        }
    }
    out.historyStored = storeHistoryFile(history, historyFile, out.problems);
    return out;
}

bool storeHistoryFile(const SmartPtr<ContentCollectionMgr>& history, const FileName& historyFile,
                      std::vector<Hcy::GP::String>& problems)
{
    if (!history || history->getCollection()->size() == 0) return false;
    const bool stored = history->loadOrStoreFileLocked(historyFile, true, false, false, nullptr) ==
                        ContentCollectionMgr::FileReadCurrent;
    if (!stored) report(problems, u"The history could not be stored: " + historyFile.fullPath());
    return stored;
}
