#include "Base/App/UserSettingsFile.h"

#include <cerrno>

#include <vector>

#include "Base/Database/CollectionFileSteps.h"
#include "Base/GUI/Dialogs/MessageDialog.h"
#include "Base/Settings/SettingsStore.h"
#include "libs/gp/FileSystem.h"

using Hcy::GP::FileName;
using Hcy::GP::String;

UserSettingsFile::UserSettingsFile(SettingsStore& store, const FileName& file, const FileName& backupFolder,
                                   CallbackSink* appSinks)
    : m_store(store), m_file(file), m_backupFolder(backupFolder), m_appSinks(appSinks),
      m_needsDefaults(!Hcy::GP::fileExists(file))
{
}

bool UserSettingsFile::serializeSettings(bool write, uint32_t categoryMask)
{
    // What a guest changes stays in this run: the owner's file is as it was.
    if (write && m_readOnly) return true;
    return serializeUserSettings(m_store, m_file, write, categoryMask, *this);
}

bool UserSettingsFile::backupSettingsFile(bool saveFirst, bool move)
{
    m_lastBackup = FileName();
    m_lastBackupError = 0;
    if (move && m_readOnly) return false;
    if (saveFirst && !serializeSettings(true, 0xFFFFFFFFu)) return false;
    if (!Hcy::GP::fileExists(m_file)) return false;
    // What went wrong is logged by the backup itself; the system's cause
    // is left in errno.
    std::vector<String> problems;
    errno = 0;
    m_lastBackup = backupFile(m_file, m_backupFolder, u"settings", kMaxSettingsBackups, move, problems);
    if (m_lastBackup.fullPath().empty()) m_lastBackupError = errno;
    return !m_lastBackup.fullPath().empty();
}

void UserSettingsFile::showMessageDialogDefault(const String& text) { ::showMessageDialogDefault(text); }
