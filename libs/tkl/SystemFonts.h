#pragma once
// TrueType files of the system, for the user's choice of text font: the list
// of usable fonts, and faces opened from those files for a font's renderer
// (Font::setFontFile).
//
// The fonts live in the "fonts" folder of every XDG data folder, searched
// recursively (distributions file fonts in sub-folders): $XDG_DATA_HOME
// (else ~/.local/share) first, then each folder of $XDG_DATA_DIRS (else
// /usr/local/share and /usr/share).
//
// GUI thread only.

#include "libs/gp/FileName.h"
#include "libs/gp/String.h"

#include <memory>
#include <vector>

namespace Hcy::TKL {

namespace DETAIL {
class SizedFontData;
}

// A system font: its display name (the family name) and its file. Empty when
// both are empty.
struct FontFileEntry {
    GP::String name;
    GP::FileName file;

    bool isEmpty() const { return name.empty() && file.isEmpty(); }
    friend bool operator==(const FontFileEntry& a, const FontFileEntry& b)
    {
        return a.name == b.name && a.file.equals(b.file);
    }
};

// A face of the file at the pixel size that no manager shares, read through
// the base library's file storage while it lives; null when the file does
// not open as a font with a Unicode character map or refuses the size.
// faceIndex: the face of a font collection (a .ttc holds several).
std::unique_ptr<DETAIL::SizedFontData> openFontFile(const GP::FileName& file, uint32_t pixelSize,
                                                    int32_t faceIndex = 0);

// True when the file opens as a font that is neither bold nor italic and
// has a Unicode character map. `name` (when given) receives the family name,
// or "Unknown Font" for a face without one.
bool isUsableFontFile(GP::String* name, const GP::FileName& file);

// The usable TrueType files of the font folders, ordered by display name.
// Of several files of one family the first one found stays, unless a later
// one is the family's regular face (normal weight and width) and the kept one
// is not. Files that are not fonts or cannot be read are left out with a
// warning in the log. Built anew on every call.
std::vector<FontFileEntry> enumerateFonts();
std::vector<FontFileEntry> getAvailableFonts();

// The folders enumerateFonts searches, in order.
std::vector<GP::FileName> fontFolders();

} // namespace Hcy::TKL
