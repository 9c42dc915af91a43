#include "Base/Database/ContentEntryTrackExport.h"

#include <mutex>
#include <string>
#include <vector>

#include "Base/Database/ContentEntryTrack.h"
#include "Base/Utils/FileNameCheck.h"
#include "libs/gp/FileName.h"
#include "libs/gp/FileSystem.h"

using Hcy::GP::FileName;
using Hcy::GP::String;

namespace {

// The character set every exported name is checked against: it keeps
// ". : * / \ " | < > ?" and everything outside 32..127 out.
constexpr int32_t kFileSafeSet = 1;
// The longest file name (without folder) that an export writes, shop id part
// and extension included: names stay short enough for every player and for
// the folders they are copied into.
constexpr size_t kMaxExportName = 128;

std::mutex g_hookLock;
DirectoryCreationHook g_hook;

bool hookAllows(const String& folder)
{
    std::lock_guard<std::mutex> held(g_hookLock);
    return !g_hook || g_hook(folder);
}

FileName folderName(const String& text)
{
    FileName name;
    name.setDirectory(text, true);
    return name;
}

// One attempt to create `component` below `reached` (a folder ending in "/"
// or empty); true when the folder exists afterwards.
bool tryCreate(const String& reached, const String& component)
{
    const String folder = reached + component + u"/";
    if (!hookAllows(folder)) return false;
    // A component longer than a FileName holds gives an empty name, which
    // nothing creates: the caller shortens it like any refused name.
    const FileName name = folderName(folder);
    return !name.isEmpty() && Hcy::GP::createDirectoryPath(name, false);
}

void dropLastCharacter(String& text)
{
    text.pop_back();
    if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF) text.pop_back();
}

std::vector<String> componentsOf(const String& folder)
{
    std::vector<String> out;
    size_t start = 0;
    while (start <= folder.size()) {
        size_t slash = folder.find(u'/', start);
        if (slash == String::npos) slash = folder.size();
        if (slash > start) out.emplace_back(folder.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}

void makeFileSafe(String& text)
{
    if (!isValidFileName(text.data(), uint32_t(text.size()), kFileSafeSet)) sanitizeFileName(text, kFileSafeSet);
    collapseUnderscores(text);
}

// The one-component form of a folder built from attributes: file-safe as a
// whole (so a "/" or ".." from a tag is no separator), at most one component
// long.
String folderComponent(String text)
{
    makeFileSafe(text);
    if (text.size() > FileName::MaxComponent) text.resize(FileName::MaxComponent);
    return text;
}

String orDefault(const String& text, const char16_t* fallback) { return text.empty() ? String(fallback) : text; }

// Whether `name`'s folder is `folder` or lies below it (both with a
// trailing "/"); an empty target folder takes any name.
bool liesBelow(const FileName& name, const String& folder)
{
    if (name.kind() != FileName::File) return false;
    String directory;
    name.getFolderPath(directory, true);
    if (!directory.starts_with(folder)) return false;
    for (const String& component : componentsOf(directory.substr(folder.size())))
        if (component == u"." || component == u"..") return false;
    return true;
}

} // namespace

void collapseUnderscores(String& text)
{
    size_t to = 0;
    for (size_t from = 0; from < text.size(); ++from) {
        if (text[from] == u'_' && to > 0 && text[to - 1] == u'_') continue;
        text[to++] = text[from];
    }
    text.resize(to);
}

void setDirectoryCreationHook(DirectoryCreationHook hook)
{
    std::lock_guard<std::mutex> held(g_hookLock);
    g_hook = std::move(hook);
}

bool ensureDirectoryPath(String& folder)
{
    const FileName whole = folderName(folder);
    if (!whole.isEmpty() && Hcy::GP::directoryExists(whole)) return true;
    const std::vector<String> components = componentsOf(folder);
    // A "." or ".." would make "below the folders reached" mean above them.
    for (const String& component : components)
        if (component == u"." || component == u"..") return false;

    String reached = folder.starts_with(u"/") ? String(u"/") : String();
    for (String component : components) {
        bool made = tryCreate(reached, component);
        if (!made && !isValidFileName(component.data(), uint32_t(component.size()), kFileSafeSet)) {
            sanitizeFileName(component, kFileSafeSet);
            made = tryCreate(reached, component);
        }
        while (!made && component.size() > 1) {
            dropLastCharacter(component);
            made = tryCreate(reached, component);
        }
        if (made) reached += component + u"/";
    }
    folder = reached;
    const FileName result = folderName(reached);
    return !result.isEmpty() && Hcy::GP::directoryExists(result);
}

bool ensureDirectory(FileName& path)
{
    if (Hcy::GP::directoryExists(path)) return true;
    String folder;
    path.getFolderPath(folder, true);
    const String before = folder;
    const bool exists = ensureDirectoryPath(folder);
    if (folder != before) {
        String name;
        path.getFileName(name, true);
        Hcy::GP::FileType* type = path.fileType();
        path.assign(folder + name);
        path.setFileType(type);
    }
    return exists;
}

bool ContentEntryTrack::buildExportFileName(const FileName& targetFolder, FileName& out, bool createFolders,
                                            int32_t number) const
{
    const FileName& location = getLocation();
    const bool hasLocation = !location.isEmpty();
    const int32_t hierarchy = importFileHierarchy();

    const String artist = orDefault(getArtist(), u"Unknown Artist");
    const String& title = getTitle();
    String base = artist + u" - " + (title.empty() ? location.namePart() : title);
    if (!getMix().empty()) base += u" (" + getMix() + u")";

    String prefix;
    const int32_t shown = isAudioCd() ? getTrackNumber() : number;
    if (isAudioCd() || number != -1) prefix = Hcy::GP::W(std::to_string(shown)) + u" ";

    const String& catalog = getCatalogNumber();
    const String& label = getLabel();
    String tag;
    if (!catalog.empty() || !label.empty())
        tag = u" [" + catalog + (!catalog.empty() && !label.empty() ? u" " : u"") + label + u"]";

    // The shop id is outside input like every tag: file-safe as well.
    String shop = getBeatportId();
    makeFileSafe(shop);

    String folder;
    String file;
    String shopPart;
    bool ownName = false;
    switch (hierarchy) {
    case 1:
        folder = folderComponent(artist) + u"/" + folderComponent(orDefault(getAlbum(), u"Unknown Album") + tag) + u"/";
        file = prefix + base;
        break;
    case 2: {
        String second = catalog.empty() ? String() : String(u"[" + catalog + u"] ");
        second += orDefault(getAlbum(), u"Unknown Album");
        folder = folderComponent(orDefault(label, u"Unknown Label")) + u"/" + folderComponent(second) + u"/";
        file = prefix + base;
        break;
    }
    case 3:
        if (hasLocation) {
            file = location.namePart();
            ownName = true;
            break;
        }
        [[fallthrough]];
    default:
        file = (shop.empty() ? prefix : String()) + base + tag;
        break;
    }
    if (!shop.empty()) shopPart = (hierarchy == 1 || hierarchy == 2 || ownName) ? u" [" + shop + u"]" : u" " + shop;

    const String extension = hasLocation ? location.extension() : String();
    if (!ownName) {
        makeFileSafe(file);
        const size_t rest = shopPart.size() + extension.size();
        const size_t limit = rest < kMaxExportName ? kMaxExportName - rest : 0;
        if (file.size() > limit) file.resize(limit);
    }

    String target;
    targetFolder.getFolderPath(target, true);
    out.assign(target + folder + file + shopPart + extension);
    if (hasLocation) out.setFileType(location.fileType());
    if (!liesBelow(out, target)) return false;
    if (!createFolders) return true;
    return ensureDirectory(out) && liesBelow(out, target);
}
