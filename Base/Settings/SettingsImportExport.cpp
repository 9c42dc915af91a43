/*
 * Moves chosen settings categories between a store and a file. The constructor builds two maps,
 * from category to check box and from check box to category bits; both directions set up the
 * dialog from the first and turn the user's choice into a mask with the second. Export asks for
 * categories before it asks for a file and writes from a copy of the store. Import reads the file
 * first, because its contents decide which boxes are enabled, and merges last.
 */
#include "Base/Settings/SettingsImportExport.h"

#include "Base/Settings/SettingsStore.h"
#include "Base/Utils/Log.h"
#include "libs/gp/FileName.h"
#include "libs/gp/FileType.h"
#include "libs/gp/Localisation.h"

#include <set>

namespace {

// Never leaves this computer through an export.
constexpr char kPasswordKey[] = "Broadcast.IcecastServer.Password";

Hcy::GP::String translated(const char* const& text) { return Hcy::GP::applicationName().translate(text); }

bool isQksFile(const Hcy::GP::FileName& file)
{
    // The extension may come with or without its dot, so ".QKS" and "qks" both match. Only A to Z
    // are folded to lower case.
    Hcy::GP::String ext = file.extension();
    if (!ext.empty() && ext[0] == u'.') ext.erase(0, 1);
    if (ext.size() != 3) return false;
    static const char16_t qks[] = u"qks";
    for (size_t i = 0; i < 3; ++i) {
        char16_t c = ext[i];
        if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
        if (c != qks[i]) return false;
    }
    return true;
}

} // namespace

SettingsImportExport::SettingsImportExport()
{
    m_categoryToItem = {
        {0, ItemKeyboardMappings}, {1, ItemControllerMappings}, {2, ItemGuiLayout}, {3, ItemFolders},
        {4, ItemBroadcasting},     {5, ItemAudioDevice},        {6, ItemMidiClock}, {7, ItemMidiClock},
        {8, ItemEffects},          {9, ItemFavorites},          {30, ItemOther},
    };
    // Two categories can share a box, so bits are collected: categories 6 and 7 give ItemMidiClock
    // 0x40 | 0x80 = 0xC0. A new item's mask starts at 0.
    for (const auto& [category, item] : m_categoryToItem) m_itemToMask[item] |= 1u << (uint32_t(category) & 31u);
}

void SettingsImportExport::presetChoices(SelectSettingsCatsDialog& dialog) const
{
    // This only clears checks, so it must run after the loops that set them.
    for (int32_t item : {ItemFolders, ItemBroadcasting, ItemAudioDevice, ItemMidiClock})
        dialog.setItemChecked(item, false);
}

uint32_t SettingsImportExport::checkedMask(const SelectSettingsCatsDialog& dialog) const
{
    // With no box checked the mask is 0, which callers treat as a choice, not as a cancel.
    uint32_t mask = 0;
    for (const auto& [item, itemMask] : m_itemToMask)
        if (dialog.isItemChecked(item)) mask |= itemMask;
    return mask;
}

bool SettingsImportExport::exportSettings(SettingsImportExportHost& host, const SettingsStore& store)
{
    std::unique_ptr<SelectSettingsCatsDialog> dialog = host.createCategoryDialog();
    if (!dialog) return false;
    for (const auto& [category, item] : m_categoryToItem) {
        dialog->setItemEnabled(item, true);
        dialog->setItemChecked(item, true);
    }
    presetChoices(*dialog);
    dialog->run(translated(kExportTitle));
    if (!dialog->accepted()) return false;
    return writeSettingsFile(host, store, checkedMask(*dialog));
}

bool SettingsImportExport::writeSettingsFile(SettingsImportExportHost& host, const SettingsStore& store,
                                             uint32_t mask)
{
    Hcy::GP::FileName file = host.userSettingsFolder();
    if (!host.showFileDialog(1, file)) return false;
    if (Hcy::GP::FileType* type = host.settingsFileType()) {
        file.setFileType(type);
        file.applyTypeExtension();
    } else {
        file.setExtension(Hcy::GP::String(u"qsi"));
    }
    // The exported copy leaves the password behind: exported files are
    // meant to be passed on.
    SettingsStore copy(store);
    copy.removeEntry(kPasswordKey);
    return copy.loadOrSave(file, true, mask);
}

bool SettingsImportExport::importSettings(SettingsImportExportHost& host, SettingsStore& store, uint32_t readMask)
{
    Hcy::GP::FileName file = host.userSettingsFolder();
    if (!host.showFileDialog(0, file)) return false;

    // Reading into a separate store leaves the caller's settings untouched if parsing fails or the
    // user cancels.
    SettingsStore imported;
    imported.stampVersion();
    if (!imported.loadOrSave(file, false, readMask)) {
        writeLog(kLogWarning, std::string_view(kImportParseError));
        if (isQksFile(file)) host.showMessageDialogDefault(Hcy::GP::wideFromNarrow(kQksNotSupported));
        return false;
    }
    std::set<int32_t> present = imported.usedCategories();

    std::unique_ptr<SelectSettingsCatsDialog> dialog = host.createCategoryDialog();
    if (!dialog) return false;
    for (const auto& [category, item] : m_categoryToItem) {
        dialog->setItemEnabled(item, false);
        dialog->setItemChecked(item, false);
    }
    // Either category of a shared box enables it. Categories without a box, such as 28 and 29, are
    // skipped, so their bits never enter the merge mask.
    for (int32_t category : present) {
        auto it = m_categoryToItem.find(category);
        if (it == m_categoryToItem.end()) continue;
        dialog->setItemEnabled(it->second, true);
        dialog->setItemChecked(it->second, true);
    }
    presetChoices(*dialog);
    dialog->run(translated(kImportTitle));
    if (!dialog->accepted()) return false;
    store.mergeFrom(imported, checkedMask(*dialog));
    return true;
}
