#pragma once
// Small POSIX helpers shared by the base library's platform code.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace Hcy::GP {

// Writes all `length` bytes, retrying after signals and short writes; false
// on the first error. Async-signal-safe (it calls write(2) only), so the
// crash handler may use it.
inline bool writeAll(int fd, const void* data, size_t length)
{
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = ::write(fd, p, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        length -= size_t(n);
    }
    return true;
}

// Opens `path` only when it is a regular file, and never waits to do so:
// a named pipe (a file from outside may be one whatever its name) holds a
// plain open until a writer comes, so the open is made with O_NONBLOCK,
// the descriptor is checked with fstat, and only then is the flag cleared
// for ordinary blocking reads and writes. `flags` is O_RDONLY or O_RDWR
// (O_CLOEXEC and O_NOCTTY are added). -1 otherwise, errno set (EINVAL for
// something that is not a regular file).
inline int openRegularFile(const char* path, int flags)
{
    const int fd = ::open(path, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st {};
    int err = EINVAL;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const int status = ::fcntl(fd, F_GETFL);
        if (status >= 0 && ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == 0)
            return fd;
        err = errno;
    }
    ::close(fd);
    errno = err;
    return -1;
}

// The same as a stdio stream: "rb" opens for reading, "r+b" for reading
// and writing; null otherwise, errno set.
inline std::FILE* openRegularFileStream(const char* path, const char* mode)
{
    const bool update = std::string_view(mode).find('+') != std::string_view::npos;
    const int fd = openRegularFile(path, update ? O_RDWR : O_RDONLY);
    if (fd < 0)
        return nullptr;
    std::FILE* file = ::fdopen(fd, mode);
    if (!file) {
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return file;
}

// Reads a whole file into `text`, at most `limit` bytes (the rest is left
// unread). False, with errno from the failing call, when the file cannot be
// opened or read.
inline bool readWholeFile(const char* path, std::string& text, size_t limit = SIZE_MAX)
{
    text.clear();
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[16384];
    while (text.size() < limit) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            ::close(fd);
            errno = err;
            return false;
        }
        if (n == 0)
            break;
        text.append(buffer, size_t(n));
    }
    ::close(fd);
    return true;
}

// ---- files replaced through a temporary beside them ---------------------------
//
// A file we rewrite goes to a temporary in its own folder, named after it
// ("<file name>.tmp-" and the six letters or digits mkstemp picks), is
// flushed, and is renamed over the old file. The writer holds an exclusive
// flock on the temporary from its creation until after the rename, and the
// kernel drops that lock when the writer dies. So a temporary of that
// pattern that nobody holds locked is a stale one: its writer was killed
// mid-save. Age proves nothing here (a save killed a moment ago leaves a
// fresh file, a save on a stalled disk an old one); the lock does.

// How a temporary is named beside its target.
enum class TemporaryNaming : uint8_t {
    // "<file name>.tmp-XXXXXX": beside the program's own files.
    Plain,
    // ".<file name>.XXXXXX.hcysave": beside a user's files (a tag write
    // copies the music). The leading dot hides it from file managers and
    // folder scans, and the suffix is ours, so that no music player or
    // library takes a copy left by a killed write for a track.
    Hidden,
};

// Creates and locks the temporary for `target` (mode 0600, close-on-exec).
// Returns its descriptor and its path in `tempPath`, or -1 with errno. Keep
// the descriptor open until the temporary has been renamed or removed:
// closing it releases the lock.
int createLockedTemporary(const std::string& target, std::string& tempPath,
                          TemporaryNaming naming = TemporaryNaming::Plain);

// Removes the stale temporaries of `target`: regular files of this user,
// named exactly by the writer's pattern for that file name, that no live
// writer holds locked. Nothing else in the folder is touched. Returns how
// many were removed.
size_t removeStaleTemporaries(const std::string& target, TemporaryNaming naming = TemporaryNaming::Plain);

// Whether a file name (no folder) is a hidden temporary's, of any target.
bool isHiddenTemporaryName(const std::string& name);
// Removes the file at `path` when its name is a hidden temporary's and it is
// stale (a regular file of this user that no writer holds locked): what a
// folder scan does with each such name it meets. True when removed.
bool removeStaleHiddenTemporary(const std::string& path);
// The same for every hidden temporary in `folder`; how many were removed.
size_t removeStaleHiddenTemporariesIn(const std::string& folder);

// Flushes the folder holding `path`, so that a rename into it survives a
// power loss.
bool syncParentFolder(const std::string& path);

// The calls the replace sequence makes on the temporary and the target:
// rename over the target, remove (the temporary, when a step failed) and
// flush to disk (the temporary, and the folder in syncParentFolder). Tests put failing ones in to see that no failure loses the
// old file: they run as root, whom no permission stops. Set before any
// replace runs, never while one does; null restores the system's calls.
struct FileReplaceCalls {
    int (*rename)(const char* from, const char* to) = ::rename;
    int (*unlink)(const char* path) = ::unlink;
    int (*fsync)(int fd) = ::fsync;
};
void setFileReplaceCalls(const FileReplaceCalls* calls);
const FileReplaceCalls& fileReplaceCalls();

// Replaces `target` with `bytes`: stale temporaries of it removed first,
// then a locked temporary with `mode`, written, flushed, renamed over the
// target and the folder flushed. On any failure the old file stays and
// errno tells why.
bool replaceFileContents(const std::string& target, std::string_view bytes, mode_t mode);
// The same for a file that must not be there yet: the finished temporary is
// put in place only when no file has the name (RENAME_NOREPLACE, else a hard
// link), so a file that appears meanwhile is never replaced. False with
// errno EEXIST when the name is taken; nothing is left behind.
bool createFileContents(const std::string& target, std::string_view bytes, mode_t mode);

// Replaces `target` with what `write` puts into a locked temporary beside
// it. `write` gets the temporary's path, writes the whole file through a
// handle of its own and answers whether every byte went out (an exception
// from it counts as false). The temporary is then given `mode`, flushed to
// disk, checked to hold bytes, and renamed over the target (which need not
// exist); last the folder is flushed. On any failure the old file stays, the
// temporary goes, `failedStep` names the step ("create", "write", "flush",
// "rename") and errno tells why; false. `folderSynced` is false when only the
// folder flush failed (the file is replaced all the same). Stale temporaries
// are the caller's to remove first (removeStaleTemporaries).
bool replaceFileThrough(const std::string& target, mode_t mode,
                        const std::function<bool(const std::string& temporary)>& write, const char*& failedStep,
                        bool& folderSynced, TemporaryNaming naming = TemporaryNaming::Plain);

// Replaces `target` with what `write` writes through `fd`, the locked
// temporary's own descriptor (standing at its start): as replaceFileThrough
// in every step, but an empty file is a file (`write` answers for every
// byte itself).
bool replaceFileWriting(const std::string& target, mode_t mode, const std::function<bool(int fd)>& write,
                        const char*& failedStep, bool& folderSynced);

} // namespace Hcy::GP
