#include "Base/Settings/DefaultSettingsFileTable.h"

#include <array>

namespace DefaultSettingsFileTable {

namespace {

// kSettingsFileBaseName "." kSettingsFileExtension (SettingsFile.h); the
// test holds the two together.
constexpr std::array<DefaultSettingsFileEntry, 1> kEntries = {{
    {u"Sorvane", u"Sorvane Settings.qsi"},
}};

} // namespace

std::span<const DefaultSettingsFileEntry> entries() { return kEntries; }

const DefaultSettingsFileEntry* find(const Hcy::GP::String& product)
{
    for (const DefaultSettingsFileEntry& entry : kEntries)
        if (product == entry.product) return &entry;
    return nullptr;
}

} // namespace DefaultSettingsFileTable
