#include "Base/Database/ContentEntryTrackExport.h"

#include <mutex>
#include <string>
#include <vector>

#include "Base/Database/ContentEntryTrack.h"
#include "Base/Utils/FileNameCheck.h"
#include "Base/Utils/FormatText.h"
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

// Whether a unit may stand in an exported name. Letters and digits of every
// script stay (a Japanese or Cyrillic collection would otherwise export as
// rows of "_", and its names collide); what goes is what no file name may
// hold or what breaks the names the collection and playlists store: control
// characters (C0, DEL, C1), the ten characters of the file-safe set, units
// of no character (a lone surrogate, U+FFFE, U+FFFF).
bool keptInName(const String& text, size_t at)
{
    const char16_t c = text[at];
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xFFFE || c == 0xFFFF) return false;
    if (c < 0x80) return isValidFileName(&c, 1, kFileSafeSet);
    if (c >= 0xD800 && c <= 0xDBFF) return at + 1 < text.size() && text[at + 1] >= 0xDC00 && text[at + 1] <= 0xDFFF;
    if (c >= 0xDC00 && c <= 0xDFFF) return at > 0 && text[at - 1] >= 0xD800 && text[at - 1] <= 0xDBFF;
    return true;
}

void makeFileSafe(String& text)
{
    for (size_t i = 0; i < text.size(); ++i)
        if (!keptInName(text, i)) text[i] = u'_';
    collapseUnderscores(text);
}

// Most bytes of a file or folder name on Linux (NAME_MAX): a name of 128
// characters outside ASCII can take 512.
constexpr size_t kMaxNameBytes = 255;

// The one-component form of a folder built from attributes: file-safe as a
// whole (so a "/" or ".." from a tag is no separator), at most one component
// long, cut between characters.
String folderComponent(String text)
{
    makeFileSafe(text);
    if (text.size() > FileName::MaxComponent) text.resize(FileName::MaxComponent);
    if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF) text.pop_back();
    return fileNameComponent(text, kMaxNameBytes);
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

void ExportNames::makeUnique(FileName& name)
{
    const FileName original = name;
    String folder, base;
    original.getFolderPath(folder, true);
    base = original.namePart();
    const String extension = original.extension();
    for (int32_t n = 2; !m_taken.insert(foldedName(name)).second; ++n) {
        name.assign(folder + base + formatText(u" (%1%)", int64_t(n)) + extension);
        name.setFileType(original.fileType());
    }
}

String ExportNames::foldedName(const FileName& name)
{
    // Sticks and cards use FAT and exFAT, which take "A.mp3" and "a.mp3" for
    // one file: names are compared without case (ASCII letters; other
    // scripts' cases differ less often in tags and need the locale's rules).
    String text = name.fullPath();
    for (char16_t& c : text)
        if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    return text;
}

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
        if (!made) {
            String safe = component;
            makeFileSafe(safe);
            if (safe != component) {
                component = safe;
                made = tryCreate(reached, component);
            }
        }
        // A file system that takes no character outside ASCII (an old card,
        // a share with a legacy code page) gets the ASCII form.
        if (!made && !isValidFileName(component.data(), uint32_t(component.size()), kFileSafeSet)) {
            sanitizeFileName(component, kFileSafeSet);
            collapseUnderscores(component);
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
        if (file.size() > limit) {
            file.resize(limit);
            if (!file.empty() && file.back() >= 0xD800 && file.back() <= 0xDBFF) file.pop_back();
        }
        // The same in bytes: the whole name must fit the file system.
        const size_t restBytes = Hcy::GP::toUtf8(shopPart + extension).size();
        file = fileNameComponent(file, restBytes < kMaxNameBytes ? kMaxNameBytes - restBytes : 0);
    }

    String target;
    targetFolder.getFolderPath(target, true);
    out.assign(target + folder + file + shopPart + extension);
    if (hasLocation) out.setFileType(location.fileType());
    if (!liesBelow(out, target)) return false;
    if (!createFolders) return true;
    return ensureDirectory(out) && liesBelow(out, target);
}
