/*
 * Turns folder listings, clicks and typed names into the path a file dialog answers with.
 * openFolder is the one place that reads a folder: moving, changing the filter and making a folder
 * all end there, and it rebuilds the list through the extensions selectFilter stored. confirm
 * makes an absolute path and opens it as a folder, refuses it, asks about overwriting or passes it
 * to choose, which fills the answer. An overwrite question keeps its target in m_pending until
 * confirmOverwrite or the next confirm.
 */
#include "Base/GUI/Dialogs/FileDialogBrowser.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "libs/gp/FileType.h"

using Hcy::GP::String;

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Follows links, so a link counts as what it points to. On failure errno holds the reason.
bool statPath(const String& path, struct stat& info)
{
    return ::stat(Hcy::GP::pathToNative(path).c_str(), &info) == 0;
}

String joinPath(const String& folder, const String& name)
{
    String path = folder;
    if (path.empty() || path.back() != u'/') path.push_back(u'/');
    path += name;
    return path;
}

// The extension of a name (after its last "."), empty without one.
std::u16string_view extensionOf(const String& name)
{
    const size_t dot = name.rfind(u'.');
    // A leading dot marks a hidden name and a trailing one has nothing after it, so ".profile" and
    // "song." have no extension; "a.tar.gz" has "gz".
    if (dot == String::npos || dot == 0 || dot + 1 == name.size()) return {};
    return std::u16string_view(name).substr(dot + 1);
}

// Removes "." and ".." parts and doubled "/": "/a/./b/../c" is "/a/c".
String normalise(const String& path)
{
    std::vector<String> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(u'/', start);
        if (end == String::npos) end = path.size();
        const String part = path.substr(start, end - start);
        if (part == u"..") {
            // Going above the root is ignored: "/../a" is "/a". Only the text counts, so ".."
            // after a link drops the link's name, whatever its target.
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != u".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    String out;
    for (const String& part : parts) out += u"/" + part;
    return out.empty() ? String(u"/") : out;
}

} // namespace

FileDialogBrowser::FileDialogBrowser(const Hcy::UIA::FileDialogRequest& request) : m_request(request)
{
    // m_folder is still empty here, so this only stores the extensions; the openFolder below then
    // lists once, already filtered. A negative index becomes the first filter.
    selectFilter(std::max<int32_t>(request.preselectedFilter, 0));
    if (!request.initialName.empty()) {
        const String& full = request.initialName;
        const size_t slash = full.rfind(u'/');
        m_name = slash == String::npos ? full : String(full.substr(slash + 1));
    }
    String start = request.initialFolder;
    if (start.empty() || start.front() != u'/') {
        char* cwd = ::getcwd(nullptr, 0);
        start = cwd ? Hcy::GP::pathFromNative(cwd) : String(u"/");
        std::free(cwd);
    }
    openFolder(start);
    // The folder picker starts with the starting folder selected.
    if (request.mode == Hcy::UIA::FileDialog::ModeFolder) m_selectedFolder = m_folder;
}

void FileDialogBrowser::fail(Problem problem, const String& path, int error)
{
    m_problem = problem;
    m_problemPath = path;
    m_problemReason = error ? std::strerror(error) : std::string();
}

bool FileDialogBrowser::openFolder(const String& path)
{
    // path may be m_folder itself (selectFilter and createFolder pass it); normalise builds a new
    // string before the assignment.
    m_folder = normalise(path);
    m_entries.clear();
    m_problem = Problem::None;
    const std::string native = Hcy::GP::pathToNative(m_folder);
    std::unique_ptr<DIR, DirCloser> dir(::opendir(native.c_str()));
    if (!dir) {
        fail(Problem::FolderUnreadable, m_folder, errno);
        return false;
    }
    // Borrowed from dir and closed with it. fstatat below looks names up relative to it, and its
    // flags of 0 follow links, so a link to a folder is listed as a folder.
    const int fd = ::dirfd(dir.get());
    struct Keyed {
        std::string key;
        Entry entry;
    };
    std::vector<Keyed> folders, files;
    errno = 0;
    while (const dirent* item = ::readdir(dir.get())) {
        if (item->d_name[0] == '.') continue; // ".", ".." and hidden files
        bool folder = item->d_type == DT_DIR;
        // Links and file systems without types: the entry's target decides.
        if (item->d_type == DT_UNKNOWN || item->d_type == DT_LNK) {
            struct stat info{};
            if (::fstatat(fd, item->d_name, &info, 0) != 0) continue;
            folder = S_ISDIR(info.st_mode);
        }
        Entry entry{Hcy::GP::pathFromNative(item->d_name), folder};
        if (m_request.mode == Hcy::UIA::FileDialog::ModeFolder && !folder) continue;
        if (!folder && !matchesFilter(entry.name)) continue;
        // The key is made once per entry, so sorting only compares finished keys. Without a locale
        // key the UTF-8 name stands in.
        Keyed keyed{{}, std::move(entry)};
        if (!Hcy::GP::appendCollationKeyLocale(keyed.entry.name.c_str(), false, keyed.key))
            keyed.key = Hcy::GP::toUtf8(keyed.entry.name);
        (folder ? folders : files).push_back(std::move(keyed));
    }
    const int error = errno;
    const auto byKey = [](const Keyed& a, const Keyed& b) {
        const int order = std::strcmp(a.key.c_str(), b.key.c_str());
        return order != 0 ? order < 0 : a.entry.name < b.entry.name;
    };
    std::sort(folders.begin(), folders.end(), byKey);
    std::sort(files.begin(), files.end(), byKey);
    if (error) {
        // A folder that vanished while it was read lists nothing.
        fail(Problem::FolderUnreadable, m_folder, error);
        return false;
    }
    m_entries.reserve(folders.size() + files.size());
    for (auto& k : folders) m_entries.push_back(std::move(k.entry));
    for (auto& k : files) m_entries.push_back(std::move(k.entry));
    return true;
}

bool FileDialogBrowser::goUp()
{
    if (m_folder == u"/") return false;
    const size_t slash = m_folder.rfind(u'/');
    // For "/a" the only slash is at 0, and cutting there would leave an empty path. The result is
    // true even when the parent cannot be read; problem() tells.
    openFolder(slash == 0 ? String(u"/") : m_folder.substr(0, slash));
    return true;
}

bool FileDialogBrowser::enter(size_t index)
{
    if (index >= m_entries.size() || !m_entries[index].folder) return false;
    // joinPath makes a new string, so the path survives openFolder clearing m_entries, which holds
    // the name.
    openFolder(joinPath(m_folder, m_entries[index].name));
    if (m_request.mode == Hcy::UIA::FileDialog::ModeFolder) m_selectedFolder = m_folder;
    return true;
}

void FileDialogBrowser::select(size_t index)
{
    if (index >= m_entries.size()) return;
    if (m_entries[index].folder) {
        if (m_request.mode == Hcy::UIA::FileDialog::ModeFolder)
            m_selectedFolder = joinPath(m_folder, m_entries[index].name);
    } else {
        m_name = m_entries[index].name;
    }
}

void FileDialogBrowser::selectFilter(int32_t index)
{
    m_extensions.clear();
    m_filter = 0;
    if (index >= 0 && size_t(index) < m_request.filters.size()) {
        m_filter = index;
        const String& pattern = m_request.filters[size_t(index)].pattern;
        size_t start = 0;
        while (start <= pattern.size()) {
            size_t end = pattern.find(u';', start);
            if (end == String::npos) end = pattern.size();
            String one = pattern.substr(start, end - start);
            // "*.wav;*.wave" becomes "wav" and "wave"; "*.*" and "*" both become "*". Empty parts,
            // as in "*.wav;", are dropped.
            if (one.rfind(u"*.", 0) == 0) one.erase(0, 2);
            if (!one.empty()) m_extensions.push_back(one);
            start = end + 1;
        }
    }
    if (!m_folder.empty()) openFolder(m_folder);
}

bool FileDialogBrowser::matchesFilter(const String& name) const
{
    // No filter lets everything through.
    if (m_extensions.empty()) return true;
    const std::u16string_view extension = extensionOf(name);
    for (const String& wanted : m_extensions) {
        // Tested before the extension, so names without one pass too.
        if (wanted == u"*") return true;
        if (!extension.empty() && Hcy::GP::fileExtensionsEqual(extension, wanted)) return true;
    }
    return false;
}

String FileDialogBrowser::resolve(const String& name) const
{
    // In "/a/b" the name "../c" means "/a/c", and an empty name means the shown folder itself.
    return normalise(!name.empty() && name.front() == u'/' ? name : joinPath(m_folder, name));
}

String FileDialogBrowser::withExtension(const String& path) const
{
    const size_t slash = path.rfind(u'/');
    if (!extensionOf(path.substr(slash + 1)).empty()) return path;
    // The first extension without wildcards is added: "take" with "*.wav;*.wave" becomes
    // "take.wav". A "*" cannot be appended and is passed over.
    for (const String& extension : m_extensions)
        if (extension.find_first_of(u"*?") == String::npos) return path + u"." + extension;
    return m_request.defaultExtension.empty() ? path : String(path + u"." + m_request.defaultExtension);
}

FileDialogBrowser::Outcome FileDialogBrowser::choose(const String& path)
{
    m_answer.path = path;
    // 1-based for the caller; 0 says the request had no filters.
    m_answer.filterIndex = m_request.filters.empty() ? 0 : m_filter + 1;
    m_problem = Problem::None;
    return Outcome::Chosen;
}

FileDialogBrowser::Outcome FileDialogBrowser::confirm()
{
    using Mode = Hcy::UIA::FileDialog::Mode;
    m_pending.clear();
    if (m_request.mode == Mode::ModeFolder) {
        // A typed name goes before the selection, and the selection before the shown folder.
        const String chosen = m_name.empty() ? (m_selectedFolder.empty() ? m_folder : m_selectedFolder)
                                             : resolve(m_name);
        struct stat info{};
        if (!statPath(chosen, info) || !S_ISDIR(info.st_mode)) {
            // The second stat tells the cases apart: a path that exists but is no folder gives
            // ENOTDIR, otherwise errno says why it failed.
            fail(Problem::FolderNotFound, chosen, statPath(chosen, info) ? ENOTDIR : errno);
            return Outcome::Refused;
        }
        return choose(chosen);
    }
    if (m_name.empty()) return Outcome::Refused;
    const String path = resolve(m_name);
    // Each part of a name is at most 255 bytes on the system.
    for (size_t start = 1; start < path.size();) {
        size_t end = path.find(u'/', start);
        if (end == String::npos) end = path.size();
        // Measured after conversion, since the limit counts bytes and not UTF-16 units.
        if (Hcy::GP::pathToNative(path.substr(start, end - start)).size() > 255) {
            fail(Problem::InvalidName, path, ENAMETOOLONG);
            return Outcome::Refused;
        }
        start = end + 1;
    }
    struct stat info{};
    // Looked at before an extension is added: saving as "mixes" opens an existing folder "mixes"
    // and does not go on to "mixes.wav".
    if (statPath(path, info) && S_ISDIR(info.st_mode)) {
        openFolder(path);
        m_name.clear();
        return Outcome::Navigated;
    }
    if (m_request.mode == Mode::ModeOpen) {
        if (!statPath(path, info)) {
            fail(Problem::FileNotFound, path, errno);
            return Outcome::Refused;
        }
        return choose(path);
    }
    const String target = withExtension(path);
    const size_t slash = target.rfind(u'/');
    const String parent = slash == 0 ? String(u"/") : target.substr(0, slash);
    if (!statPath(parent, info) || !S_ISDIR(info.st_mode)) {
        fail(Problem::FolderNotFound, parent, errno ? errno : ENOTDIR);
        return Outcome::Refused;
    }
    if (statPath(target, info)) {
        if (S_ISDIR(info.st_mode)) {
            openFolder(target);
            m_name.clear();
            return Outcome::Navigated;
        }
        if (m_request.promptOverwrite) {
            m_pending = target;
            return Outcome::NeedsOverwrite;
        }
    }
    return choose(target);
}

FileDialogBrowser::Outcome FileDialogBrowser::confirmOverwrite(bool replace)
{
    if (m_pending.empty()) return Outcome::Refused;
    // Copied and cleared before choosing, so a question is answered only once; a second call is
    // refused.
    const String target = m_pending;
    m_pending.clear();
    return replace ? choose(target) : Outcome::Refused;
}

bool FileDialogBrowser::createFolder(const String& name)
{
    // The name must be one part directly under the shown folder. A request that does not allow new
    // folders ends with the same problem.
    if (m_request.mode != Hcy::UIA::FileDialog::ModeFolder || !m_request.allowNewFolder || name.empty() ||
        name.find(u'/') != String::npos || name == u"." || name == u"..") {
        fail(Problem::InvalidName, name, 0);
        return false;
    }
    const String path = joinPath(m_folder, name);
    // mkdir also fails when the name is already taken. The process's umask narrows the 0777.
    if (::mkdir(Hcy::GP::pathToNative(path).c_str(), 0777) != 0) {
        fail(Problem::FolderNotCreated, path, errno);
        return false;
    }
    openFolder(m_folder);
    m_selectedFolder = path;
    return true;
}
