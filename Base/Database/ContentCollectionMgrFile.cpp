// Reading and writing a manager's collection file in one locked operation.

#include "Base/Database/ContentCollectionMgr.h"


#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

#include "Base/Database/CollectionChanges.h"
#include "Base/Database/ContentEntry.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/KxlSax.h"
#include "Base/Utils/Log.h"
#include "libs/gp/FileName.h"
#include "libs/gp/FileStorage.h"
#include "libs/gp/FileSystem.h"
#include "libs/gp/PosixIo.h"
#include "libs/xml/SaxParser.h"
#include "libs/xml/SaxWriter.h"

using Hcy::GP::CriticalSectionGuard;
using Hcy::GP::FileName;
using Hcy::GP::String;
using Hcy::GP::ThreadId;

namespace {

// Mode of a written collection file: the user's alone to change, others may
// read it (an exported playlist is meant to be passed on).
constexpr mode_t kCollectionFileMode = S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;

void logUnreadable(const FileName& file)
{
    writeLog(kLogWarning, String(u"Could not read collection/playlist file:") + file.fullPath());
}

// A storage that writes nothing: it compares every byte written with the
// next bytes of an existing file and remembers whether all matched. The
// first difference fails the storage, so that the writer stops early.
class ComparingStorage : public Hcy::GP::IStorage {
public:
    explicit ComparingStorage(const FileName& file)
    {
        m_mode = Hcy::GP::StorageModeWrite;
        m_state = m_file.open(file, Hcy::GP::StorageModeRead) && m_file.isGood() ? Hcy::GP::StorageGood
                                                                                  : Hcy::GP::StorageFailed;
    }
    uint32_t read(void*, uint32_t) override { return 0; }
    uint32_t write(const void* data, uint32_t count) override
    {
        if (hasFailed()) return 0;
        const auto* bytes = static_cast<const uint8_t*>(data);
        for (uint32_t done = 0; done < count;) {
            const uint32_t n = std::min<uint32_t>(count - done, sizeof m_chunk);
            if (m_file.read(m_chunk, n) != n || std::memcmp(m_chunk, bytes + done, n) != 0) {
                setFailed();
                return done;
            }
            done += n;
        }
        m_position += count;
        return count;
    }
    int64_t getPosition64() override { return m_position; }
    void seek64(int64_t, int) override { setFailed(); }
    // Every byte written matched, and the file holds no more than that.
    bool matchedWhole()
    {
        uint8_t more = 0;
        return !hasFailed() && m_file.read(&more, 1) == 0;
    }

private:
    Hcy::GP::FileStorage m_file;
    int64_t m_position = 0;
    uint8_t m_chunk[16384];
};

// The temporary's own descriptor as a storage for the writer: every block
// the writer hands over goes to the file at once, and every few megabytes the
// kernel is told to start writing the pages so far to the disk, so that the
// flush before the rename waits for the last of them only rather than for
// the whole file (the writer's blocks are formatted meanwhile).
class WritebackStorage : public Hcy::GP::IStorage {
public:
    explicit WritebackStorage(int fd) : m_fd(fd)
    {
        m_mode = Hcy::GP::StorageModeWrite;
        m_state = Hcy::GP::StorageGood;
    }
    uint32_t read(void*, uint32_t) override { return 0; }
    uint32_t write(const void* data, uint32_t count) override
    {
        if (hasFailed()) return 0;
        if (!Hcy::GP::writeAll(m_fd, data, count)) {
            // errno stays the write's: the caller names it.
            setFailed();
            return 0;
        }
        m_position += count;
        if (m_position - m_started >= kWritebackStep) {
            // Only a hint: where the kernel cannot, the flush does it all.
            (void)::sync_file_range(m_fd, m_started, m_position - m_started, SYNC_FILE_RANGE_WRITE);
            m_started = m_position;
        }
        return count;
    }
    int64_t getPosition64() override { return m_position; }
    void seek64(int64_t, int) override { setFailed(); }

private:
    static constexpr int64_t kWritebackStep = 8 << 20;
    const int m_fd;
    int64_t m_position = 0;
    int64_t m_started = 0;
};

} // namespace

template <class Result, class Work>
Result ContentCollectionMgr::asFileOperation(Result failed, Work&& work)
{
    abortRunningQuery();
    const ThreadId previousOwner = getOwnerThread();
    CriticalSectionGuard tables(m_tableLock);
    CriticalSectionGuard lists(m_listLock);
    setOwnerThread(ThreadId::current());
    // The usual owner may be half-way through a read of the entries
    // without tableLock; from now on its reads take it and wait.
    waitForOwnerReads();
    setFileOperationActive(true);
    Result result = failed;
    try {
        result = work();
    } catch (...) {
        // The work turns its failures into results; this only guards the
        // owner's restoration.
        result = failed;
    }
    setFileOperationActive(false);
    setOwnerThread(previousOwner);
    return result;
}

bool ContentCollectionMgr::fileHoldsCollection(const FileName& file)
{
    return asFileOperation(false, [&] {
        // A store drops audio-CD tracks first: with one, the file differs.
        for (const SmartPtr<ContentEntry>& entry : m_collection->entriesInOrder()) {
            SmartPtr<ContentEntryTrack> track;
            if (entry->toTrack(track) && track && track->isAudioCd()) return false;
        }
        if (!Hcy::GP::fileExists(file)) return false;
        SmartPtr<ContentCollectionMgr> self(this);
        KxlSax::KxlRootNode root(self, file, KxlSax::kCurrentVersion, false);
        ComparingStorage compare(file);
        // The writer's answer is false at the first difference; only a
        // whole match counts.
        const bool written = SaxSerializationHelper::writeNodeTree(compare, &root);
        return written && compare.matchedWhole();
    });
}

ContentCollectionMgr::FileStamp ContentCollectionMgr::stampOf(const std::string& path, uint64_t changes)
{
    FileStamp stamp;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return stamp;
    stamp.valid = true;
    stamp.device = uint64_t(info.st_dev);
    stamp.inode = uint64_t(info.st_ino);
    stamp.size = int64_t(info.st_size);
    stamp.modifiedSeconds = int64_t(info.st_mtim.tv_sec);
    stamp.modifiedNanoseconds = int64_t(info.st_mtim.tv_nsec);
    stamp.changes = changes;
    return stamp;
}

bool ContentCollectionMgr::fileKnownCurrent(const FileName& file)
{
    return asFileOperation(false, [&] {
        if (!m_currentFile.valid || m_currentFile.changes != collectionChangeCount()) return false;
        const FileStamp now = stampOf(Hcy::GP::pathToNative(file.fullPath()), m_currentFile.changes);
        return now.valid && now.device == m_currentFile.device && now.inode == m_currentFile.inode &&
               now.size == m_currentFile.size && now.modifiedSeconds == m_currentFile.modifiedSeconds &&
               now.modifiedNanoseconds == m_currentFile.modifiedNanoseconds;
    });
}

int32_t ContentCollectionMgr::fileKindOfName(const String& extension)
{
    if (extension == u"M3U") return 1;
    if (extension == u"KXL") return 0;
    return 3;
}

String ContentCollectionMgr::fileKindText(int32_t kind)
{
    if (kind == 0) return u"KXL";
    if (kind == 1) return u"M3U";
    return String();
}

int32_t ContentCollectionMgr::loadOrStoreFileLocked(const FileName& file, bool write, bool clearFirst,
                                                    bool readContext, const volatile uint8_t* abortFlag)
{
    return asFileOperation(int32_t(FileInvalid),
                           [&] { return loadOrStoreFile(file, write, clearFirst, readContext, abortFlag); });
}

int32_t ContentCollectionMgr::loadOrStoreFile(const FileName& file, bool write, bool clearFirst, bool readContext,
                                              const volatile uint8_t* abortFlag)
{
    SmartPtr<ContentCollectionMgr> self(this);
    if (write) {
        // Audio-CD tracks are never stored.
        std::set<uint32_t> cdTracks;
        for (const SmartPtr<ContentEntry>& entry : m_collection->entriesInOrder()) {
            SmartPtr<ContentEntryTrack> track;
            if (entry->toTrack(track) && track && track->isAudioCd()) cdTracks.insert(entry->getLocationId());
        }
        if (!cdTracks.empty()) removeEntries(cdTracks, RemoveEntriesOnly);
        // Counted before a byte is written: any change from here on, on any
        // thread, makes the count move past it.
        const uint64_t changes = collectionChangeCount();
        m_currentFile = FileStamp();

        const std::string target = Hcy::GP::pathToNative(file.fullPath());
        Hcy::GP::removeStaleTemporaries(target);
        KxlSax::KxlRootNode root(self, file, KxlSax::kCurrentVersion, false);
        const char* failedStep = nullptr;
        bool folderSynced = true;
        // Through a temporary renamed over the file once it is whole: a full
        // disk or a crash mid-write leaves the old file as it was.
        const bool replaced = Hcy::GP::replaceFileWriting(
            target, kCollectionFileMode,
            [&](int fd) {
                WritebackStorage storage(fd);
                return SaxSerializationHelper::writeNodeTree(storage, &root) && storage.isGood();
            },
            failedStep, folderSynced);
        if (!replaced) {
            writeLog(kLogError, "Could not write collection/playlist file: " + target + " (" + failedStep + ": " +
                                    std::strerror(errno) + ")");
            return FileInvalid;
        }
        if (!folderSynced)
            writeLog(kLogWarning, "Collection/playlist file " + target + " written, but its folder could not be flushed");
        m_currentFile = stampOf(target, changes);
        return FileReadCurrent;
    }

    // A read changes what the manager holds: the file last known current
    // is so no longer (unless this read makes it so below).
    m_currentFile = FileStamp();
    if (clearFirst) clear(true);
    if (!Hcy::GP::fileExists(file)) return FileMissing;
    KxlSax::KxlRootNode root(self, file, KxlSax::kCurrentVersion, readContext);
    bool whole = false;
    try {
        whole = SaxSerializationHelper::readNodeTreeAbortable(file, &root, abortFlag);
    } catch (const std::runtime_error&) {
        logUnreadable(file);
        clear(true);
        return root.getVersion() > KxlSax::kCurrentVersion ? FileUnsupported : FileInvalid;
    } catch (...) {
        logUnreadable(file);
        clear(true);
        return FileInvalid;
    }
    if (!whole) {
        // Stopped before its end: half a collection is no collection. (A
        // flag set once the read had ended stops nothing: the reader says
        // which it was, the flag cannot.)
        clear(true);
        return FileReadAborted;
    }
    if (root.getVersion() < KxlSax::kCurrentVersion) return FileReadOlder;
    // The manager holds exactly what the file holds only after a read into
    // an empty manager that added nothing of its own.
    if (clearFirst && !readContext)
        m_currentFile = stampOf(Hcy::GP::pathToNative(file.fullPath()), collectionChangeCount());
    return FileReadCurrent;
}
