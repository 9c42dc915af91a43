/*
 * Checks and copies in one pass, dropping the partial copy for the UTF-8 conversion at the first
 * unit that breaks UTF-16 pairing.
 */
#include "Base/Database/AudioFileTags/TagLibText.h"

#include <taglib/tstring.h>

Hcy::GP::String fromTagLibText(const TagLib::String& text)
{
    const wchar_t* units = text.toCWString();
    const size_t count = text.size();
    Hcy::GP::String out;
    out.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const wchar_t u = units[i];
        const bool high = u >= 0xD800 && u <= 0xDBFF, low = u >= 0xDC00 && u <= 0xDFFF;
        // A low surrogate met here is unpaired, since the branch below steps over the second unit
        // of a pair.
        if (u > 0xFFFF || low) return Hcy::GP::W(text.to8Bit(true));
        if (high) {
            if (i + 1 == count || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return Hcy::GP::W(text.to8Bit(true));
            out[i] = char16_t(u);
            ++i;
            out[i] = char16_t(units[i]);
            continue;
        }
        out[i] = char16_t(u);
    }
    return out;
}
