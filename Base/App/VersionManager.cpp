/*
 * Finds earlier installed versions through their registry keys and picks the one whose data can be
 * copied. The constructor first settles the running version's root, then builds one version record
 * per known key and passes it to consider, which keeps those whose folder exists and has entries.
 * Since the keys are tried from oldest to newest, the last candidate kept becomes the previous
 * version. createConverter then matches a converter to that version's product name and shares both
 * records with it.
 */
#include "Base/App/VersionManager.h"

#include "Base/App/UserDataConverter.h"
#include "libs/gp/Registry.h"

#include <filesystem>
#include <system_error>

namespace {

// Exists and holds at least one entry; a folder that cannot be read holds
// nothing this program could copy.
void lookAt(const Hcy::GP::FileName& folder, bool& found, bool& hasData)
{
    // Both results are reset first, so every early return leaves them false; hasData can be true
    // only when found is.
    found = false;
    hasData = false;
    if (folder.isEmpty()) return;
    std::error_code error;
    const std::filesystem::path path(Hcy::GP::pathToNative(folder.fullPath()));
    // The error_code overloads report a missing or unreadable folder through their result instead
    // of throwing during start-up.
    if (!std::filesystem::is_directory(path, error)) return;
    found = true;
    std::filesystem::directory_iterator it(path, error);
    hasData = !error && it != std::filesystem::directory_iterator();
}

// The key's name in the registry's own narrow form: characters it cannot
// hold become blanks.
std::string narrowKey(const Hcy::GP::String& name)
{
    std::string out;
    out.reserve(name.size());
    for (char16_t c : name) out.push_back(c >= 0x20 && c < 0x7F ? char(c) : ' ');
    return out;
}

} // namespace

std::shared_ptr<SorvaneVersionInfo> SorvaneVersionInfo::make(const Hcy::GP::String& shortName,
                                                             const Hcy::GP::String& productName, uint32_t major,
                                                             uint32_t minor, uint32_t patch)
{
    auto info = std::make_shared<SorvaneVersionInfo>();
    info->shortName = shortName;
    info->productName = productName;
    info->major = major;
    info->minor = minor;
    info->patch = patch;
    info->keyName = productName;
    // Major 0 keeps the bare product name as key; product "Sorvane Atlas Mesa" with 1, 0, 3 gives
    // "Sorvane Atlas Mesa 1.0.3".
    if (major > 0)
        info->keyName += Hcy::GP::toWideString(" " + std::to_string(major) + "." + std::to_string(minor) + "." +
                                               std::to_string(patch));
    return info;
}

void SorvaneVersionInfo::readRootFolder()
{
    // Cleared before the key is opened, so a record read again without a key or value does not
    // keep its old flags; rootFolder is left as it was.
    found = false;
    hasData = false;
    Hcy::GP::RegistryKey key;
    if (!Hcy::GP::openMakerKey(key, narrowKey(keyName).c_str(),
                               Hcy::GP::RegistryKey::FlagRead | Hcy::GP::RegistryKey::FlagAllScopes))
        return;
    Hcy::GP::String value;
    if (!key.readString(u"RootDirectory", value) || value.empty()) return;
    // A folder is named with its trailing separator.
    if (value.back() != u'/') value += u'/';
    rootFolder = Hcy::GP::FileName(value);
    lookAt(rootFolder, found, hasData);
}

void SorvaneVersionInfo::setRootFolder(const Hcy::GP::FileName& folder)
{
    rootFolder = folder;
    lookAt(rootFolder, found, hasData);
}

VersionManager::VersionManager(const Hcy::GP::FileName& ownRoot)
{
    m_current = SorvaneVersionInfo::make(kCurrentShortName, kCurrentProductName, kCurrentMajor, kCurrentMinor,
                                         kCurrentPatch);
    m_current->readRootFolder();
    bool ownFound = false, ownData = false;
    lookAt(ownRoot, ownFound, ownData);
    // An existing own root wins over the one read from the registry. This has to be settled before
    // the first consider call, which compares each version's root with it.
    if (ownFound) m_current->setRootFolder(ownRoot);

    consider(SorvaneVersionInfo::make(u"", kFirstProductName, 0, 0, 0));
    for (uint32_t minor = 0; minor <= 1; ++minor)
        for (uint32_t patch = 0; patch <= 9; ++patch)
            consider(SorvaneVersionInfo::make(u"", kMesaProductName, 1, minor, patch));
    for (uint32_t minor = 0; minor <= kCurrentMinor; ++minor)
        for (uint32_t patch = 0; patch <= 9; ++patch) {
            // Stops before the running version itself: with 2.1.2 current, the keys tried are
            // 2.0.0 to 2.0.9, then 2.1.0 and 2.1.1.
            if (minor == kCurrentMinor && patch >= kCurrentPatch) break;
            consider(SorvaneVersionInfo::make(u"", kCurrentProductName, 2, minor, patch));
        }
    if (!m_candidates.empty()) m_previous = m_candidates.back();
}

void VersionManager::consider(const std::shared_ptr<SorvaneVersionInfo>& version)
{
    version->readRootFolder();
    if (!version->found || !version->hasData) return;
    // The program's own root is never a previous version's, whatever a key
    // says: copying it into itself would go on for ever.
    if (!m_current->rootFolder.isEmpty() && version->rootFolder.fullPath() == m_current->rootFolder.fullPath())
        return;
    m_candidates.push_back(version);
}

std::unique_ptr<UserDataConverter> VersionManager::createConverter() const
{
    if (!m_previous) return nullptr;
    if (m_current->productName == Hcy::GP::String(kCurrentProductName)) {
        if (m_previous->productName == Hcy::GP::String(kMesaProductName))
            return std::make_unique<UserDataConverterMesaAtlas2>(m_current, m_previous);
        // Names are compared whole, so "Sorvane Atlas" does not also match "Sorvane Atlas 2"; a
        // previous version of that later product gets the plain converter below.
        if (m_previous->productName == Hcy::GP::String(kFirstProductName) && m_previous->major == 0)
            return std::make_unique<UserDataConverterAtlas1Atlas2>(m_current, m_previous);
    }
    return std::make_unique<UserDataConverter>(m_current, m_previous);
}
