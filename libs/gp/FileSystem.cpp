#include "libs/gp/FileSystem.h"
#include "libs/gp/PosixIo.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <boost/date_time/posix_time/conversion.hpp>
#include <boost/date_time/posix_time/posix_time_duration.hpp>

#include "libs/gp/FileInformation.h"
#include "libs/gp/FileName.h"
#include "libs/gp/Volumes.h"

namespace Hcy::GP {

namespace {

std::mutex& hookLock()
{
    static std::mutex m;
    return m;
}

ContainerItemLookup& containerLookup()
{
    static ContainerItemLookup lookup;
    return lookup;
}

String& installPrefixOverride()
{
    static String prefix;
    return prefix;
}

bool containerItem(const FileName& item, uint64_t& size)
{
    ContainerItemLookup lookup;
    {
        std::lock_guard lock(hookLock());
        lookup = containerLookup();
    }
    size = 0;
    return lookup && lookup(item, size);
}

std::string pathOf(const FileName& name)
{
    return pathToNative(name.fullPath());
}

// The folder of a name (volume and directory) without its trailing "/"
// (the root stays "/").
std::string folderPathOf(const FileName& name)
{
    String folder;
    name.getFullPath(folder, true);
    std::string path = pathToNative(folder);
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// A name built on a volume must name a volume of the table: an absent
// medium's mount point is not touched.
bool volumeIsKnown(const FileName& name)
{
    if (name.volume().empty() || !volumesStarted()) return true;
    VolumeInfo info;
    return findVolumeInfo(name.volume(), info);
}

// A path the system gave us, kept byte for byte (names need not be UTF-8).
String wide(const std::string& native)
{
    return pathFromNative(native);
}

bool setFolderName(FileName& out, const std::string& path)
{
    out.clear();
    return out.setDirectory(wide(path), true);
}


bool copyContents(int in, int out)
{
    // The kernel copies without a round trip through user space where it can.
    for (;;) {
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                errno == EBADF)
                break;
            return false;
        }
    }
    std::vector<char> buffer(1 << 16);
    for (;;) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (!writeAll(out, buffer.data(), size_t(n))) return false;
    }
}

boost::posix_time::ptime toPtime(int64_t seconds, uint32_t nanoseconds)
{
    using namespace boost::posix_time;
    return from_time_t(time_t(seconds)) + microseconds(nanoseconds / 1000);
}

std::string homeFolder()
{
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return home;
    struct passwd pw;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

// An absolute folder from an XDG base-directory variable, else the default
// below the home folder.
std::string xdgBase(const char* variable, const char* defaultBelowHome)
{
    const char* value = std::getenv(variable);
    if (value && value[0] == '/') return value;
    std::string home = homeFolder();
    if (home.empty()) return {};
    return home + "/" + defaultBelowHome;
}

// Looks a key up in the user's user-dirs.dirs ("XDG_MUSIC_DIR="$HOME/Music"").
// Empty when the file or the key is missing.
std::string xdgUserDir(const char* key)
{
    std::string config = xdgBase("XDG_CONFIG_HOME", ".config");
    if (config.empty()) return {};
    FILE* file = std::fopen((config + "/user-dirs.dirs").c_str(), "re");
    if (!file) return {};
    std::string result;
    char line[4096];
    const size_t keyLength = std::strlen(key);
    while (std::fgets(line, sizeof line, file)) {
        const char* p = line;
        while (*p == ' ' || *p == '\t') ++p;
        if (std::strncmp(p, key, keyLength) != 0 || p[keyLength] != '=') continue;
        p += keyLength + 1;
        if (*p != '"') continue;
        ++p;
        std::string value;
        for (; *p && *p != '"'; ++p) {
            if (*p == '\\' && p[1]) ++p;   // the format escapes with backslashes
            value.push_back(*p);
        }
        if (*p != '"') continue;
        if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) {
            std::string home = homeFolder();
            if (home.empty()) continue;
            value = home + value.substr(5);
        } else if (value.empty() || value[0] != '/') {
            continue;   // only absolute paths and $HOME-relative ones are valid
        }
        result = value;
    }
    std::fclose(file);
    return result;
}

std::string userDir(const char* key, const char* defaultName)
{
    std::string dir = xdgUserDir(key);
    if (!dir.empty()) return dir;
    std::string home = homeFolder();
    if (home.empty()) return {};
    return home + "/" + defaultName;
}

std::string installPrefix()
{
    {
        std::lock_guard lock(hookLock());
        if (!installPrefixOverride().empty()) return pathToNative(installPrefixOverride());
    }
    char exe[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return {};
    std::string path(exe, size_t(n));
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    path.resize(slash);                       // <prefix>/bin
    slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    path.resize(slash == 0 ? 1 : slash);      // <prefix>
    return path;
}

std::string joinPath(const std::string& folder, const char* leaf)
{
    if (folder.empty()) return {};
    return folder == "/" ? "/" + std::string(leaf) : folder + "/" + leaf;
}

bool isUnreservedUrlByte(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::strchr("-._~!$&'()*+,;=:@/", c) != nullptr;
}

void appendPercent(std::string& out, unsigned char c)
{
    static const char hex[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

} // namespace

// ---- single files ------------------------------------------------------------

void setContainerItemLookup(ContainerItemLookup lookup)
{
    std::lock_guard lock(hookLock());
    containerLookup() = std::move(lookup);
}

bool moveFile(const FileName& source, const FileName& target)
{
    std::string from = pathOf(source), to = pathOf(target);
    if (from.empty() || to.empty()) return false;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without RENAME_NOREPLACE: a hard link fails on an existing
    // target instead of replacing it.
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
        if (::link(from.c_str(), to.c_str()) != 0) return false;
        ::unlink(from.c_str());
        return true;
    }
    if (::lstat(to.c_str(), &st) == 0) return false;
    return ::rename(from.c_str(), to.c_str()) == 0;
}

namespace {

// copyFile's work; with `durable` the copy's bytes are on the disk before
// it counts as made.
bool copyFileFlushed(const FileName& source, const FileName& target, bool failIfExists, bool durable)
{
    std::string from = pathOf(source), to = pathOf(target);
    if (from.empty() || to.empty()) return false;
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st;
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return false;
    }
    const mode_t mode = st.st_mode & 07777;
    // Replacing goes through a file beside the target that is renamed over
    // it once complete: a failed copy never leaves a half-written target.
    std::string writePath = to;
    int out = -1;
    if (failIfExists) {
        out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode | S_IWUSR);
    } else {
        writePath = to + ".XXXXXX";
        out = ::mkostemp(writePath.data(), O_CLOEXEC);
    }
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = copyContents(in, out);
    if (ok) ok = ::fchmod(out, mode) == 0;
    if (ok) {
        // Keep the times of the source, as a copy of a track should.
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out, times);
    }
    // Without the flush a power loss after the rename (or after a move has
    // removed the source) could leave an empty file where the data was.
    if (ok && durable) ok = fileReplaceCalls().fsync(out) == 0;
    // The cause of a failure (a full disk: ENOSPC) is what errno holds
    // afterwards: the closing and the clearing up keep it.
    int cause = ok ? 0 : errno;
    if (::close(out) != 0 && ok) {
        ok = false;
        cause = errno;
    }
    ::close(in);
    if (ok && !failIfExists && ::rename(writePath.c_str(), to.c_str()) != 0) {
        ok = false;
        cause = errno;
    }
    if (!ok) {
        ::unlink(writePath.c_str());
        errno = cause;
    }
    if (ok && durable) syncParentFolder(to);
    return ok;
}

} // namespace

bool copyFile(const FileName& source, const FileName& target, bool failIfExists)
{
    // A replace flushes: the file it replaces is gone once the rename is
    // made. A new file costs nothing when a crash cuts it, and a bulk copy
    // of new files (an import of analysis files) would wait on every one.
    return copyFileFlushed(source, target, failIfExists, !failIfExists);
}

bool moveFileAllowCopy(const FileName& source, const FileName& target)
{
    std::string from = pathOf(source), to = pathOf(target);
    if (from.empty() || to.empty()) return false;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EXDEV) return moveFile(source, target);
    // Another file system: copy (never over an existing target), then unlink
    // the source. When the source cannot be removed the copy is taken back,
    // so a failure leaves one file, not two.
    // Flushed before the source goes: else a power loss could take both.
    if (!copyFileFlushed(source, target, true, true)) return false;
    if (::unlink(from.c_str()) != 0) {
        ::unlink(to.c_str());
        return false;
    }
    return true;
}

bool deleteFile(const FileName& file)
{
    std::string path = pathOf(file);
    return !path.empty() && ::unlink(path.c_str()) == 0;
}

uint64_t getFileSize(const FileName& file)
{
    if (!file.containerPart().empty()) {
        uint64_t size = 0;
        return containerItem(file, size) ? size : 0;
    }
    std::string path = pathOf(file);
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return uint64_t(st.st_size);
}

bool createNewNumberedFile(const FileName& wanted, FileName& made, uint32_t mode)
{
    made.clear();
    if (wanted.kind() != FileName::File || !wanted.containerPart().empty()) return false;
    const String& path = wanted.fullPath();
    const size_t leafSize = wanted.namePart().size() + wanted.extension().size();
    if (leafSize == 0 || leafSize > path.size()) return false;
    const String head = path.substr(0, path.size() - wanted.extension().size());
    for (int32_t n = 1; n <= kMaxNumberedName; ++n) {
        String candidate = head;
        if (n > 1) candidate += u" (" + W(std::to_string(n)) + u")";
        candidate += wanted.extension();
        const std::string native = pathToNative(candidate);
        // O_EXCL: an existing name, a dangling link included, is never
        // opened, so nothing that was there is truncated or written through.
        const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode_t(mode));
        if (fd >= 0) {
            ::close(fd);
            made.assign(candidate);
            made.setFileType(wanted.fileType());
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

bool getFileInformation(const FileName& name, FileInformation& info)
{
    std::string path = pathOf(name);
    if (name.kind() == FileName::Folder && path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty()) return false;
    struct statx sx;
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
    info.modified = toPtime(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    info.accessed = toPtime(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
    info.created = (sx.stx_mask & STATX_BTIME) ? toPtime(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec)
                                                : info.modified;
    const uint64_t size = S_ISDIR(sx.stx_mode) ? 0 : sx.stx_size;
    info.size = size;
    info.sizeKiB = uint32_t((size + 512) / 1024);
    info.sizeLow = uint32_t(size);
    // The owner's missing write permission is what read-only means here;
    // Linux keeps no hidden or system attribute.
    info.attributes = (sx.stx_mode & S_IWUSR) ? 0u : uint32_t(FileInformation::ReadOnly);
    return true;
}

bool fileExists(const FileName& file)
{
    std::string path = pathOf(file);
    if (path.empty() || path.back() == '/') return false;
    if (!volumeIsKnown(file)) return false;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    if (!file.containerPart().empty() && file.kind() == FileName::File) {
        uint64_t size = 0;
        return containerItem(file, size);
    }
    return true;
}

bool createEmptyFileIfMissing(const FileName& file)
{
    if (file.kind() != FileName::File || !file.fileType()) return false;
    if (fileExists(file)) return true;
    std::string path = pathOf(file);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno == EEXIST;
    ::close(fd);
    return true;
}

// ---- folders -----------------------------------------------------------------

bool directoryExists(const FileName& name)
{
    if (name.fullPath().empty() && name.volume().empty()) return false;
    std::string path = folderPathOf(name);
    if (path.empty()) return false;
    if (!volumeIsKnown(name)) return false;
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool createDirectory(const FileName& name)
{
    if (directoryExists(name)) return true;
    std::string path = folderPathOf(name);
    if (path.empty() || !volumeIsKnown(name)) return false;
    if (::mkdir(path.c_str(), 0777) == 0) return true;
    struct stat st;
    return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool createDirectoryPath(const FileName& name, bool withParents)
{
    if (!withParents) return createDirectory(name);
    String folder;
    name.getFullPath(folder, true);
    if (folder.empty()) return false;
    String built = (folder[0] == u'/') ? String(u"/") : String();
    for (PathComponentIterator it(folder); !it.atEnd(); it.next()) {
        built += it.current();
        built.push_back(u'/');
        FileName step;
        step.setDirectory(built, true);
        if (!createDirectory(step)) return false;
    }
    return directoryExists(name);
}

bool removeDirectory(const FileName& name)
{
    std::string path = folderPathOf(name);
    return !path.empty() && path != "/" && ::rmdir(path.c_str()) == 0;
}

// ---- special folders ---------------------------------------------------------

void setInstallPrefix(const String& prefix)
{
    std::lock_guard lock(hookLock());
    installPrefixOverride() = prefix;
}

bool getShellFolder(int32_t folderId, FileName& out)
{
    std::string path;
    switch (folderId) {
    case ShellFolderDesktop: path = userDir("XDG_DESKTOP_DIR", "Desktop"); break;
    case ShellFolderDocuments: path = userDir("XDG_DOCUMENTS_DIR", "Documents"); break;
    case ShellFolderMusic: path = userDir("XDG_MUSIC_DIR", "Music"); break;
    case ShellFolderVideos: path = userDir("XDG_VIDEOS_DIR", "Videos"); break;
    case ShellFolderPictures: path = userDir("XDG_PICTURES_DIR", "Pictures"); break;
    case ShellFolderAppData: path = xdgBase("XDG_CONFIG_HOME", ".config"); break;
    case ShellFolderLocalAppData: path = xdgBase("XDG_DATA_HOME", ".local/share"); break;
    case ShellFolderProfile: path = homeFolder(); break;
    case ShellFolderCommonAppData:
    case ShellFolderCommonDocuments: path = joinPath(installPrefix(), "share"); break;
    case ShellFolderProgramFiles:
    case ShellFolderCommonProgramFiles: path = joinPath(installPrefix(), "lib"); break;
    default: return false;
    }
    if (path.empty() || path[0] != '/') return false;
    return setFolderName(out, path);
}

bool getUserProfileFolder(FileName& out) { return getShellFolder(ShellFolderProfile, out); }
bool getMyMusicFolder(FileName& out) { return getShellFolder(ShellFolderMusic, out); }
bool getMyPicturesFolder(FileName& out) { return getShellFolder(ShellFolderPictures, out); }
bool getMyDocumentsFolder(FileName& out) { return getShellFolder(ShellFolderDocuments, out); }

bool getTempFolder(FileName& out)
{
    out.clear();
    const char* tmp = std::getenv("TMPDIR");
    std::string path = (tmp && tmp[0] == '/') ? tmp : "/tmp";
    if (path.empty() || path.size() >= 1024) return false;
    // The long form: links resolved, as the short 8.3 names were expanded.
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved)) path = resolved;
    return setFolderName(out, path);
}

bool createTempFile(const FileName& folder, const String& prefix, FileName& out)
{
    std::string path = folderPathOf(folder);
    if (path.empty()) return false;
    std::string leaf = pathToNative(prefix);
    if (leaf.find('/') != std::string::npos) return false;   // the prefix is no path
    std::string pattern = (path == "/" ? "" : path) + "/" + leaf + "XXXXXX";
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);   // mode 0600
    if (fd < 0) return false;
    ::close(fd);
    out.clear();
    out.assign(wide(pattern));
    return true;
}

bool resolveShortcut(const String& linkPath, FileName& out, bool /*noUserInterface*/)
{
    std::string link = pathToNative(linkPath);
    struct stat st;
    if (link.empty() || ::lstat(link.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    char resolved[PATH_MAX];
    if (!::realpath(link.c_str(), resolved)) return false;   // target gone, or a loop
    if (::stat(resolved, &st) != 0) return false;
    out.clear();
    bool found = true;
    if (S_ISDIR(st.st_mode)) out.setDirectory(wide(resolved), true);
    else found = out.assignChecked(wide(resolved));
    if (found) out.setShortcut(FileName(linkPath));
    return found;
}

// ---- file URLs ---------------------------------------------------------------

void encodeUrlBytes(std::string& url)
{
    std::string out;
    out.reserve(url.size());
    for (char ch : url) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c > 127) appendPercent(out, c);
        else out.push_back(c == '\\' ? '/' : ch);
    }
    url.swap(out);
}

bool fileUrlFromPath(const String& path, std::string& url)
{
    url.clear();
    std::string bytes = pathToNative(path);
    // Only absolute paths have file URLs; "file:..." is a URL already.
    if (bytes.empty() || bytes[0] != '/' || bytes.size() >= PATH_MAX) return false;
    std::string result = "file://";
    for (char ch : bytes) {
        unsigned char c = static_cast<unsigned char>(ch);
        // Bytes above 127 are left to encodeUrlBytes; a backslash is an
        // ordinary file-name character here and must not become a slash.
        if (c > 127 || isUnreservedUrlByte(c)) result.push_back(ch);
        else appendPercent(result, c);
    }
    encodeUrlBytes(result);
    url.swap(result);
    return true;
}

std::string makeFileUrl(const String& path)
{
    std::string url;
    fileUrlFromPath(path, url);
    return url;
}

bool assignUrlText(const String& text, std::string& url)
{
    url = toUtf8(text);
    encodeUrlBytes(url);
    for (char c : url)
        if (c == 0 || static_cast<unsigned char>(c) > 127) return false;
    return true;
}

bool pathFromFileUrl(const std::string& url, String& path)
{
    if (url.size() < 6) return false;
    for (size_t i = 0; i < 5; ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != "file:"[i]) return false;
    size_t pos = 5;
    if (url.compare(pos, 2, "//") == 0) {
        pos += 2;
        size_t slash = url.find('/', pos);
        if (slash == std::string::npos) return false;
        std::string host = url.substr(pos, slash - pos);
        // Files of another host are no local path.
        if (!host.empty() && host != "localhost") return false;
        pos = slash;
    }
    if (pos >= url.size() || url[pos] != '/') return false;
    size_t end = url.find_first_of("?#", pos);
    if (end == std::string::npos) end = url.size();
    std::string bytes;
    for (size_t i = pos; i < end; ++i) {
        char c = url[i];
        if (c == '%') {
            if (i + 2 >= end) return false;
            int hi = hexValue(url[i + 1]), lo = hexValue(url[i + 2]);
            if (hi < 0 || lo < 0) return false;
            char decoded = char((hi << 4) | lo);
            if (decoded == 0) return false;   // a zero byte would cut the path
            // An escaped slash is a character of one segment: decoded, it
            // would split it and could climb out of the folder the URL names
            // ("..%2F..%2Fetc"). No Linux file name holds one.
            if (decoded == '/') return false;
            bytes.push_back(decoded);
            i += 2;
        } else if (c == 0) {
            return false;
        } else {
            bytes.push_back(c);
        }
    }
    // The longest path a FileName keeps, counted in UTF-16 units.
    String decoded = wide(bytes);
    if (decoded.size() > FileName::MaxDirectory) return false;
    path = std::move(decoded);
    return true;
}

bool fileNameFromFileUrl(const std::string& url, FileName& out)
{
    String path;
    if (!pathFromFileUrl(url, path)) return false;
    out.assign(path);
    return true;
}

} // namespace Hcy::GP
