#pragma once
// The collection file steps of the application's start-up and shut-down.
//
// Start-up: a missing collection file is first copied from the installation's
// "collection_full.kxl" (else "collection_light.kxl"), never over an
// existing file; then it is read with clearFirst. An older file is copied to
// "collection_backup_outdated", an unreadable one renamed to
// "collection_backup_invalid", a future one to
// "collection_backup_unsupported" (beside it, keeping its extension; a taken
// name becomes "<name> (1)", "<name> (2)", ... below 10000), and the user is
// told; a backup that cannot be made is what the user is told instead, and a
// file that could not be moved aside is never replaced. A read stopped
// before its end leaves an empty manager and a file that must not be
// replaced.
//
// Shut-down: a collection file known to be current (read whole or written
// by the manager, the same file since, nothing changed since:
// ContentCollectionMgr::fileKnownCurrent), or that holds byte for byte what
// a store would write, is left as it is, without a backup. Otherwise the collection is written whole to "collectionNew.kxl"
// beside the collection file (through a flushed temporary). Only then is the old
// file given a second name in the backup folder (a copy where a link cannot
// be made) as "collection_<yyyy>y<mm>m<dd>d_<hh>h<mm>m<ss>s" with its
// extension (the oldest backup goes when 50 or more lay there), and last
// "collectionNew.kxl" is renamed over it. Any failure keeps
// the old file in place and is reported: at every moment a readable
// collection file exists. The history collection is written to its file only
// when it holds an entry.

#include <cstdint>
#include <vector>

#include "Base/Utils/SmartPtr.h"
#include "libs/gp/FileName.h"
#include "libs/gp/String.h"

class ContentCollectionMgr;

// The texts shown or logged, with their string ids.
inline constexpr char kOutdatedCollectionMessageId[] = "IDS_MSG_OLD_COLLECTION";
inline constexpr char kInvalidCollectionMessageId[] = "IDS_MSG_INVALID_COLLECTION";
inline constexpr char kUnsupportedCollectionMessageId[] = "IDS_MSG_UNSUPPORTED_COLLECTION";
inline constexpr char kBackupFolderFailedMessageId[] = "IDS_COULD_NOT_CREATE_BACKUPDIR";
inline constexpr char kBackupFileFailedMessageId[] = "IDS_COULD_NOT_COPY_TO_BACKUP";

// The most collection backups kept.
inline constexpr int32_t kMaxCollectionBackups = 50;

struct CollectionStartup {
    // loadOrStoreFileLocked's answer (ContentCollectionMgr::FileResult).
    int32_t result = 0;
    // The backup made of the file (empty when none was made).
    Hcy::GP::FileName backup;
    // The message for the user (null id and empty text when none).
    const char* messageId = nullptr;
    Hcy::GP::String message;
    // Whether the shut-down may replace the collection file: false after a
    // read that stopped before its end.
    bool mayStore = true;
};

// Start-up: copies a factory collection in when the file is missing, reads
// it into `manager` (clearFirst, progress to the manager's listeners; the
// byte at abortFlag stops the read) and backs an outdated, invalid or
// unsupported file up. The backup is made before the message is returned.
CollectionStartup loadCollectionAtStartup(const SmartPtr<ContentCollectionMgr>& manager,
                                          const Hcy::GP::FileName& collectionFile,
                                          const Hcy::GP::FileName& factoryFolder, const volatile uint8_t* abortFlag);

struct CollectionShutdown {
    // The collection file now holds the collection written at shut-down.
    bool stored = false;
    // It held it already: nothing was written and no backup made.
    bool unchanged = false;
    // The backup of the old file (empty when none was made).
    Hcy::GP::FileName backup;
    // The history file was written.
    bool historyStored = false;
    // What went wrong, as logged (warnings): empty when nothing did.
    std::vector<Hcy::GP::String> problems;
};

// Shut-down: stores `manager` into collectionFile with a backup in
// backupFolder (see above); nothing is written when mayStore is false.
// Then the history manager (when given and holding an entry) into
// historyFile.
CollectionShutdown storeCollectionAtShutdown(const SmartPtr<ContentCollectionMgr>& manager,
                                             const Hcy::GP::FileName& collectionFile,
                                             const Hcy::GP::FileName& backupFolder, bool mayStore,
                                             const SmartPtr<ContentCollectionMgr>& history,
                                             const Hcy::GP::FileName& historyFile);

// The history collection into its file when it holds anything; false when
// there was nothing to store or it could not be stored (logged as a warning
// and added to `problems`).
bool storeHistoryFile(const SmartPtr<ContentCollectionMgr>& history, const Hcy::GP::FileName& historyFile,
                      std::vector<Hcy::GP::String>& problems);

// Backs `source` up into `backupFolder` (made with its missing parents) as
// "<base>_<yyyy>y<mm>m<dd>d_<hh>h<mm>m<ss>s" with the source's extension,
// copied or, with `move`, moved (across file systems copied, then removed).
// A copy replaces a backup of the same second; a move fails on it. When the
// folder held `maximum` or more files of that extension whose names begin
// with `base`, the one written longest ago goes. Returns the backup, or the
// empty name when the source is missing or nothing was made; the folder or
// file that could not be made is logged (warning) and added to `problems`.
Hcy::GP::FileName backupFile(const Hcy::GP::FileName& source, const Hcy::GP::FileName& backupFolder,
                             const Hcy::GP::String& base, int32_t maximum, bool move,
                             std::vector<Hcy::GP::String>& problems);
// How backupFile makes the backup. LinkOrCopy gives the file a second name
// in the backup folder (a copy where the folder lies on another file
// system, or a backup of the same second exists): only for a file that is
// never written in place, only ever replaced by a rename, as the collection
// file is, so that the second name keeps the old contents.
enum class BackupKind { Copy, Move, LinkOrCopy };
Hcy::GP::FileName backupFile(const Hcy::GP::FileName& source, const Hcy::GP::FileName& backupFolder,
                             const Hcy::GP::String& base, int32_t maximum, BackupKind kind,
                             std::vector<Hcy::GP::String>& problems);

// "%1% (%2%)" with the base name and 1, 2, ... below 10000: the first free
// name for `file` in its folder (the file itself when free), keeping the
// extension. The last one tried when all are taken.
Hcy::GP::FileName makeNumberedFileName(const Hcy::GP::FileName& file);
