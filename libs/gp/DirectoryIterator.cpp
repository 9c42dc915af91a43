#include "libs/gp/DirectoryIterator.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstring>
#include <string>

#include "libs/gp/LibraryLog.h"
#include "libs/gp/FileName.h"
#include "libs/gp/FileSystem.h"
#include "libs/gp/FileType.h"

namespace Hcy::GP {

namespace {

struct Level {
    DIR* dir = nullptr;
    size_t wideLength = 0;     // length of the folder texts at this level
    size_t narrowLength = 0;
    bool idKnown = false;      // dev/ino read (only needed to test link loops)
    dev_t dev = 0;
    ino_t ino = 0;
};

enum class EntryKind { Skip, File, Folder };

// The longest path the system accepts, without its terminating zero.
constexpr size_t kMaxPathBytes = PATH_MAX - 1;

// Only regular files count as files: a named pipe blocks whoever opens it,
// and a socket or device is no file a scan is looking for.
EntryKind kindOfMode(mode_t mode)
{
    if (S_ISDIR(mode)) return EntryKind::Folder;
    if (S_ISREG(mode)) return EntryKind::File;
    return EntryKind::Skip;
}

} // namespace

struct DirectoryIterator::Impl {
    const FileType* filter = nullptr;
    bool filterUnknown = true;
    bool filterDirectory = false;
    uint32_t options = 0;
    int32_t depth = 0;
    bool started = false;
    bool closed = false;
    std::array<Level, MaxDepth> levels;
    // The folder being read, with a trailing "/": as text for the names we
    // report and as bytes for the system.
    String folder;
    std::string narrowFolder;
    String scratch;

    void closeLevel(int32_t level)
    {
        if (levels[level].dir) ::closedir(levels[level].dir);
        levels[level] = Level{};
    }

    bool openLevel(int32_t level, int fd)
    {
        DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
        if (!dir && fd >= 0) ::close(fd);
        levels[level] = Level{};
        levels[level].dir = dir;
        levels[level].wideLength = folder.size();
        levels[level].narrowLength = narrowFolder.size();
        return dir != nullptr;
    }

    bool levelId(int32_t level, dev_t& dev, ino_t& ino)
    {
        Level& l = levels[level];
        if (!l.idKnown) {
            struct stat st;
            if (!l.dir || ::fstat(::dirfd(l.dir), &st) != 0) return false;
            l.dev = st.st_dev;
            l.ino = st.st_ino;
            l.idKnown = true;
        }
        dev = l.dev;
        ino = l.ino;
        return true;
    }

    // Enters the sub-folder `name` of the current level. A folder reached
    // through a link is not entered when it is one of the folders being
    // read already (a link loop), and nothing is entered below the last level.
    void enter(const char* name, size_t nameLength, bool throughLink)
    {
        if (depth + 1 >= MaxDepth) return;
        int parentFd = ::dirfd(levels[depth].dir);
        int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;   // no access: left at once, as if empty
        if (throughLink) {
            struct stat st;
            if (::fstat(fd, &st) != 0) {
                ::close(fd);
                return;
            }
            for (int32_t i = 0; i <= depth; ++i) {
                dev_t dev;
                ino_t ino;
                if (levelId(i, dev, ino) && dev == st.st_dev && ino == st.st_ino) {
                    ::close(fd);
                    return;
                }
            }
        }
        appendPathFromNative(folder, name, nameLength);
        folder.push_back(u'/');
        narrowFolder.append(name, nameLength);
        narrowFolder.push_back('/');
        ++depth;
        openLevel(depth, fd);
    }

    void leave()
    {
        closeLevel(depth);
        --depth;
        folder.resize(levels[depth].wideLength);
        narrowFolder.resize(levels[depth].narrowLength);
    }

    EntryKind kindOf(const dirent* e, bool& isLink)
    {
        isLink = false;
        struct stat st;
        int parentFd = ::dirfd(levels[depth].dir);
        switch (e->d_type) {
        case DT_DIR: return EntryKind::Folder;
        case DT_REG: return EntryKind::File;
        case DT_LNK: break;
        case DT_UNKNOWN:
            // Only file systems that leave the type out cost a stat.
            if (::fstatat(parentFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::Skip;
            if (!S_ISLNK(st.st_mode)) return kindOfMode(st.st_mode);
            break;
        default: return EntryKind::Skip;
        }
        isLink = true;
        // A link stands for its target; a link whose target is gone is skipped.
        if (::fstatat(parentFd, e->d_name, &st, 0) != 0) return EntryKind::Skip;
        return kindOfMode(st.st_mode);
    }

    // An entry whose path the system would refuse (and a name could not
    // hold) is skipped, and with a folder everything below it.
    bool fitsPathLimit(const char* name, size_t nameLength, EntryKind kind)
    {
        // A folder is reported with a trailing separator.
        const size_t length = narrowFolder.size() + nameLength + (kind == EntryKind::Folder ? 1 : 0);
        if (length <= kMaxPathBytes) return true;
        warnSkipped(name, nameLength, "its path is longer than the system accepts");
        return false;
    }

    void warnSkipped(const char* name, size_t nameLength, const char* why)
    {
        writeLibraryLog(kLogWarning, pathFromNative("Folder scan skipped \"" + narrowFolder +
                                                    std::string(name, nameLength) + "\": " + why));
    }

    bool passesFileFilter(FileName& out)
    {
        out.isKnownFileType();
        return filterUnknown || out.fileType() == filter;
    }

    // With link resolution: the link's target is reported (never entered),
    // with the link remembered as the name's shortcut.
    bool reportLinkTarget(const char* name, size_t nameLength, FileName& out)
    {
        scratch.assign(folder);
        appendPathFromNative(scratch, name, nameLength);
        if (!resolveShortcut(scratch, out, (options & NoUserInterface) != 0)) return false;
        if (out.kind() == FileName::Folder) return filterUnknown || filterDirectory;
        if (filterDirectory) return false;
        return passesFileFilter(out);
    }

    bool next(FileName& out)
    {
        if (closed) return false;
        if (!started) {
            started = true;
            int fd = narrowFolder.empty() ? -1
                                          : ::open(narrowFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            openLevel(0, fd);
        }
        for (;;) {
            out.clear();
            Level& level = levels[depth];
            const dirent* e = level.dir ? ::readdir(level.dir) : nullptr;
            if (!e) {
                if (depth == 0) return false;
                leave();
                continue;
            }
            const char* name = e->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            const size_t nameLength = std::strlen(name);
            bool isLink = false;
            EntryKind kind = kindOf(e, isLink);
            if (kind == EntryKind::Skip) continue;
            if (!fitsPathLimit(name, nameLength, kind)) continue;
            if (isLink && (options & ResolveShortcuts)) {
                if (reportLinkTarget(name, nameLength, out)) return true;
                continue;
            }
            if (kind == EntryKind::Folder) {
                scratch.assign(folder);
                appendPathFromNative(scratch, name, nameLength);
                scratch.push_back(u'/');
                if (options & Recursive) enter(name, nameLength, isLink);
                if (filterUnknown || filterDirectory) {
                    out.setDirectory(scratch, true);
                    if (!out.isEmpty()) return true;
                    warnSkipped(name, nameLength, "a folder name cannot hold it");
                }
                continue;
            }
            if (filterDirectory) continue;
            scratch.assign(folder);
            appendPathFromNative(scratch, name, nameLength);
            out.assign(scratch);
            if (out.isEmpty()) warnSkipped(name, nameLength, "a file name cannot hold it");
            else if (passesFileFilter(out)) return true;
        }
    }

    void close()
    {
        for (int32_t i = 0; i < MaxDepth; ++i)
            if (levels[i].dir) closeLevel(i);
        depth = 0;
        folder.clear();
        narrowFolder.clear();
        closed = true;
    }
};

DirectoryIterator::DirectoryIterator(const FileType* filter, const FileName& folder, uint32_t options)
    : m_impl(std::make_unique<Impl>())
{
    Impl& d = *m_impl;
    const FileType* unknown = FileType::byIndex(FileType::Unknown);
    d.filter = filter ? filter : unknown;
    d.filterUnknown = d.filter == nullptr || d.filter == unknown;
    d.filterDirectory = !d.filterUnknown && d.filter == FileType::byIndex(FileType::Directory);
    d.options = options;
    folder.getFullPath(d.folder, true);
    if (!d.folder.empty() && d.folder.back() != u'/') d.folder.push_back(u'/');
    d.narrowFolder = pathToNative(d.folder);
}

DirectoryIterator::~DirectoryIterator()
{
    m_impl->close();
}

bool DirectoryIterator::next(FileName& out)
{
    return m_impl->next(out);
}

void DirectoryIterator::close()
{
    m_impl->close();
}

int32_t DirectoryIterator::depth() const
{
    return m_impl->depth;
}

} // namespace Hcy::GP
