#pragma once
// Calendar dates, clock times and durations shared by the program: a plain
// date-time record with a comparable key, its two fixed text forms, a
// readable duration, the user-locale text of a time point, the date key of
// a file's last write, a millisecond timeout and decibels to gain.

#include "libs/gp/String.h"

#include <cstdint>

namespace boost::posix_time {
class ptime;
}

namespace Hcy::GP {

struct FileInformation;

class DateTime {
public:
    // The unset date-time: all eight fields -1 (ordered before every set one).
    DateTime() = default;
    DateTime(int32_t day, int32_t month, int32_t year, int32_t second, int32_t minute, int32_t hour);

    // The current local date and time, from one reading of the clock.
    static void now(DateTime& out);
    // Earlier: smaller date key, or the same key and fewer seconds of the day.
    static bool less(const DateTime& a, const DateTime& b);

    // "2012y03m04d_05h06m07s": fit for a file name.
    String toFileStamp() const;
    // "2012/03/04 05:06:07".
    String toText() const;

    // year << 16 | month << 8 | day; 0 when day, month or year (1-3000) is
    // out of range. The day is not checked against the month.
    static int32_t dateKey(int32_t year, int32_t month, int32_t day);

    int32_t year = -1;
    int32_t month = -1;
    int32_t day = -1;
    int32_t hour = -1;
    int32_t minute = -1;
    int32_t second = -1;
    int32_t key = -1;            // derived: the date key
    int32_t secondsOfDay = -1;   // derived: hour * 3600 + minute * 60 + second
};

// Fills a printf-style wide format with six integers ("%04d" and the like).
String formatSixNumbers(const String& format, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f);

// "1d 1h", "1h 1m", "1m 1s", "1d"; empty for 0.
String formatDuration(uint32_t seconds);

// The user's short date and 24-hour time, separated by one blank; empty for
// a special time point (not-a-date-time, infinities).
String formatLocalDateTime(const boost::posix_time::ptime& time);
// The same for a date-time record; empty for an unset or out-of-range one.
String formatLocalDateTime(const DateTime& time);

// Date key and seconds of the day of the file's last write (local time).
int32_t fileDateKey(const FileInformation& info);
int32_t fileSecondsOfDay(const FileInformation& info);

// factor * 10^(dB / 20).
float dbToGain(float db, float factor = 1.0f);

// A millisecond timeout on the monotonic clock. Not started (start time 0)
// it never expires; users start it themselves.
class TimeoutTimer {
public:
    TimeoutTimer() = default;
    explicit TimeoutTimer(uint32_t timeoutMs) : m_timeoutMs(timeoutMs) {}

    void start();
    void stop() { m_start = 0; }
    bool isStarted() const { return m_start != 0; }
    bool isExpired() const;

    uint32_t timeout() const { return m_timeoutMs; }
    void setTimeout(uint32_t timeoutMs) { m_timeoutMs = timeoutMs; }
    // Monotonic clock in microseconds (never 0 once the system is up).
    static uint64_t nowMicroseconds();

private:
    uint32_t m_timeoutMs = 0;
    uint64_t m_start = 0;
};

} // namespace Hcy::GP
