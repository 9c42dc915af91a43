#pragma once
// The browser's status line for the shown list: its songs, their length and
// their size, as "12 songs, 45.3 mins, 96.2 MB". The length reads in secs
// up to 59 seconds, in mins up to 3,599, in days from 86,400 and in hours
// between; a ">" before it says some song's length is unknown (the total
// is a lower bound). The size reads in kB below 1,024 kB, in MB below
// 1,048,576 kB and in GB from there (or whenever it exceeds 32 bits).
//
// The list's totals are computed on the GUI thread only (the list refuses
// elsewhere); so is this.

#include "libs/gp/String.h"

#include <cstdint>

class ContentList;

Hcy::GP::String browserStatusText(int32_t songs, int64_t seconds, int64_t kilobytes, bool someLengthUnknown);

// What the line shows of a list: its totals (equal totals, the same text).
struct BrowserStatusTotals {
    bool shown = false; // a list's totals; else the line is empty
    int32_t songs = 0;
    int64_t seconds = 0;
    int64_t kilobytes = 0;
    bool someLengthUnknown = false;
    bool operator==(const BrowserStatusTotals&) const = default;
};
BrowserStatusTotals browserStatusTotalsOf(ContentList* list);
// The text for the totals; empty when none are shown.
Hcy::GP::String browserStatusText(const BrowserStatusTotals& totals);
// The text for the list's totals; empty without a list.
Hcy::GP::String browserStatusTextOf(ContentList* list);
