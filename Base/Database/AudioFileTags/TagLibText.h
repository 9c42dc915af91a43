#pragma once
// TagLib's texts as ours, shared by the TagLib tag readers.

#include "libs/gp/String.h"

namespace TagLib {
class String;
}

// The text as the way through UTF-8 (to8Bit, then W) gives it. TagLib holds
// its text as UTF-16 units in wide characters: whole UTF-16 (all a Xiph
// comment's UTF-8 and every well-formed ID3v2 text parse to) is copied unit
// for unit, without the two conversions and three allocations; anything
// else (a lone surrogate, a unit above 16 bits) still goes the way through
// UTF-8, whose result for it is TagLib's.
Hcy::GP::String fromTagLibText(const TagLib::String& text);
