/*
 * Carries a few start-up values between the registry and memory: load fills the members and save
 * writes them back. The start count is raised in memory by load and reaches the registry only
 * through save, so load should run once per start.
 */
#include "Base/App/RegistryValues.h"

#include "Base/GUI/Dialogs/DialogManager.h"
#include "Base/Settings/SorvanePaths.h"
#include "libs/gp/Registry.h"

using Hcy::GP::FileName;
namespace Registry = Hcy::GP::Registry;

namespace {

constexpr int32_t kReadScope = 2;  // per user, then machine-wide
constexpr int32_t kWriteScope = 0; // per user
constexpr const char* kRunValue = "Run";
constexpr const char* kScanInitialValue = "ScanInitial";

} // namespace

void RegistryValues::load(SorvanePaths& paths)
{
    SorvaneStartup::applyRootFromRegistry(paths);
    m_pendingRoot = FileName();
    // With nothing stored the count stays 0 and becomes 1 below; a stored 4 becomes 5.
    Registry::readNumber(kRunValue, m_run, m_run, kReadScope);
    ++m_run;
    Registry::readBool(kScanInitialValue, m_scanInitial, m_scanInitial, kReadScope);
    for (int32_t i = 0; i < kStoredFileTypes; ++i) {
        bool on = m_fileTypes[static_cast<size_t>(i)];
        Registry::readBool(kFileTypeValues[static_cast<size_t>(i)], on, on, kReadScope);
        m_fileTypes[static_cast<size_t>(i)] = on;
    }
    DialogManager::instance().loadHiddenDialogs();
}

bool RegistryValues::save(SorvanePaths& paths)
{
    // Null means no new root was chosen. The pending root stays set after saving; load clears it.
    bool ok = SorvaneStartup::storeRootDirectory(paths, m_pendingRoot.isEmpty() ? nullptr : &m_pendingRoot);
    // The write stands left of "&& ok" so that an earlier failure does not skip it.
    ok = Registry::writeNumber(kRunValue, m_run, kWriteScope) && ok;
    ok = Registry::writeBool(kScanInitialValue, m_scanInitial, kWriteScope) && ok;
    for (int32_t i = 0; i < kStoredFileTypes; ++i)
        ok = Registry::writeBool(kFileTypeValues[static_cast<size_t>(i)], m_fileTypes[static_cast<size_t>(i)],
                                 kWriteScope) &&
             ok;
    ok = DialogManager::instance().saveHiddenDialogs() && ok;
    Registry::flush();
    return ok;
}

bool RegistryValues::fileTypeFlag(int32_t index) const
{
    // The bound takes in index 9, which load and save pass over.
    return index >= 0 && index < kFileTypeFlags && m_fileTypes[static_cast<size_t>(index)];
}

void RegistryValues::setFileTypeFlag(int32_t index, bool on)
{
    if (index >= 0 && index < kFileTypeFlags) m_fileTypes[static_cast<size_t>(index)] = on;
}
