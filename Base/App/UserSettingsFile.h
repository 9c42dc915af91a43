#pragma once
// The application's own settings file ("Sorvane Settings.qsi" in the root)
// and its backups in the settings backup folder: read at start-up, written
// at quit and before a backup. A file of another settings version is backed
// up once when it is read and the user is told that it was converted; one
// that could not be read whole is backed up and the user told it was
// damaged, with the backup's name; with no file at start there is nothing
// to convert (the defaults are due).
// Backups are named "settings_<yyyy>y<mm>m<dd>d_<hh>h<mm>m<ss>s.qsi"; the
// eleventh replaces the one written longest ago.
//
// GUI thread.

#include <cstdint>

#include "Base/Settings/SettingsFile.h"
#include "libs/gp/FileName.h"
#include "libs/gp/String.h"

class CallbackSink;
class SettingsStore;

class UserSettingsFile : public UserSettingsHost {
public:
    static constexpr int32_t kMaxSettingsBackups = 10;

    // Notes whether `file` exists now: without it the settings need their
    // defaults and no conversion is reported. `appSinks` (may be null) is
    // the application's observer list of settings rounds.
    UserSettingsFile(SettingsStore& store, const Hcy::GP::FileName& file, const Hcy::GP::FileName& backupFolder,
                     CallbackSink* appSinks);

    // Writes the store into the file (write) or reads the file into it, for
    // the categories of the mask (see serializeUserSettings).
    bool serializeSettings(bool write, uint32_t categoryMask);
    // With saveFirst writes the store (all categories) and stops when that
    // fails; stops when the file does not exist; then copies it (or moves it,
    // with move) into the backup folder. True when the backup was made.
    bool backupSettingsFile(bool saveFirst, bool move);
    // A guest start: the file is read, never written, moved or replaced
    // (a write request is done without touching it; a backup that would
    // move it is not made).
    void setReadOnly(bool on) { m_readOnly = on; }
    bool isReadOnly() const { return m_readOnly; }

    bool settingsNeedDefaults() const { return m_needsDefaults; }
    // Without a file at start no backup is made before the defaults.
    bool noBackupBeforeDefaults() const { return m_noBackupBeforeDefaults; }
    // The defaults have been restored: both first-run flags cleared (the
    // file existed at start as far as the conversion check is concerned).
    void clearFirstRunFlags() { m_needsDefaults = m_noBackupBeforeDefaults = false; }
    const Hcy::GP::FileName& file() const { return m_file; }

    // ---- UserSettingsHost ----
    bool settingsFileExistedAtStart() const override { return !m_needsDefaults; }
    // The backup of a file read from another version: a copy, without
    // saving first.
    bool backupSettingsFile() override { return backupSettingsFile(false, false); }
    Hcy::GP::String lastSettingsBackup() const override { return m_lastBackup.fullPath(); }
    int lastBackupError() const override { return m_lastBackupError; }
    // The application's message dialog with its OK button.
    void showMessageDialogDefault(const Hcy::GP::String& text) override;
    CallbackSink* appBaseSinks() override { return m_appSinks; }

private:
    bool m_readOnly = false;
    SettingsStore& m_store;
    Hcy::GP::FileName m_file;
    Hcy::GP::FileName m_backupFolder;
    CallbackSink* m_appSinks;
    bool m_needsDefaults;
    bool m_noBackupBeforeDefaults = m_needsDefaults;
    Hcy::GP::FileName m_lastBackup;
    int m_lastBackupError = 0;
};
