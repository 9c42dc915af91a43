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

// Each answers 0 when done, else the system's cause (an errno value; -1
// where the system gave none).
int copyLink(const std::string& from, const std::string& to)
{
    std::string target(4096, '\0');
    const ssize_t length = ::readlink(from.c_str(), target.data(), target.size());
    if (length < 0) return errno ? errno : -1;
    if (size_t(length) >= target.size()) return ENAMETOOLONG;
    target.resize(size_t(length));
    ::unlink(to.c_str());
    return ::symlink(target.c_str(), to.c_str()) == 0 ? 0 : (errno ? errno : -1);
}

int copyFile(const std::string& from, const std::string& to, mode_t mode)
{
    std::error_code error;
    if (!std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error))
        return error.value() ? error.value() : -1;
    ::chmod(to.c_str(), mode & 07777);
    return 0;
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
    // Folders still to copy, relative to the roots ("" the root itself).
    std::vector<std::string> pending{""};
    int32_t copied = 0;
    while (!pending.empty()) {
        const std::string relative = pending.back();
        pending.pop_back();
        const std::string from = sourceRoot + relative;
        const std::string to = targetRoot + relative;
        std::error_code error;
        std::filesystem::create_directories(to, error);
        if (error && !std::filesystem::is_directory(to)) {
            m_failure = Hcy::GP::toWideString("The folder \"" + to + "\" could not be made: " + error.message());
            return false;
        }
        DIR* dir = ::opendir(from.c_str());
        if (!dir) {
            m_failure = Hcy::GP::toWideString("The folder \"" + from + "\" could not be read: " + std::strerror(errno));
            return false;
        }
        if (m_progress) m_progress->setText(Hcy::GP::toWideString(from));
        bool good = true;
        while (dirent* item = ::readdir(dir)) {
            const std::string name = item->d_name;
            if (name == "." || name == "..") continue;
            if (m_aborted && m_aborted()) {
                m_failure = u"The copy was stopped.";
                good = false;
                break;
            }
            const std::string child = relative + name;
            struct stat info {};
            // The entry itself, never what a link points at: a link is
            // copied as the link it is and the copy stays in the old root.
            if (::lstat((sourceRoot + child).c_str(), &info) != 0) continue;
            if (S_ISDIR(info.st_mode)) {
                if (!excluded(child, true)) pending.push_back(withSlash(child));
                continue;
            }
            if (excluded(child, false)) continue;
            int cause = 0;
            if (S_ISLNK(info.st_mode))
                cause = copyLink(sourceRoot + child, targetRoot + child);
            else if (S_ISREG(info.st_mode))
                cause = copyFile(sourceRoot + child, targetRoot + child, info.st_mode);
            else
                continue; // sockets, pipes and devices are no user data
            if (cause != 0) {
                // With the system's cause: a full disk stops a copy.
                const std::string why = cause > 0 ? std::string(": ") + std::strerror(cause) : std::string();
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
    if (target.isEmpty() || !m_current || !m_previous || m_previous->rootFolder.isEmpty()) {
        m_failure = u"Nothing to copy.";
        return false;
    }
    const std::string source = withSlash(Hcy::GP::pathToNative(m_previous->rootFolder.fullPath()));
    const std::string into = withSlash(Hcy::GP::pathToNative(target.fullPath()));
    // A target inside the old root (or the root itself) would copy the copy.
    if (into.compare(0, source.size(), source) == 0) {
        m_failure = u"The copy cannot go into the folder it copies.";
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
