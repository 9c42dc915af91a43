#pragma once
// The settings file: an XML file holding a selection of a store's entries
// as typed name/value pairs:
//
//   <HcyXML><SorvaneSettings><Entry Name="Audio.Latency" Type="1" Value="1792"></Entry>
//   <Entry .../>...</SorvaneSettings></HcyXML>
//
// entries sorted by key. The store's loadOrSave, load and save read and
// write it; this header adds what the application builds around the user's
// own settings file.

#include "Base/Settings/IAppBaseSink.h"
#include "libs/gp/String.h"

#include <cstdint>

namespace Hcy::GP {
class FileName;
}

class CallbackSink;
class SettingsStore;

// The user's settings file: "Sorvane Settings" with the extension "qsi" in
// the root folder.
inline constexpr char16_t kSettingsFileBaseName[] = u"Sorvane Settings";
inline constexpr char16_t kSettingsFileExtension[] = u"qsi";

// The version a file written by this program holds in `Version`.
constexpr int32_t kSettingsFileVersion = 3;

// The string id of the message shown after a settings file of another
// version was converted.
inline constexpr char kConvertedSettingsMessageId[] = "IDS_HAS_CONVERTED_SETTINGS_FILE";
// The messages shown after a settings file that exists could not be read
// whole: the file ("%s") was damaged, the copy kept ("%s" again, the second
// text only), the settings past the damage back at their defaults.
inline constexpr char kDamagedSettingsMessageId[] = "IDS_MSG_SETTINGS_FILE_DAMAGED";
inline constexpr char kDamagedSettingsNotCopiedMessageId[] = "IDS_MSG_SETTINGS_FILE_DAMAGED_NOT_COPIED";

// Keeps `Version` at the current file version: every write-out round of the
// application stores it (marked valid) before the settings are saved.
class SettingsVersion : public IAppBaseSink {
public:
    void writeSettings(SettingsStore& store) override;
};

// What the application supplies around its own settings file.
class UserSettingsHost {
public:
    virtual ~UserSettingsHost() = default;
    // Whether a settings file existed when the program started.
    virtual bool settingsFileExistedAtStart() const = 0;
    // Copies the settings file into the settings backup folder; true when
    // the copy was made.
    virtual bool backupSettingsFile() = 0;
    // The path of the copy the last backupSettingsFile made; empty when it
    // made none or the host does not tell.
    virtual Hcy::GP::String lastSettingsBackup() const { return {}; }
    // The system's cause (an errno value) of the last backupSettingsFile
    // that made no copy; 0 when it made one or the host does not tell.
    virtual int lastBackupError() const { return 0; }
    // The program's modal message dialog with its default buttons.
    virtual void showMessageDialogDefault(const Hcy::GP::String& text) = 0;
    // The application's observer list of settings rounds (IAppBaseSink
    // entries), told to check what they store once a file is read; null
    // while there is none.
    virtual CallbackSink* appBaseSinks() { return nullptr; }
};

// Loads or saves the user's settings file as the application does: before a
// load removes the temporaries that interrupted saves left beside it; logs
// "Settings could not be serialized" (warning) when that fails; after a load
// of an existing file that could not be read whole, backs the file up and
// says (log and message) that it was damaged, where the copy is (or, when
// none could be made, that the file is kept beside the next save, with the
// system's cause of the failed copy after the text) and that
// the settings past the damage are at their defaults; after a load from a
// file of another version (an existing file read whole without `Version` 3)
// backs the file up and shows the conversion message, leaving the values as
// read; then drops repeated folders from `Browser.Dir.Music`
// (removeDuplicateMusicFolders); last, every
// observer of the host's settings rounds checks the values it stores
// (IAppBaseSink::onSettingsCheck). Returns the result of the load or save.
bool serializeUserSettings(SettingsStore& store, const Hcy::GP::FileName& file, bool save, uint32_t categoryMask,
                           UserSettingsHost& host);

// Of equal folder texts in `Browser.Dir.Music` (code unit for code unit) only
// the last stays; the remaining folders keep their order. When one went, the
// list is written back marked valid. True when the list changed.
bool removeDuplicateMusicFolders(SettingsStore& store);
