#include "libs/gp/FileStorage.h"

#include "libs/gp/LibraryLog.h"
#include "libs/gp/FileName.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Hcy::GP {

namespace {

constexpr size_t kFileBufferSize = 64 * 1024;

bool isExistingFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

const char* fileKindName(mode_t mode)
{
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return "not a file";
}

void reportNotARegularFile(const std::string& path, const char* kind)
{
    writeLibraryLog(kLogError, pathFromNative("\"" + path + "\" not opened: not a regular file (" + kind + ")"));
}

} // namespace

FileStorage::FileStorage() : m_name(std::make_unique<FileName>()) {}

FileStorage::~FileStorage()
{
    close();
}

const FileName& FileStorage::fileName() const
{
    return *m_name;
}

int64_t FileStorage::querySize() const
{
    if (!m_file) return 0;
    struct stat st {};
    if (::fstat(::fileno(m_file), &st) != 0) return 0;
    return int64_t(st.st_size);
}

bool FileStorage::open(const FileName& name, int32_t mode)
{
    if (isOpen()) close();
    if (mode != StorageModeRead && mode != StorageModeWrite && mode != StorageModeReadWrite) return false;
    if (name.kind() != FileName::File || !name.containerPart().empty() || name.fullPath().empty()) return false;

    const std::string path = pathToNative(name.fullPath());
    // A folder is never truncated into a file: refused before any attempt.
    if (mode == StorageModeWrite && isExistingFolder(path)) return false;
    auto failed = [this] {
        // Open but failed, without a file, until closed or opened again.
        m_mode = StorageModeNone;
        m_state = StorageFailed;
        return false;
    };

    // Opened without blocking and checked before anything else: a named pipe
    // would hold a plain open until some writer (or reader) came, and a
    // device or socket is no file. Truncation waits for the check too.
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    const char* how = "rb";
    if (mode == StorageModeWrite) {
        flags |= O_WRONLY | O_CREAT;
        how = "wb";
    } else if (mode == StorageModeReadWrite) {
        flags |= O_RDWR | O_CREAT;
        how = "r+b";
    } else {
        flags |= O_RDONLY;
    }
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
        // A pipe without a reader refuses a writer this way.
        if (errno == ENXIO) reportNotARegularFile(path, "a named pipe");
        return failed();
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // A folder opens for reading on Linux; reading it fails later, so it
        // is refused here as the open of a file that cannot be read.
        if (!S_ISDIR(st.st_mode)) reportNotARegularFile(path, fileKindName(st.st_mode));
        ::close(fd);
        return failed();
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0 ||
        (mode == StorageModeWrite && ::ftruncate(fd, 0) != 0)) {
        ::close(fd);
        return failed();
    }
    m_file = ::fdopen(fd, how);
    if (!m_file) {
        ::close(fd);
        return failed();
    }
    std::setvbuf(m_file, nullptr, _IOFBF, kFileBufferSize);
    // One thread at a time uses a storage, so the handle's own lock on
    // every call is pure cost.
    ::__fsetlocking(m_file, FSETLOCKING_BYCALLER);
    m_mode = mode;
    m_state = StorageGood;
    *m_name = name;
    m_size = mode == StorageModeWrite ? 0 : int64_t(st.st_size);
    m_lastDirection = 0;
    return true;
}

bool FileStorage::close()
{
    if (!isOpen()) return true;
    bool ok = true;
    if (m_file) {
        ok = std::fflush(m_file) == 0 && !std::ferror(m_file);
        ok = std::fclose(m_file) == 0 && ok;
        m_file = nullptr;
    }
    m_name->clear();
    m_size = 0;
    m_mode = StorageModeNone;
    m_state = StorageClosed;
    m_lastDirection = 0;
    return ok;
}

bool FileStorage::flush()
{
    if (!m_file) {
        m_state = StorageFailed;
        return false;
    }
    bool ok = std::fflush(m_file) == 0;
    m_size = querySize();
    if (!ok) m_state = StorageFailed;
    return ok;
}

int64_t FileStorage::getSize()
{
    if (m_mode & StorageModeWrite) {
        if (!m_file) return 0;
        // Bytes still in the handle's buffer belong to the file's size.
        std::fflush(m_file);
        m_size = querySize();
    }
    return m_size;
}

void FileStorage::switchDirection(int8_t direction)
{
    if (m_lastDirection != 0 && m_lastDirection != direction) ::fseeko(m_file, 0, SEEK_CUR);
    m_lastDirection = direction;
}

uint32_t FileStorage::read(void* buffer, uint32_t count)
{
    if (!m_file || !isGood()) return 0;
    switchDirection(1);
    size_t n = std::fread(buffer, 1, count, m_file);
    if (n < count) m_state = StorageFailed;
    else if (std::feof(m_file)) m_state = StorageAtEnd;
    return uint32_t(n);
}

uint32_t FileStorage::write(const void* data, uint32_t count)
{
    if (!m_file || !isGood()) return 0;
    switchDirection(2);
    size_t n = std::fwrite(data, 1, count, m_file);
    if (n < count) {
        m_state = StorageFailed;
        return 0;
    }
    m_state = StorageGood;
    return count;
}

int64_t FileStorage::getPosition64()
{
    if (!isOpen()) return -1;
    if (!m_file) {
        m_state = StorageFailed;
        return -1;
    }
    off_t at = ::ftello(m_file);
    if (at < 0) {
        m_state = StorageFailed;
        return -1;
    }
    return int64_t(at);
}

void FileStorage::seek64(int64_t offset, int origin)
{
    if (!m_file) return;
    int whence;
    switch (origin) {
    case SeekFromStart: whence = SEEK_SET; break;
    case SeekFromCurrent:
        if (!isGood()) return;
        whence = SEEK_CUR;
        break;
    case SeekFromEnd: whence = SEEK_END; break;
    default: m_state = StorageFailed; return;
    }
    if (::fseeko(m_file, off_t(offset), whence) != 0) {
        m_state = StorageFailed;
        return;
    }
    m_lastDirection = 0;
    // The seek cleared the handle's end-of-file mark, so "at end" no longer
    // holds either.
    m_state = StorageGood;
}

} // namespace Hcy::GP
