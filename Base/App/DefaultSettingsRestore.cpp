/*
 * Replaces the contents of a settings store with factory defaults read from disk, keeping the
 * user's folders. One half picks files from the defaults folder by the pieces of their names; the
 * other imports a list of files. restoreDefaults asks the host for that list, reads each file
 * through readDefaultFile into a store of its own and merges it into the caller's store. Both of
 * its refusals come before the store is first changed, and past them it runs to the end. Device,
 * control and preference work goes through the host, in an order tied to the merges.
 */
#include "Base/App/DefaultSettingsRestore.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Utils/Log.h"
#include "libs/gp/FileSystem.h"

namespace fs = std::filesystem;
using Hcy::GP::FileName;
using Hcy::GP::String;

namespace {

// Category masks are bit sets: 8 is bit 3 and 512 is bit 9, so a load or merge can be limited to
// one category.
constexpr uint32_t kAllCategories = 0xFFFFFFFFu;
constexpr uint32_t kFoldersMask = 8;
constexpr uint32_t kFavoritesMask = 512;

fs::path nativeOf(const FileName& file) { return fs::path(Hcy::GP::pathToNative(file.fullPath())); }
FileName fileOf(const fs::path& path) { return FileName(Hcy::GP::pathFromNative(path.native())); }

// The pieces of a base name between " - " separators.
std::vector<std::u16string> pieces(const std::u16string& name)
{
    static const std::u16string separator = u" - ";
    std::vector<std::u16string> out;
    size_t from = 0;
    for (size_t at = name.find(separator); at != std::u16string::npos; at = name.find(separator, from)) {
        out.push_back(name.substr(from, at - from));
        from = at + separator.size();
    }
    // The tail is added even when no separator was found, so the result has at least one piece. "X
    // - Layout - Sorvane - Big" gives four pieces, an empty name one empty piece.
    out.push_back(name.substr(from));
    return out;
}

// Goes through UTF-16 so that names compare directly with the char16_t constants, whatever the
// platform's native path type.
std::u16string baseNameOf(const fs::path& path)
{
    const String text = Hcy::GP::pathFromNative(path.stem().native());
    return std::u16string(text.begin(), text.end());
}

bool isSettingsFile(const fs::directory_entry& entry)
{
    std::error_code error;
    // The extension test runs first, which guarantees a non-empty filename for front(). Names
    // starting with an underscore are left out here; the audio mode files have such names and are
    // found by exact name in collect.
    return entry.is_regular_file(error) && entry.path().extension() == ".qsi" &&
           entry.path().filename().native().front() != '_';
}

// The entries of a folder in name order (the listing's own order differs
// between file systems).
std::vector<fs::directory_entry> listed(const fs::path& folder)
{
    std::vector<fs::directory_entry> entries;
    std::error_code error;
    // A folder that is missing or can't be opened gives an empty list instead of an exception; an
    // error midway ends the listing with the entries read so far.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) entries.push_back(*it);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path() < b.path(); });
    return entries;
}

// "<prefix> - <kind> - <parts...>": the parts, when the kind word matches.
bool partsOf(const fs::path& file, const char16_t* kind, std::vector<std::u16string>& parts)
{
    std::vector<std::u16string> all = pieces(baseNameOf(file));
    if (all.size() < 3 || all[0].empty() || all[1] != kind) return false;
    // Drops the prefix and the kind word: "X - Keyboard - Sorvane Stylus - English" leaves
    // {"Sorvane Stylus", "English"}.
    parts.assign(all.begin() + 2, all.end());
    return !parts.empty() && !parts[0].empty();
}

bool findLayout(const fs::path& defaults, fs::path& out)
{
    // The sorted listings make the choice repeatable: the first matching file in the first folder
    // that has one wins.
    for (const fs::directory_entry& folder : listed(defaults / "Layout")) {
        std::error_code error;
        if (!folder.is_directory(error)) continue;
        for (const fs::directory_entry& entry : listed(folder.path())) {
            std::vector<std::u16string> parts;
            if (isSettingsFile(entry) && partsOf(entry.path(), u"Layout", parts) &&
                parts[0] == DefaultSettingsCatalogue::kProductName) {
                out = entry.path();
                return true;
            }
        }
    }
    return false;
}

bool findKeyboard(const fs::path& defaults, fs::path& out)
{
    for (const fs::directory_entry& entry : listed(defaults / "Keyboard")) {
        std::vector<std::u16string> parts;
        // The size check protects parts[1]. Further pieces after "English" are accepted.
        if (isSettingsFile(entry) && partsOf(entry.path(), u"Keyboard", parts) && parts.size() >= 2 &&
            parts[0] == DefaultSettingsCatalogue::kKeyboardProductPart && parts[1] == u"English") {
            out = entry.path();
            return true;
        }
    }
    return false;
}

} // namespace

namespace DefaultSettingsCatalogue {

bool collect(const FileName& folder, bool externalMixer, std::vector<FileName>& files, std::string& missing)
{
    const fs::path defaults = nativeOf(folder);
    std::error_code error;
    const fs::path audio = defaults / "Audio";
    // All four mode files must be present, although only one mixer file and the vinyl file are
    // imported below.
    for (const char16_t* name : {kInternalMixerFile, kExternalMixerFile, kVinylInputFile, kCdInputFile}) {
        if (!fs::is_regular_file(audio / Hcy::GP::pathToNative(String(name)), error)) {
            missing = "the mode file \"" + Hcy::GP::toUtf8(String(name)) + "\"";
            return false;
        }
    }
    fs::path layout, keyboard;
    if (!findLayout(defaults, layout)) {
        missing = "the default layout";
        return false;
    }
    if (!findKeyboard(defaults, keyboard)) {
        missing = "the default keyboard mapping";
        return false;
    }
    // Assigned only after every check has passed, which keeps the caller's list intact on failure.
    // The order here is the import order.
    files = {fileOf(layout), fileOf(keyboard),
             fileOf(audio / Hcy::GP::pathToNative(String(externalMixer ? kExternalMixerFile : kInternalMixerFile))),
             fileOf(audio / Hcy::GP::pathToNative(String(kVinylInputFile)))};
    return true;
}

} // namespace DefaultSettingsCatalogue

bool readDefaultFile(const FileName& file, SettingsStore& out)
{
    // Stamped before loading, so that version values in the file replace the stamp and not the
    // other way round.
    out.stampVersion();
    std::error_code error;
    const uintmax_t size = fs::file_size(nativeOf(file), error);
    // The size test comes before load, so an oversized file is never parsed. A file of exactly
    // 8388608 bytes is still accepted.
    if (error || size > kMaxDefaultFileBytes || !out.load(file, kAllCategories)) {
        writeLog(kLogWarning, std::string(kImportErrorLine) + ": " + Hcy::GP::toUtf8(file.fullPath()));
        return false;
    }
    return true;
}

bool restoreDefaults(SettingsStore& store, int32_t request, bool backupFirst, DefaultsRestoreHost& host)
{
    std::vector<FileName> files;
    if (!host.collectDefaultFiles(request, files)) return false;
    // The user's file is never replaced without its backup.
    if (backupFirst && !host.backupBeforeDefaults() && host.settingsFileExists()) {
        writeLog(kLogWarning, std::string_view(kNoBackupLine));
        return false;
    }
    // Asked once and kept, so the device is reapplied exactly once: here, before the store
    // changes, without a maker's interface, or after the settings are written with one.
    const bool makersInterface = host.audioInterfaceConnected();
    if (!makersInterface) host.reapplyAudioDevice();
    {
        // Registry defaults for every key, the user's folders kept.
        const SettingsStore previous(store);
        // The copy above must exist before this assignment, as the folders are merged back from
        // it.
        store = SettingsStore();
        store.mergeFrom(previous, kFoldersMask);
    }
    for (const FileName& file : files) {
        SettingsStore imported;
        // A refused file doesn't stop the restore, so a true result doesn't mean that every file
        // was imported.
        if (!readDefaultFile(file, imported)) continue;
        store.mergeFrom(imported, kAllCategories);
        host.applyPreferences(store);
    }
    bool favoritesRestored = false;
    if (host.conversionRan()) {
        const FileName favorites(host.rootFolder().fullPath() + kFavoritesBackupBaseName + u".qsi");
        SettingsStore backup;
        SettingValue shortcuts;
        if (Hcy::GP::fileExists(favorites) && backup.load(favorites, kFavoritesMask) &&
            backup.getValue("Browser.Shortcuts", shortcuts)) {
            // Done after the imports, so a default file can't overwrite the user's recovered
            // shortcuts.
            store.setValue("Browser.Shortcuts", shortcuts, true);
            favoritesRestored = true;
        }
    }
    host.resetCrossfaderAssignment();
    host.connectControls(store);
    store.setValue("Wizard.Completed", SettingValue(true), true);
    const String music = host.myMusicFolder();
    if (!music.empty()) {
        store.setValue("Browser.Dir.Music", SettingValue(std::vector<String>{music}), true);
        // This one call also covers restored shortcuts; the else branch is for shortcuts restored
        // without a known music folder.
        host.applyPreferences(store);
    } else if (favoritesRestored) {
        host.applyPreferences(store);
    }
    // Comes after the last change to the store, when the wizard mark, music folder and shortcuts
    // are all in place.
    host.writeSettings();
    // Not reached by the early returns, so a refused restore leaves the first-run flags as they
    // were.
    host.clearFirstRunFlags();
    if (makersInterface) host.reapplyAudioDevice();
    host.updateDevices();
    host.updateTimecodePermissions();
    writeLog(kLogInfo, "Default settings restored.");
    return true;
}
