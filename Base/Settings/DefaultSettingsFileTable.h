#pragma once
// The default-settings file table: for each product the name of its settings
// file (base name and extension, no folder). The program is one product,
// "Sorvane", whose file is "Sorvane Settings.qsi" (SettingsFile.h).
//
// Constant: any thread.

#include "libs/gp/String.h"

#include <span>

struct DefaultSettingsFileEntry {
    const char16_t* product;
    const char16_t* fileName;
};

namespace DefaultSettingsFileTable {

std::span<const DefaultSettingsFileEntry> entries();
// The entry of the product (its name compared exactly); null when the table
// has none.
const DefaultSettingsFileEntry* find(const Hcy::GP::String& product);

} // namespace DefaultSettingsFileTable
