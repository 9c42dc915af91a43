/*
 * Turns a list's totals into one line of text in two steps: browserStatusTotalsOf reads the
 * numbers from the list, and browserStatusText formats them without touching it. A caller can thus
 * compare totals and build the text only when they differ. A null list gives totals with shown
 * false, which become an empty string.
 */
#include "Base/GUI/Browser/BrowserStatusText.h"

#include "Base/Database/ContentList.h"

#include <cstdint>
#include <cstdio>

namespace {

// Widens byte by byte, which suits the plain ASCII written here; the unsigned cast keeps bytes
// above 127 from turning negative.
Hcy::GP::String widen(const char* text)
{
    Hcy::GP::String out;
    for (const char* c = text; *c; ++c) out.push_back(char16_t(static_cast<unsigned char>(*c)));
    return out;
}

} // namespace

Hcy::GP::String browserStatusText(int32_t songs, int64_t seconds, int64_t kilobytes, bool someLengthUnknown)
{
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%d songs, ", songs);
    Hcy::GP::String text = widen(buffer);
    if (someLengthUnknown) text.push_back(u'>');
    double length = double(seconds);
    const char* lengthUnit = "secs";
    // The unit is chosen before rounding: 5400 seconds read "1.5 hours", but 3599 read "60.0
    // mins".
    if (seconds >= 86400) {
        length /= 86400.0;
        lengthUnit = "days";
    } else if (seconds >= 3600) {
        length /= 3600.0;
        lengthUnit = "hours";
    } else if (seconds > 59) {
        length /= 60.0;
        lengthUnit = "mins";
    }
    std::snprintf(buffer, sizeof buffer, "%1.1f %s", length, lengthUnit);
    text += widen(buffer);
    double size = double(kilobytes);
    const char* sizeUnit = "kB";
    // Units step by 1024: 1536 kB read "1.5 MB".
    if (kilobytes >= 1048576 || kilobytes > int64_t(UINT32_MAX)) {
        size /= 1048576.0;
        sizeUnit = "GB";
    } else if (kilobytes >= 1024) {
        size /= 1024.0;
        sizeUnit = "MB";
    }
    std::snprintf(buffer, sizeof buffer, ", %1.1f %s", size, sizeUnit);
    text += widen(buffer);
    return text;
}

BrowserStatusTotals browserStatusTotalsOf(ContentList* list)
{
    if (!list) return {};
    const ListStatistics totals = list->getStatistics();
    // The sizes are bytes; the status line counts kilobytes, a part of one
    // counted whole (a list of small files is never "0.0 kB").
    return {true, totals.trackCount, totals.totalPlayTime, (totals.totalFileSize + 1023) / 1024,
            totals.unknownPlayTimeCount > 0};
}

Hcy::GP::String browserStatusText(const BrowserStatusTotals& totals)
{
    return totals.shown ? browserStatusText(totals.songs, totals.seconds, totals.kilobytes, totals.someLengthUnknown)
                        : Hcy::GP::String();
}

Hcy::GP::String browserStatusTextOf(ContentList* list) { return browserStatusText(browserStatusTotalsOf(list)); }
