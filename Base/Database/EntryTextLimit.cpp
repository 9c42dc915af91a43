#include "Base/Database/EntryTextLimit.h"

#include <string>

#include "Base/Utils/Log.h"
#include "libs/xml/XmlLimits.h"

// A quarter of the reader's limit even when every unit is written in its
// longest form ("&quot;").
static_assert(uint64_t(kMaxEntryTextUnits) * XmlLimits::kMaxWrittenBytesPerUnit * 4 <=
              XmlLimits::collection().maxTokenBytes);

Hcy::GP::String boundEntryText(const Hcy::GP::String& text, std::string_view what)
{
    if (!isEntryTextTooLong(text)) return text;
    size_t keep = kMaxEntryTextUnits;
    const char16_t last = text[keep - 1];
    if (last >= 0xD800 && last <= 0xDBFF) --keep;
    writeLog(kLogWarning, std::string(what) + " of " + std::to_string(text.size()) + " characters cut to " +
                              std::to_string(keep));
    return Hcy::GP::String(text.substr(0, keep));
}
