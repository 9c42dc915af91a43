/*
 * Turns a starting path and file-type groups into a request for the registered presenter, and the
 * presenter's answer into a result path and file type. A folder request takes a short path of its
 * own. For files, buildFilterList chooses the entries, appendFilter writes each as a description
 * and a pattern, and the strings are then read back in pairs into the request. The filter index in
 * a save answer is looked up in that same entry list, so the list must stay unchanged while the
 * dialog is up.
 */
#include "libs/uia/FileDialog.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "libs/gp/FileType.h"

namespace Hcy::UIA {

using Hcy::GP::FileType;
using Hcy::GP::FileTypeGroup;
using Hcy::GP::String;

namespace {

// Borrowed, not owned: nothing here deletes it, so whoever registers a presenter must set null
// before destroying it.
FileDialogPresenter* g_presenter = nullptr;

String currentDirectory()
{
    std::string buffer(256, '\0');
    // Paths have no fixed limit here: the buffer grows until the path fits.
    while (!::getcwd(buffer.data(), buffer.size())) {
        // Only ERANGE means the buffer was too small; another error gives an empty string at once.
        // The size doubles from 256, and as 1048576 is not above the limit, the last attempt is
        // made with 2097152 bytes.
        if (errno != ERANGE || buffer.size() > (size_t(1) << 20)) return String();
        buffer.resize(buffer.size() * 2);
    }
    return Hcy::GP::pathFromNative(buffer.c_str());
}

// Such an extension is good for matching but cannot complete a file name, so it is kept out of the
// default extension and out of saved names.
bool isWildcard(const String& extension)
{
    return extension.find_first_of(u"*?") != String::npos;
}

} // namespace

// ---- the filter buffer ------------------------------------------------------------

void FilterBuffer::append(const String& text)
{
    // The extra unit is the closing zero. A first text of 300 units needs 301, so the capacity
    // goes from 0 to 512.
    const size_t needed = m_units.size() + text.size() + 1;
    while (m_capacity < needed) m_capacity += Step;
    m_units.reserve(m_capacity);
    m_units += text;
    m_units.push_back(u'\0');
}

// Each string ends at its zero, so find succeeds for whatever append wrote, and two zeros in a row
// yield an empty string. A text with a zero inside would come back as two strings.
std::vector<String> FilterBuffer::strings() const
{
    std::vector<String> out;
    size_t start = 0;
    while (start < m_units.size()) {
        const size_t end = m_units.find(u'\0', start);
        out.emplace_back(m_units.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// ---- presenter ----------------------------------------------------------------------

void setFileDialogPresenter(FileDialogPresenter* presenter) { g_presenter = presenter; }

FileDialogPresenter* fileDialogPresenter() { return g_presenter; }

// ---- the dialog ----------------------------------------------------------------------

FileDialog::FileDialog() { reset(); }

FileDialog::~FileDialog() = default;

// The mode is left as it was, since run overwrites it before use.
void FileDialog::reset()
{
    result.clear();
    initialPath.clear();
    groups.clear();
    filterEntries.clear();
    defaultGroup = nullptr;
    chosenType = nullptr;
    allFiles = false;
    allowNewFolder = true;
    title.clear();
}

bool FileDialog::run(int32_t runMode, WindowBase* parent)
{
    result.clear();
    mode = runMode;
    return runDialog(runMode, parent);
}

// Opening lists the groups, then the single types, then all files; saving lists single types only.
// Opening with one group of two types plus the all-files group gives entry 0 for the group, 1 and
// 2 for its types and 3 for all files. A later match overwrites an earlier one, so a chosen type
// found among the single types wins over a default group. With no match preselected is not
// touched, so the caller must set it to -1 beforehand.
void FileDialog::buildFilterList(int32_t listMode, int32_t& preselected)
{
    filterEntries.clear();
    allFiles = false;
    if (listMode == ModeFolder) return;
    FileTypeGroup* const all = FileTypeGroup::byIndex(FileTypeGroup::AllFiles);
    const bool save = listMode == ModeSave;
    if (!save) {
        for (FileTypeGroup* group : groups) {
            if (group == all) {
                allFiles = true;
                continue;
            }
            if (!group || group->types().empty()) continue;
            FileType* first = group->types().front();
            // The first type is stored for reference only; appendFilter looks at the group first
            // and so still writes the extensions of all its types.
            filterEntries.push_back({group, first, false});
            if (group == defaultGroup || (chosenType && first == chosenType))
                preselected = int32_t(filterEntries.size()) - 1;
        }
    }
    for (FileTypeGroup* group : groups) {
        if (!group || group == all) continue;
        // When opening, a group with one type already has its entry above, and a second would
        // repeat the same extensions.
        if (!save && group->types().size() <= 1) continue;
        for (FileType* type : group->types()) {
            filterEntries.push_back({nullptr, type, save});
            if (chosenType && type == chosenType) preselected = int32_t(filterEntries.size()) - 1;
        }
    }
    if (allFiles) {
        // Added after the loops so that it comes last wherever the caller put the group.
        filterEntries.push_back({all, nullptr, false});
        if (defaultGroup == all) preselected = int32_t(filterEntries.size()) - 1;
    }
}

void FileDialog::appendExtension(const String& extension, String& description, String& pattern,
                                 String& defaultExtension, bool first)
{
    // The first extension opens the bracket that appendFilter closes. Only this leading extension
    // can become the default; if it holds a wildcard, the leading one of the next entry gets its
    // turn.
    if (first) {
        pattern += u"*.";
        description += u" (*.";
        if (defaultExtension.empty() && !isWildcard(extension)) defaultExtension = extension;
    } else {
        pattern += u";*.";
        description += u";*.";
    }
    pattern += extension;
    description += extension;
}

// A group takes precedence over a type for both name and extensions. Without extensions the
// description stays a bare name with no bracket and the pattern is empty, yet both strings are
// still written to keep the pairs aligned.
void FileDialog::appendFilter(const FilterEntry& entry, FilterBuffer& buffer, String& defaultExtension) const
{
    String description;
    if (entry.group) description = entry.singular ? entry.group->singularName() : entry.group->pluralName();
    else if (entry.type) description = entry.singular ? entry.type->singularName() : entry.type->pluralName();
    std::vector<const String*> extensions;
    if (entry.group) {
        for (FileType* type : entry.group->types())
            for (const String& e : type->extensions()) extensions.push_back(&e);
    } else if (entry.type) {
        for (const String& e : entry.type->extensions()) extensions.push_back(&e);
    }
    String pattern;
    for (size_t i = 0; i < extensions.size(); ++i)
        appendExtension(*extensions[i], description, pattern, defaultExtension, i == 0);
    if (!extensions.empty()) description += u")";
    buffer.append(description);
    buffer.append(pattern);
}

bool FileDialog::runDialog(int32_t runMode, WindowBase* parent)
{
    FileDialogRequest request;
    request.mode = runMode;
    request.parent = parent;
    request.title = title;
    request.allowNewFolder = allowNewFolder;

    if (runMode == ModeFolder) {
        String folder = initialPath.fullPath();
        // The root "/" is a folder like any other; elsewhere a trailing "/"
        // goes.
        while (folder.size() > 1 && folder.back() == u'/') folder.pop_back();
        request.initialFolder = folder;
        FileDialogAnswer answer;
        // An empty path counts as cancelled even when the presenter reports success.
        if (!g_presenter || !g_presenter->present(request, answer) || answer.path.empty()) return false;
        result.setDirectory(answer.path);
        result.setFileType(FileType::byIndex(FileType::Directory));
        return true;
    }
    if (runMode != ModeOpen && runMode != ModeSave) return false;

    if (initialPath.isEmpty()) {
        request.initialFolder = currentDirectory();
    } else if (initialPath.kind() == Hcy::GP::FileName::File) {
        String folder;
        initialPath.getFolderPath(folder, true);
        request.initialFolder = folder;
        request.initialName = initialPath.fullPath();
    } else {
        request.initialFolder = initialPath.fullPath();
    }

    int32_t preselected = -1;
    buildFilterList(runMode, preselected);
    FilterBuffer buffer;
    // Together with the closing string below this makes one pair of empty strings, which the loop
    // skips, so the request carries no filters.
    if (filterEntries.empty()) buffer.append(String());
    String defaultExtension;
    for (const FilterEntry& entry : filterEntries) appendFilter(entry, buffer, defaultExtension);
    // With two entries this is the fifth string; pairs are read at 0 and 2, and the condition i +
    // 1 < size leaves it out.
    buffer.append(String());
    const std::vector<String> strings = buffer.strings();
    for (size_t i = 0; i + 1 < strings.size(); i += 2)
        if (!strings[i].empty() || !strings[i + 1].empty()) request.filters.push_back({strings[i], strings[i + 1]});
    request.preselectedFilter = preselected;
    request.defaultExtension = defaultExtension;
    request.fileMustExist = runMode == ModeOpen;
    request.promptOverwrite = runMode == ModeSave;

    FileDialogAnswer answer;
    const bool confirmed = g_presenter && g_presenter->present(request, answer) && !answer.path.empty();
    // Cleared only after buildFilterList has used the earlier choice for preselection. It stays
    // null unless a save is confirmed with a valid filter index.
    chosenType = nullptr;
    if (!confirmed) {
        result.clear();
        return false;
    }
    result.assign(answer.path);
    // The answer counts from 1, so 2 means filterEntries[1]. With 0 or an index out of range the
    // path is kept as answered, with no extension added.
    if (runMode == ModeSave && answer.filterIndex > 0 && size_t(answer.filterIndex) <= filterEntries.size()) {
        FileType* type = filterEntries[size_t(answer.filterIndex) - 1].type;
        chosenType = type;
        // The all-files type stands in for an entry without one.
        FileType* given = FileType::orDefault(type);
        const String& extension = given->extensionAt(0);
        // An extension the user typed is kept: with "wav" as the type's first extension, "take"
        // becomes "take.wav" but "take.aif" stays. The file type is set from the filter in both
        // cases.
        if (result.extension().empty() && !extension.empty() && !isWildcard(extension))
            result.setExtension(extension);
        result.setFileType(given);
    } else if (runMode == ModeOpen) {
        result.isKnownFileType();
    }
    return true;
}

} // namespace Hcy::UIA
