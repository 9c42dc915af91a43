#pragma once
// Exporting a chosen part of the settings into a settings file, and
// importing a chosen part of one. The user chooses by category in a dialog
// of ten check boxes, each standing for one or two categories. Settings bound
// to this computer (category 29) have no box and never travel this way, and
// the broadcast server password is never exported.
//
// Runs on the GUI thread; built on the stack for one operation.

#include "libs/gp/String.h"

#include <cstdint>
#include <map>
#include <memory>

namespace Hcy::GP {
class FileName;
class FileType;
}

class SettingsStore;

// The category selection dialog (form 5119): switches 3, 4 and 7 to 14, an
// OK switch (1), a Cancel switch (5) and a title label (6).
class SelectSettingsCatsDialog {
public:
    virtual ~SelectSettingsCatsDialog() = default;
    virtual void setItemEnabled(int32_t itemId, bool enabled) = 0;
    virtual void setItemChecked(int32_t itemId, bool checked) = 0;
    // False for an id that is not a switch.
    virtual bool isItemChecked(int32_t itemId) const = 0;
    // Modal; afterwards `accepted` tells whether the user chose OK.
    virtual void run(const Hcy::GP::String& title) = 0;
    virtual bool accepted() const = 0;
};

// What the application supplies to an import or export.
class SettingsImportExportHost {
public:
    virtual ~SettingsImportExportHost() = default;
    virtual std::unique_ptr<SelectSettingsCatsDialog> createCategoryDialog() = 0;
    // The application's file dialog with the settings-file filter; mode 0
    // opens, 1 saves. False when the user cancelled (file unchanged).
    virtual bool showFileDialog(int32_t mode, Hcy::GP::FileName& file) = 0;
    // The user settings folder, where the file dialog starts.
    virtual Hcy::GP::FileName userSettingsFolder() = 0;
    // The settings file type ("Sorvane Settings Information", "qsi"); null
    // when the application has none, the extension "qsi" is then given.
    virtual Hcy::GP::FileType* settingsFileType() = 0;
    virtual void showMessageDialogDefault(const Hcy::GP::String& text) = 0;
};

class SettingsImportExport {
public:
    // Category dialog check boxes.
    enum Item : int32_t {
        ItemKeyboardMappings = 3,
        ItemGuiLayout = 4,
        ItemFolders = 7,
        ItemBroadcasting = 8,
        ItemAudioDevice = 9,
        ItemOther = 10,
        ItemEffects = 11,
        ItemMidiClock = 12,
        ItemFavorites = 13,
        ItemControllerMappings = 14,
    };

    static constexpr char kExportTitle[] = "Select Categories to Export";
    static constexpr char kImportTitle[] = "Select Categories to Import";
    static constexpr char kQksNotSupported[] =
        "Import of Controller Setting files from previous versions of Sorvane is not supported";
    static constexpr char kImportParseError[] = "error while parsing settings file on import";

    SettingsImportExport();

    // True when a file was written; false when the user cancelled a dialog
    // or the file could not be written (the old file then stays).
    bool exportSettings(SettingsImportExportHost& host, const SettingsStore& store);
    // True when the user accepted the category dialog and the chosen values
    // were merged into `store`; false when a dialog was cancelled or the
    // file cannot be read (the store is then unchanged).
    bool importSettings(SettingsImportExportHost& host, SettingsStore& store, uint32_t readMask);

    const std::map<int32_t, int32_t>& categoryToItem() const { return m_categoryToItem; }
    const std::map<int32_t, uint32_t>& itemToMask() const { return m_itemToMask; }

    // Unchecks folders, network, audio device and MIDI clock (still enabled).
    void presetChoices(SelectSettingsCatsDialog& dialog) const;
    // OR of the masks of the checked boxes.
    uint32_t checkedMask(const SelectSettingsCatsDialog& dialog) const;
    bool writeSettingsFile(SettingsImportExportHost& host, const SettingsStore& store, uint32_t mask);

private:
    std::map<int32_t, int32_t> m_categoryToItem;
    std::map<int32_t, uint32_t> m_itemToMask;
};
