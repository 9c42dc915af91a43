#pragma once
// Helpers that several of the base library's tests share.
#include <filesystem>
#include <string>

#include "libs/gp/FileName.h"
#include "libs/gp/String.h"

namespace TestSupport {

// Our text as UTF-8, for readable comparisons.
inline std::string u8(const Hcy::GP::String& s) { return Hcy::GP::toUtf8(s); }

// The folder at a path, named as FileName names folders.
inline Hcy::GP::FileName folderAt(const std::filesystem::path& p)
{
    Hcy::GP::FileName f;
    f.setDirectory(Hcy::GP::W(p.string()), true);
    return f;
}

} // namespace TestSupport
