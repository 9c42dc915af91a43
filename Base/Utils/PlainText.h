#pragma once
// Plain 7-bit text: the test whether a text is plain ASCII, and the narrow
// form of a text for places that take ASCII only.

#include <string>

#include "libs/gp/String.h"

// True when every unit lies in 1..127 (true for the empty text).
bool isPlainAscii(const Hcy::GP::String& text);

// `out` is cleared, then gets one byte per UTF-16 unit of `text`: the unit
// itself when it is below 128, else `replacement`. True when at least one
// unit was below 128.
bool toAsciiText(const Hcy::GP::String& text, std::string& out, char replacement);
