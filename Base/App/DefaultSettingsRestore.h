#pragma once
// Replacing the settings by the default settings files: which files a
// set-up takes (DefaultSettingsCatalogue), and the restore itself around
// the application's store (restoreDefaults), with what the application
// supplies behind DefaultsRestoreHost.
//
// The default settings are ordinary settings files in the "Default
// Settings" folder of the factory settings:
//   Layout/<any folder>/<prefix> - Layout - Sorvane[ - <more>].qsi
//   Keyboard/<prefix> - Keyboard - Sorvane Stylus - English.qsi
//   Audio/_MixerMode - Internal Mixer.qsi, _MixerMode - External Mixer.qsi,
//   Audio/_InputMode - Timecode Vinyl.qsi, _InputMode - Timecode CD Line.qsi
// A set-up imports, in this order, the product's first layout, the English
// keyboard file, the mixer-mode file of the mixer mode in use and the
// timecode-vinyl input-mode file; every one of them is required.
//
// A default file is read into a fresh store stamped with "Version" and
// "Gui.Layouts.Version" 0, so one without them brings 0. One that cannot be
// read whole, or is larger than kMaxDefaultFileBytes, is logged as "error
// while parsing settings file on import" and skipped: the next is tried.
//
// GUI thread.

#include <cstdint>
#include <string>
#include <vector>

#include "libs/gp/FileName.h"
#include "libs/gp/String.h"

class SettingsStore;

namespace DefaultSettingsCatalogue {

inline constexpr char16_t kProductName[] = u"Sorvane";
inline constexpr char16_t kKeyboardProductPart[] = u"Sorvane Stylus";
inline constexpr char16_t kInternalMixerFile[] = u"_MixerMode - Internal Mixer.qsi";
inline constexpr char16_t kExternalMixerFile[] = u"_MixerMode - External Mixer.qsi";
inline constexpr char16_t kVinylInputFile[] = u"_InputMode - Timecode Vinyl.qsi";
inline constexpr char16_t kCdInputFile[] = u"_InputMode - Timecode CD Line.qsi";
inline constexpr char kNoDefaultSettingsMessageId[] = "IDS_MSG_ERR_NO_DEFAULT_SETTINGS";

// The files to import for the set-up (folder: the "Default Settings"
// folder), in import order. False, `files` untouched and `missing` naming
// what is missing, when a required file is not there.
bool collect(const Hcy::GP::FileName& folder, bool externalMixer, std::vector<Hcy::GP::FileName>& files,
             std::string& missing);

} // namespace DefaultSettingsCatalogue

class DefaultsRestoreHost {
public:
    virtual ~DefaultsRestoreHost() = default;
    virtual bool collectDefaultFiles(int32_t request, std::vector<Hcy::GP::FileName>& files) = 0;
    // The current store written (all categories) and the file moved into
    // the settings backups (ten kept); false when no backup was made.
    virtual bool backupBeforeDefaults() = 0;
    // Whether the settings file exists now: one whose backup failed is
    // never replaced.
    virtual bool settingsFileExists() = 0;
    // Whether one of the maker's audio interfaces is connected.
    virtual bool audioInterfaceConnected() = 0;
    // The current audio device's settings applied again.
    virtual void reapplyAudioDevice() = 0;
    virtual bool applyPreferences(SettingsStore& store) = 0;
    // Whether a previous version's data was converted this run, and the
    // root folder ("Favorites Backup.qsi" lies there).
    virtual bool conversionRan() = 0;
    virtual Hcy::GP::FileName rootFolder() = 0;
    virtual void resetCrossfaderAssignment() = 0;
    virtual void connectControls(SettingsStore& store) = 0;
    // The user's music folder; empty when not known.
    virtual Hcy::GP::String myMusicFolder() = 0;
    virtual bool writeSettings() = 0;
    virtual void clearFirstRunFlags() = 0;
    virtual void updateDevices() = 0;
    virtual void updateTimecodePermissions() = 0;
};

// Larger default files are refused unread.
constexpr uint64_t kMaxDefaultFileBytes = uint64_t(8) << 20;
inline constexpr char kNoBackupLine[] =
    "The default settings were not applied: the settings file could not be backed up.";
inline constexpr char kImportErrorLine[] = "error while parsing settings file on import";
inline constexpr char16_t kFavoritesBackupBaseName[] = u"Favorites Backup";

// The defaults replace the settings of `store` (see the file's head for the
// files); the folders category (mask 8) is kept. False, the store as it
// was, when required default files are missing, or when a backup was asked
// for, could not be made and the settings file is there: the defaults would
// replace the user's file with no copy of it left ("The default settings
// were not applied: the settings file could not be backed up." is logged).
bool restoreDefaults(SettingsStore& store, int32_t request, bool backupFirst, DefaultsRestoreHost& host);

// One default file read into a fresh stamped store; false (logged) when it
// was refused or could not be read whole.
bool readDefaultFile(const Hcy::GP::FileName& file, SettingsStore& out);
