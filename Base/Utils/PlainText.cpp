/*
 * Tests and narrows UTF-16 text one unit at a time.
 */
#include "Base/Utils/PlainText.h"

bool isPlainAscii(const Hcy::GP::String& text)
{
    for (char16_t unit : text)
        if (unit < 1 || unit > 127) return false;
    return true;
}

bool toAsciiText(const Hcy::GP::String& text, std::string& out, char replacement)
{
    out.clear();
    out.reserve(text.size());
    bool any = false;
    for (char16_t unit : text) {
        // Unit 0 is copied here, though isPlainAscii rejects it.
        if (unit < 128) {
            out.push_back(char(unit));
            any = true;
        } else {
            out.push_back(replacement);
        }
    }
    // Still false for an empty text.
    return any;
}
