#include "Base/App/UserDataConverter.h"

#include "Base/App/FileTypeTable.h"
#include "Base/App/VersionManager.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Settings/SorvanePaths.h"
#include "Base/Utils/ProgressIndicator.h"
#include "libs/gp/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

std::string withSlash(std::string path)
{
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

// Exists, holds nothing and may be written: a folder the user can choose as
// the copy's target.
bool usableTarget(const Hcy::GP::FileName& folder)
{
    std::error_code error;
    const std::filesystem::path path(Hcy::GP::pathToNative(folder.fullPath()));
    if (!std::filesystem::is_directory(path, error)) return false;
    std::filesystem::directory_iterator it(path, error);
    if (error || it != std::filesystem::directory_iterator()) return false;
    return !isFolderWriteProtected(folder.fullPath());
}

// A folder's identity: the device and inode a stat gives.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Identity& other) const { return device == other.device && inode == other.inode; }
};

Identity identityOf(const struct stat& info) { return {info.st_dev, info.st_ino}; }

// What a path names after every link is followed; false when it is not there.
bool identityAt(const std::string& path, Identity& out)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    out = identityOf(info);
    return true;
}

// The folder `path` (links followed) or one of the folders above it is the
// folder `root`: by canonical path, and by identity for every ancestor (a
// bind mount names the same folder by another path).
bool reachesInto(const std::string& path, const std::string& canonicalRoot, const Identity& rootIdentity)
{
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
    if (error) return false;
    const std::string text = withSlash(canonical.string());
    if (text.compare(0, canonicalRoot.size(), canonicalRoot) == 0) return true;
    for (std::filesystem::path p = canonical;; p = p.parent_path()) {
        Identity identity;
        if (identityAt(p.string(), identity) && identity == rootIdentity) return true;
        if (p == p.parent_path()) break;
    }
    return false;
}

enum class FileCopy { Copied, Unreadable, Unwritable };

// The link itself, read inside its folder (never what it points at).
// `error` takes the system's cause of a failed write.
FileCopy copyLink(int folder, const std::string& name, const std::string& to, int& error)
{
    std::string target(4096, '\0');
    const ssize_t length = ::readlinkat(folder, name.c_str(), target.data(), target.size());
    if (length < 0 || size_t(length) >= target.size()) return FileCopy::Unreadable;
    target.resize(size_t(length));
    ::unlink(to.c_str());
    if (::symlink(target.c_str(), to.c_str()) == 0) return FileCopy::Copied;
    error = errno;
    return FileCopy::Unwritable;
}

// The regular file `name` of the open folder into `to`: opened without
// following a link, and only when it is still the file that was listed.
// `error` takes the system's cause of a failed write.
FileCopy copyFile(int folder, const std::string& name, const struct stat& listed, const std::string& to,
                  int& error)
{
    const int in = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (in < 0) return FileCopy::Unreadable;
    struct stat info {};
    if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode) || !(identityOf(info) == identityOf(listed))) {
        ::close(in);
        return FileCopy::Unreadable;
    }
    ::unlink(to.c_str());
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        error = errno;
        ::close(in);
        return FileCopy::Unwritable;
    }
    FileCopy result = FileCopy::Copied;
    std::vector<char> buffer(size_t(1) << 16);
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            result = FileCopy::Unreadable;
            break;
        }
        if (got == 0) break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, buffer.data() + done, size_t(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                error = put < 0 ? errno : ENOSPC;
                result = FileCopy::Unwritable;
                break;
            }
            done += put;
        }
        if (result != FileCopy::Copied) break;
    }
    ::close(in);
    if (::close(out) != 0 && result == FileCopy::Copied) {
        error = errno;
        result = FileCopy::Unwritable;
    }
    if (result == FileCopy::Copied) ::chmod(to.c_str(), info.st_mode & 07777);
    else ::unlink(to.c_str());
    return result;
}

} // namespace

UserDataConverter::UserDataConverter(std::shared_ptr<SorvaneVersionInfo> current,
                                     std::shared_ptr<SorvaneVersionInfo> previous)
    : m_current(std::move(current)), m_previous(std::move(previous))
{
}

UserDataConverter::~UserDataConverter() = default;

void UserDataConverter::confirmCopy(Hcy::GP::FileName& target, const Questions& questions)
{
    if (!m_previous || target.isEmpty() || !questions.ask) return;
    for (;;) {
        const int first = questions.ask(kConfirmText, {u"Cancel", u"Configure", u"OK"});
        if (first == 2) return;
        if (first == 0) {
            target = Hcy::GP::FileName();
            m_cancelled = true;
            return;
        }
        // Configure: until the user picks a way or goes back.
        for (;;) {
            const int option = questions.ask(kOptionsText, {u"Cancel", u"New", u"Path"});
            if (option == 0) break;
            if (option == 1) {
                target = Hcy::GP::FileName();
                return;
            }
            Hcy::GP::FileName chosen;
            if (!questions.chooseFolder || !questions.chooseFolder(chosen) || chosen.isEmpty()) continue;
            if (usableTarget(chosen)) {
                target = chosen;
                return;
            }
            if (questions.tell) questions.tell(kRefusedFolderText);
        }
    }
}

bool UserDataConverter::excluded(const std::string& relative, bool folder) const
{
    const std::string name = folder ? withSlash(relative) : relative;
    for (const Hcy::GP::String& excludedName : m_excluded)
        if (Hcy::GP::toUtf8(excludedName) == name) return true;
    return false;
}

bool UserDataConverter::copyTree(const std::string& sourceRoot, const std::string& targetRoot)
{
    Identity target;
    std::error_code error;
    std::filesystem::create_directories(targetRoot, error);
    if (!identityAt(targetRoot, target)) {
        m_failure = Hcy::GP::toWideString("The folder \"" + targetRoot + "\" could not be made: " + error.message());
        return false;
    }
    // Folders still to copy, relative to the roots ("" the root itself),
    // with the identity each had when its folder listed it.
    struct Pending {
        std::string relative;
        Identity identity;
        bool root;
    };
    std::vector<Pending> pending{{"", {}, true}};
    struct Entry {
        std::string name;
        struct stat info;
    };
    std::vector<Entry> entries;
    int32_t copied = 0;
    while (!pending.empty()) {
        const Pending folder = pending.back();
        pending.pop_back();
        const std::string from = sourceRoot + folder.relative;
        const std::string to = targetRoot + folder.relative;
        // Never through a link: a folder that became one since it was
        // listed, or another folder now, is not read.
        const int fd = ::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat info {};
        if (fd < 0 || ::fstat(fd, &info) != 0 || (!folder.root && !(identityOf(info) == folder.identity))) {
            const int reason = fd < 0 ? errno : ESTALE;
            if (fd >= 0) ::close(fd);
            if (folder.root) {
                m_failure = Hcy::GP::toWideString("The folder \"" + from + "\" could not be read: " + std::strerror(reason));
                return false;
            }
            m_skipped.push_back(Hcy::GP::toWideString(from));
            continue;
        }
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            if (folder.root) {
                m_failure = Hcy::GP::toWideString("The folder \"" + from + "\" could not be read.");
                return false;
            }
            m_skipped.push_back(Hcy::GP::toWideString(from));
            continue;
        }
        // The whole folder is listed before anything of it is copied: the
        // copy's own target among its folders stops the copy before it
        // writes into the folder it copies.
        entries.clear();
        bool intoItself = identityOf(info) == target;
        while (dirent* item = ::readdir(dir)) {
            const std::string name = item->d_name;
            if (name == "." || name == "..") continue;
            Entry entry{name, {}};
            // The entry itself, never what a link points at: a link is
            // copied as the link it is and the copy stays in the old root.
            if (::fstatat(fd, name.c_str(), &entry.info, AT_SYMLINK_NOFOLLOW) != 0) {
                m_skipped.push_back(Hcy::GP::toWideString(from + name));
                continue;
            }
            if (S_ISDIR(entry.info.st_mode) && identityOf(entry.info) == target) intoItself = true;
            entries.push_back(std::move(entry));
        }
        if (intoItself) {
            ::closedir(dir);
            m_failure = kIntoItselfText;
            return false;
        }
        std::filesystem::create_directories(to, error);
        if (error && !std::filesystem::is_directory(to)) {
            ::closedir(dir);
            m_failure = Hcy::GP::toWideString("The folder \"" + to + "\" could not be made: " + error.message());
            return false;
        }
        if (m_progress) m_progress->setText(Hcy::GP::toWideString(from));
        bool good = true;
        for (const Entry& entry : entries) {
            if (m_aborted && m_aborted()) {
                m_failure = u"The copy was stopped.";
                good = false;
                break;
            }
            const std::string child = folder.relative + entry.name;
            if (S_ISDIR(entry.info.st_mode)) {
                if (!excluded(child, true)) pending.push_back({withSlash(child), identityOf(entry.info), false});
                continue;
            }
            if (excluded(child, false)) continue;
            FileCopy result = FileCopy::Copied;
            int copyError = 0;
            if (S_ISLNK(entry.info.st_mode))
                result = copyLink(fd, entry.name, targetRoot + child, copyError);
            else if (S_ISREG(entry.info.st_mode))
                result = copyFile(fd, entry.name, entry.info, targetRoot + child, copyError);
            else
                continue; // sockets, pipes and devices are no user data
            if (result == FileCopy::Unreadable) {
                m_skipped.push_back(Hcy::GP::toWideString(sourceRoot + child));
                continue;
            }
            if (result == FileCopy::Unwritable) {
                // With the system's cause: a full disk stops a copy.
                const std::string why = copyError > 0 ? std::string(": ") + std::strerror(copyError) : std::string();
                m_failure = Hcy::GP::toWideString("\"" + sourceRoot + child + "\" could not be copied" + why + ".");
                good = false;
                break;
            }
            if (m_progress) m_progress->setPosition(++copied);
        }
        ::closedir(dir);
        if (!good) return false;
    }
    return true;
}

Hcy::GP::FileName UserDataConverter::settingsFileIn(const Hcy::GP::FileName& target, const char16_t* name) const
{
    Hcy::GP::String extension = FileTypeTable::settingsExtension();
    if (extension.empty()) extension = u"qsi";
    return Hcy::GP::FileName(target.fullPath() + name + u"." + extension);
}

bool UserDataConverter::extractFavourites(const Hcy::GP::FileName& target)
{
    const Hcy::GP::FileName settings = settingsFileIn(target, kSettingsName);
    if (!Hcy::GP::fileExists(settings)) return true;
    const Hcy::GP::FileName backup = settingsFileIn(target, kFavouritesBackupName);
    if (Hcy::GP::fileExists(backup) && !Hcy::GP::deleteFile(backup)) {
        m_failure = u"The old favourites backup could not be replaced.";
        return false;
    }
    // The favourites only (and the version keys that say how to read them).
    SettingsStore favourites;
    favourites.loadOrSave(settings, false, kFavouritesCategoryMask);
    if (!favourites.loadOrSave(backup, true, kFavouritesCategoryMask)) {
        m_failure = u"The favourites backup could not be written.";
        return false;
    }
    return true;
}

bool UserDataConverter::copyStep(const Hcy::GP::FileName& target)
{
    m_failure.clear();
    m_skipped.clear();
    if (target.isEmpty() || !m_current || !m_previous || m_previous->rootFolder.isEmpty()) {
        m_failure = u"Nothing to copy.";
        return false;
    }
    const std::string named = withSlash(Hcy::GP::pathToNative(m_previous->rootFolder.fullPath()));
    const std::string into = withSlash(Hcy::GP::pathToNative(target.fullPath()));
    // The old root as the folder it is, whatever links its name went
    // through: the copy reads below that folder only.
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::canonical(named, error);
    Identity sourceIdentity;
    if (error || !identityAt(canonical.string(), sourceIdentity)) {
        m_failure = Hcy::GP::toWideString("The folder \"" + named + "\" could not be read: " + error.message());
        return false;
    }
    const std::string source = withSlash(canonical.string());
    // A target inside the old root (or the root itself), by any path, would
    // copy the copy; so would one the copy meets among the old root's
    // folders on its way (copyTree).
    if (reachesInto(into, source, sourceIdentity)) {
        m_failure = kIntoItselfText;
        return false;
    }
    if (m_progress) m_progress->setRange(0);
    return copyTree(source, into);
}

bool UserDataConverter::convert(const Hcy::GP::FileName& target)
{
    return copyStep(target) && extractFavourites(target);
}

bool UserDataConverter::convertWithoutSettings(const Hcy::GP::FileName& target)
{
    addExcludedName(u"Stripes/");
    // A copy that stopped is a failure: the user is told, not shown a
    // start that lacks half of the data.
    if (!copyStep(target)) return false;
    extractFavourites(target);
    const Hcy::GP::FileName settings = settingsFileIn(target, kSettingsName);
    if (Hcy::GP::fileExists(settings)) Hcy::GP::deleteFile(settings);
    return true;
}

bool UserDataConverterAtlas1Atlas2::convert(const Hcy::GP::FileName& target) { return convertWithoutSettings(target); }

bool UserDataConverterMesaAtlas2::convert(const Hcy::GP::FileName& target) { return convertWithoutSettings(target); }
