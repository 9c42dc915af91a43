#include "libs/gp/PosixIo.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace Hcy::GP {

namespace {

const char kTemporaryMark[] = ".tmp-";
// The end of a hidden temporary's name: ours, and no audio extension.
const char kHiddenSuffix[] = ".hcysave";
constexpr size_t kHiddenSuffixLength = sizeof kHiddenSuffix - 1;
// mkstemp replaces the six X of its template with letters and digits.
constexpr size_t kTemporaryUniqueLength = 6;

void splitPath(const std::string& path, std::string& folder, std::string& leaf)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        folder = ".";
        leaf = path;
    } else {
        folder = slash == 0 ? "/" : path.substr(0, slash);
        leaf = path.substr(slash + 1);
    }
}

bool isUniquePart(const char* unique)
{
    for (size_t i = 0; i < kTemporaryUniqueLength; ++i) {
        const char c = unique[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

// The part of a temporary's name before its unique letters.
std::string temporaryPrefix(const std::string& leaf, TemporaryNaming naming)
{
    return naming == TemporaryNaming::Hidden ? "." + leaf + "." : leaf + kTemporaryMark;
}

bool isTemporaryName(const char* name, const std::string& prefix, TemporaryNaming naming)
{
    if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) return false;
    const char* unique = name + prefix.size();
    if (std::strlen(unique) < kTemporaryUniqueLength || !isUniquePart(unique)) return false;
    const char* rest = unique + kTemporaryUniqueLength;
    return naming == TemporaryNaming::Hidden ? std::strcmp(rest, kHiddenSuffix) == 0 : *rest == 0;
}

bool lockExclusive(int fd, int how)
{
    while (::flock(fd, how) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// Removes one candidate when nobody holds it locked. The lock is taken on
// what the name pointed to when opened, and the name is removed only while
// it still points there: a writer that renamed its temporary meanwhile
// (the lock then sits on the new file) loses nothing.
bool removeIfStale(int folderFd, const char* name)
{
    struct stat before;
    if (::fstatat(folderFd, name, &before, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISREG(before.st_mode) || before.st_uid != ::geteuid()) return false;
    const int fd = ::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    bool removed = false;
    struct stat held, now;
    // Without lock support nothing is known to be stale: left alone.
    if (lockExclusive(fd, LOCK_EX | LOCK_NB) && ::fstat(fd, &held) == 0 &&
        ::fstatat(folderFd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == held.st_dev &&
        now.st_ino == held.st_ino && held.st_nlink > 0)
        removed = ::unlinkat(folderFd, name, 0) == 0;
    ::close(fd);
    return removed;
}

} // namespace

int createLockedTemporary(const std::string& target, std::string& tempPath, TemporaryNaming naming)
{
    std::string folder, leaf;
    splitPath(target, folder, leaf);
    // A cleaner may take the lock in the moment between creation and our
    // lock and remove the file; the removed file has no links then, and a
    // new one is made. A few rounds settle it: the cleaner removes only
    // files that existed when it listed the folder.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const bool hidden = naming == TemporaryNaming::Hidden;
        tempPath = (hidden ? folder + "/" + temporaryPrefix(leaf, naming) : target + kTemporaryMark) +
                   std::string(kTemporaryUniqueLength, 'X') + (hidden ? kHiddenSuffix : "");
        const int fd = ::mkostemps(tempPath.data(), hidden ? int(kHiddenSuffixLength) : 0, O_CLOEXEC);
        if (fd < 0) return -1;
        // A file system without locks still gets its save; its stale
        // temporaries are then never removed (see removeIfStale).
        if (!lockExclusive(fd, LOCK_EX) && errno != ENOLCK && errno != EOPNOTSUPP && errno != EINVAL) {
            const int err = errno;
            ::unlink(tempPath.c_str());
            ::close(fd);
            errno = err;
            return -1;
        }
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            const int err = errno;
            ::unlink(tempPath.c_str());
            ::close(fd);
            errno = err;
            return -1;
        }
        if (st.st_nlink > 0) return fd;
        ::close(fd);
    }
    errno = EAGAIN;
    return -1;
}

bool isHiddenTemporaryName(const std::string& name)
{
    // ".", a name of at least one byte, ".", the unique letters, the suffix.
    const size_t tail = 1 + kTemporaryUniqueLength + kHiddenSuffixLength;
    if (name.size() < 2 + tail || name[0] != '.') return false;
    const size_t unique = name.size() - kHiddenSuffixLength - kTemporaryUniqueLength;
    return name[unique - 1] == '.' && isUniquePart(name.c_str() + unique) &&
           name.compare(name.size() - kHiddenSuffixLength, kHiddenSuffixLength, kHiddenSuffix) == 0;
}

bool removeStaleHiddenTemporary(const std::string& path)
{
    std::string folder, leaf;
    splitPath(path, folder, leaf);
    if (!isHiddenTemporaryName(leaf)) return false;
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) return false;
    const bool removed = removeIfStale(folderFd, leaf.c_str());
    ::close(folderFd);
    return removed;
}

namespace {

// Removes the stale temporaries of `folder` whose names `ours` accepts; the
// number removed.
template <class Ours>
size_t removeStaleIn(const std::string& folder, Ours&& ours)
{
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) return 0;
    DIR* dir = ::fdopendir(folderFd);
    if (!dir) {
        ::close(folderFd);
        return 0;
    }
    size_t removed = 0;
    while (const dirent* e = ::readdir(dir))
        if (ours(e->d_name) && removeIfStale(::dirfd(dir), e->d_name)) ++removed;
    ::closedir(dir);
    return removed;
}

} // namespace

size_t removeStaleHiddenTemporariesIn(const std::string& folder)
{
    return removeStaleIn(folder, [](const char* name) { return name[0] == '.' && isHiddenTemporaryName(name); });
}

size_t removeStaleTemporaries(const std::string& target, TemporaryNaming naming)
{
    std::string folder, leaf;
    splitPath(target, folder, leaf);
    if (leaf.empty()) return 0;
    const std::string prefix = temporaryPrefix(leaf, naming);
    return removeStaleIn(folder, [&](const char* name) { return isTemporaryName(name, prefix, naming); });
}

namespace {

const FileReplaceCalls kSystemCalls;
std::atomic<const FileReplaceCalls*> g_replaceCalls{&kSystemCalls};

} // namespace

void setFileReplaceCalls(const FileReplaceCalls* calls)
{
    g_replaceCalls.store(calls ? calls : &kSystemCalls, std::memory_order_release);
}

const FileReplaceCalls& fileReplaceCalls() { return *g_replaceCalls.load(std::memory_order_acquire); }

bool syncParentFolder(const std::string& path)
{
    std::string folder, leaf;
    splitPath(path, folder, leaf);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = fileReplaceCalls().fsync(fd) == 0;
    ::close(fd);
    return ok;
}

namespace {

// Puts the temporary at the target only when no file has that name. On
// success the temporary's name is gone; on failure the caller removes it.
int renameNoReplace(const char* temporary, const char* target)
{
    if (::renameat2(AT_FDCWD, temporary, AT_FDCWD, target, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // File systems without RENAME_NOREPLACE: a hard link fails on an existing
    // name instead of replacing it.
    if (::link(temporary, target) != 0) return -1;
    fileReplaceCalls().unlink(temporary);
    return 0;
}

// The steps both replacements share: `write` fills a locked temporary beside
// the target (through `fd`, or through a handle of its own on the path), and
// the temporary is given `mode`, flushed, renamed over the target and the
// folder flushed. With `emptyIsFailure` a temporary left empty counts as a
// failed write: a writer with a handle of its own may have written nothing
// to this file. Without `replace` the temporary only takes a name that is
// free (renameNoReplace).
bool replaceThroughTemporary(const std::string& target, mode_t mode,
                             const std::function<bool(int fd, const std::string& temporary)>& write,
                             bool emptyIsFailure, const char*& failedStep, bool& folderSynced,
                             bool replace = true, TemporaryNaming naming = TemporaryNaming::Plain)
{
    folderSynced = true;
    const FileReplaceCalls& calls = fileReplaceCalls();
    std::string temp;
    const int fd = createLockedTemporary(target, temp, naming);
    if (fd < 0) {
        failedStep = "create";
        return false;
    }
    auto fail = [&](const char* step, int err) {
        // A temporary that cannot be removed stays unlocked once closed:
        // the next save of the target removes it as stale.
        calls.unlink(temp.c_str());
        ::close(fd);
        failedStep = step;
        errno = err;
        return false;
    };
    errno = 0;
    bool written = false;
    try {
        written = write(fd, temp);
    } catch (...) {
        written = false;
    }
    if (!written) return fail("write", errno != 0 ? errno : EIO);
    if (::fchmod(fd, mode) != 0) return fail("write", errno);
    if (calls.fsync(fd) != 0) return fail("flush", errno);
    if (emptyIsFailure) {
        struct stat facts {};
        if (::fstat(fd, &facts) != 0) return fail("flush", errno);
        if (facts.st_size == 0) return fail("write", EIO);
    }
    // Renamed while still locked: a cleaner never sees it unlocked.
    const int placed = replace ? calls.rename(temp.c_str(), target.c_str()) : renameNoReplace(temp.c_str(), target.c_str());
    if (placed != 0) return fail("rename", errno);
    // The bytes were flushed before the rename: closing cannot lose them.
    ::close(fd);
    // The rename is an entry of the folder: without flushing the folder a
    // power loss may bring the old file back.
    folderSynced = syncParentFolder(target);
    return true;
}

} // namespace

bool replaceFileContents(const std::string& target, std::string_view bytes, mode_t mode)
{
    removeStaleTemporaries(target);
    const char* failedStep = nullptr;
    bool folderSynced = true;
    return replaceThroughTemporary(
        target, mode, [&](int fd, const std::string&) { return writeAll(fd, bytes.data(), bytes.size()); }, false,
        failedStep, folderSynced);
}

bool createFileContents(const std::string& target, std::string_view bytes, mode_t mode)
{
    removeStaleTemporaries(target);
    const char* failedStep = nullptr;
    bool folderSynced = true;
    return replaceThroughTemporary(
        target, mode, [&](int fd, const std::string&) { return writeAll(fd, bytes.data(), bytes.size()); }, false,
        failedStep, folderSynced, false);
}

bool replaceFileThrough(const std::string& target, mode_t mode,
                        const std::function<bool(const std::string& temporary)>& write, const char*& failedStep,
                        bool& folderSynced, TemporaryNaming naming)
{
    // The bytes go through the writer's own handle: a written file is never
    // empty, so an empty one shows they did not reach the file that is about
    // to replace the old one.
    return replaceThroughTemporary(
        target, mode, [&](int, const std::string& temporary) { return write(temporary); }, true, failedStep,
        folderSynced, true, naming);
}

bool replaceFileWriting(const std::string& target, mode_t mode, const std::function<bool(int fd)>& write,
                        const char*& failedStep, bool& folderSynced)
{
    return replaceThroughTemporary(
        target, mode, [&](int fd, const std::string&) { return write(fd); }, false, failedStep, folderSynced);
}

} // namespace Hcy::GP
