#include "Base/Database/AudioFileTags/TagFileSave.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <taglib/tiostream.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Base/Database/AudioFileTags/TagFileAccess.h"
#include "Base/Database/AudioFileTags/TagWriteStream.h"
#include "Base/Utils/Log.h"
#include "libs/gp/PosixIo.h"

namespace {

// Holds a descriptor and closes it on every way out.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    // Closes now; false when the close reported a failure.
    bool close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

// The whole source into the destination (both at offset 0, the destination
// empty). A clone shares the blocks where the file system can (nothing is
// copied); else the kernel copies from file to file; else through a buffer.
bool copyWholeFile(int source, int destination, off_t size)
{
    if (::ioctl(destination, FICLONE, source) == 0) return true;
    off_t in = 0, out = 0;
    while (in < size) {
        const ssize_t n = ::copy_file_range(source, &in, destination, &out, size_t(size - in), 0);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) {
            errno = EIO; // the file ended before its size
            return false;
        }
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF) break;
        return false;
    }
    char buffer[64 * 1024];
    while (in < size) {
        const ssize_t got = ::pread(source, buffer, sizeof buffer, in);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got == 0) errno = EIO;
            return false;
        }
        if (::lseek(destination, out, SEEK_SET) < 0 || !Hcy::GP::writeAll(destination, buffer, size_t(got)))
            return false;
        in += got;
        out += got;
    }
    return true;
}

void logFailure(const std::string& path, const char* step, int error)
{
    writeLog(kLogWarning, "Tags not saved to " + path + " (" + step + ": " + std::strerror(error) +
                              "); the file is unchanged");
}

} // namespace

void removeStaleTagTemporaries(const std::string& target)
{
    Hcy::GP::removeStaleTemporaries(target, Hcy::GP::TemporaryNaming::Hidden);
    Hcy::GP::removeStaleTemporaries(target, Hcy::GP::TemporaryNaming::Plain);
}

bool tagFileTarget(const std::string& nativePath, std::string& target)
{
    if (nativePath.empty()) return false;
    {
        const std::unique_ptr<TagLib::IOStream> probe = openTagFile(nativePath);
        if (!probe || !probe->isOpen() || probe->readOnly()) return false;
    }
    // Renamed over a link, the copy would put a file in the link's place
    // and leave the music it points to untagged.
    char* resolved = ::realpath(nativePath.c_str(), nullptr);
    if (!resolved) return false;
    target = resolved;
    std::free(resolved);
    return true;
}

bool saveTagFile(const std::string& nativePath, const std::function<bool(TagLib::IOStream& copy)>& edit)
{
    std::string target;
    if (!tagFileTarget(nativePath, target)) return false;
    Descriptor source(Hcy::GP::openRegularFile(target.c_str(), O_RDONLY));
    struct stat facts {};
    if (source.get() < 0 || ::fstat(source.get(), &facts) != 0) {
        logFailure(target, "open", errno);
        return false;
    }
    if (!S_ISREG(facts.st_mode) || facts.st_size > LONG_MAX) return false;

    removeStaleTagTemporaries(target);
    // Set when the copy or the edit failed: the step and its errno.
    const char* editStep = nullptr;
    int editError = 0;
    // TagLib refused the save (a file not of its kind): no disk failure.
    bool refused = false;
    const auto writeCopy = [&](const std::string& temporary) {
        {
            Descriptor copy(::open(temporary.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
            if (copy.get() < 0 || !copyWholeFile(source.get(), copy.get(), facts.st_size) || !copy.close()) {
                editStep = "copy";
                editError = errno;
                return false;
            }
        }
        // The file's owner and group where we may give them, else its group
        // alone; a copy left with our own group still holds the music whole.
        if (::chown(temporary.c_str(), facts.st_uid, facts.st_gid) != 0) {
            [[maybe_unused]] const int grouped = ::chown(temporary.c_str(), uid_t(-1), facts.st_gid);
        }
        TagWriteStream stream(temporary);
        if (!stream.isOpen()) {
            editStep = "copy";
            editError = errno;
            return false;
        }
        bool saved = false;
        try {
            saved = edit(stream);
        } catch (...) {
            saved = false;
        }
        if (!stream.finish()) {
            editStep = "write";
            editError = errno;
            return false;
        }
        refused = !saved;
        return saved;
    };
    const char* failedStep = nullptr;
    bool folderSynced = true;
    if (Hcy::GP::replaceFileThrough(target, facts.st_mode & 07777, writeCopy, failedStep, folderSynced,
                                       Hcy::GP::TemporaryNaming::Hidden)) {
        if (!folderSynced) writeLog(kLogWarning, "Tags saved to " + target + ", but its folder could not be flushed");
        return true;
    }
    if (!refused) logFailure(target, editStep ? editStep : failedStep, editStep ? editError : errno);
    return false;
}
