/*
 * Turns clock readings and calendar fields into keys and text. Local fields come from localtime_r,
 * for the current time or a file's modification time, and the date is packed into an integer whose
 * order is date order. Locale text goes the other way: civil fields become a day count, which ICU
 * formats in UTC so that no zone shift is added to fields that are already local. Failed
 * conversions give an empty string or 0. The timeout timer stands apart on the monotonic clock and
 * reserves 0 for the stopped state.
 */
#include "libs/gp/DateTime.h"
#include "libs/gp/LocalisationFormat.h"

#include "libs/gp/FileInformation.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/format.hpp>

#include <unicode/udat.h>
#include <unicode/udatpg.h>
#include <unicode/uloc.h>

#include <cmath>
#include <ctime>
#include <string>
#include <vector>

namespace Hcy::GP {

namespace {

String numberWithSuffix(uint32_t value, char16_t suffix)
{
    String s = wideFromNarrow(NarrowStringRef(std::to_string(value)));
    s.push_back(suffix);
    return s;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // January and February count as the last months of the previous year, so a leap day falls at
    // the end of the counted year. For 2012-03-04, era is 5, yoe 12, doy 3 and doe 4386, giving 5
    // * 146097 + 4386 - 719468 = 15403 days.
    y -= m <= 2;
    // Integer division rounds toward zero, so negative years are first lowered by 399 to round
    // down; this keeps yoe within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

// Formats with an ICU formatter whose zone is UTC, so the fields given are
// the fields shown. Asks for the length first, then formats into a buffer
// of that length.
bool formatWith(UDateFormat* fmt, UDate when, String& out)
{
    UErrorCode err = U_ZERO_ERROR;
    int32_t need = udat_format(fmt, when, nullptr, 0, nullptr, &err);
    // The length query has no buffer, so an overflow error is its normal answer and not a failure.
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return false;
    if (need <= 0) return false;
    std::u16string buffer(size_t(need) + 1, u'\0');
    // ICU functions return at once when the code passed in already holds a failure, so the
    // expected overflow must be cleared before the real call.
    err = U_ZERO_ERROR;
    int32_t got = udat_format(fmt, when, reinterpret_cast<UChar*>(buffer.data()), need + 1, nullptr, &err);
    if (U_FAILURE(err)) return false;
    buffer.resize(size_t(got));
    out.assign(buffer);
    return true;
}

bool localFields(const boost::posix_time::ptime& utc, std::tm& out)
{
    // A special time point has no count of seconds, so it is refused before the subtraction.
    if (utc.is_special()) return false;
    const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    const time_t seconds = time_t((utc - epoch).total_seconds());
    return localtime_r(&seconds, &out) != nullptr;
}

} // namespace

// ---- DateTime --------------------------------------------------------------

DateTime::DateTime(int32_t d, int32_t mo, int32_t y, int32_t s, int32_t mi, int32_t h)
    : year(y), month(mo), day(d), hour(h), minute(mi), second(s),
      key(dateKey(y, mo, d)), secondsOfDay(h * 3600 + mi * 60 + s)
{
}

int32_t DateTime::dateKey(int32_t y, int32_t mo, int32_t d)
{
    // The year limit keeps the shifted value well inside 32 bits, and month and day each fit their
    // 8 bits, so comparing keys compares dates. For 2012-03-04 the key is 131859204.
    if (d < 1 || d > 31 || mo < 1 || mo > 12 || y < 1 || y > 3000) return 0;
    return (y << 16) | (mo << 8) | d;
}

void DateTime::now(DateTime& out)
{
    const time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    // The tm structure counts months from 0 and years from 1900.
    out = DateTime(tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_sec, tm.tm_min, tm.tm_hour);
}

bool DateTime::less(const DateTime& a, const DateTime& b)
{
    if (a.key != b.key) return a.key < b.key;
    return a.secondsOfDay < b.secondsOfDay;
}

String DateTime::toFileStamp() const
{
    return formatSixNumbers(String(u"%04dy%02dm%02dd_%02dh%02dm%02ds"), year, month, day, hour, minute, second);
}

String DateTime::toText() const
{
    return formatSixNumbers(String(u"%04d/%02d/%02d %02d:%02d:%02d"), year, month, day, hour, minute, second);
}

// ---- free helpers ----------------------------------------------------------

String formatSixNumbers(const String& format, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f)
{
    try {
        boost::wformat fmt(wideFromString(format));
        // Switched off only after the constructor has parsed the format: a malformed one still
        // throws there, while one with fewer than six places simply ignores the surplus numbers.
        fmt.exceptions(boost::io::no_error_bits);
        fmt % a % b % c % d % e % f;
        return stringFromWide(fmt.str());
    } catch (const std::exception&) {
        // A malformed format gives no text rather than an exception.
        return String();
    }
}

String formatDuration(uint32_t seconds)
{
    const uint32_t days = seconds / 86400;
    const uint32_t hours = (seconds % 86400) / 3600;
    const uint32_t minutes = (seconds % 3600) / 60;
    const uint32_t secs = seconds % 60;
    std::vector<String> parts;
    if (days > 0) parts.push_back(numberWithSuffix(days, u'd'));
    if (hours > 0) parts.push_back(numberWithSuffix(hours, u'h'));
    // Smaller units drop out as larger ones appear, and zero units are left out: 90061 seconds
    // gives "1d 1h", 3661 gives "1h 1m", and 86460 gives just "1d".
    if (minutes > 0 && days == 0) parts.push_back(numberWithSuffix(minutes, u'm'));
    if (secs > 0 && hours == 0 && days == 0) parts.push_back(numberWithSuffix(secs, u's'));
    String out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out.push_back(u' ');
        out += parts[i];
    }
    return out;
}

namespace {

// The user's short date and 24-hour time of a civil date and time of day.
String formatLocalFields(int64_t days, int64_t secondsOfDay)
{
    // UDate counts milliseconds since 1970-01-01 UTC.
    const UDate when = (double(days) * 86400.0 + double(secondsOfDay)) * 1000.0;

    static const UChar kUtc[] = {u'U', u'T', u'C', 0};
    const char* locale = uloc_getDefault();
    String out;

    UErrorCode err = U_ZERO_ERROR;
    UDateFormat* dateFmt = udat_open(UDAT_NONE, UDAT_SHORT, locale, kUtc, -1, nullptr, 0, &err);
    if (U_FAILURE(err) || !dateFmt) return String();
    const bool haveDate = formatWith(dateFmt, when, out);
    udat_close(dateFmt);
    if (!haveDate) return String();

    // The user's time form forced to 24 hours: the locale's best pattern for
    // hours (0-23), minutes and seconds.
    err = U_ZERO_ERROR;
    UDateTimePatternGenerator* gen = udatpg_open(locale, &err);
    // From here on a failure returns the date alone; only a missing date makes the whole text
    // empty.
    if (U_FAILURE(err) || !gen) return out;
    static const UChar kSkeleton[] = {u'H', u'H', u'm', u'm', u's', u's', 0};
    UChar pattern[64];
    int32_t len = udatpg_getBestPattern(gen, kSkeleton, -1, pattern, 64, &err);
    udatpg_close(gen);
    if (U_FAILURE(err) || len <= 0 || len >= 64) return out;
    err = U_ZERO_ERROR;
    UDateFormat* timeFmt = udat_open(UDAT_PATTERN, UDAT_PATTERN, locale, kUtc, -1, pattern, len, &err);
    if (U_FAILURE(err) || !timeFmt) return out;
    String timeText;
    if (formatWith(timeFmt, when, timeText)) {
        out.push_back(u' ');
        out += timeText;
    }
    udat_close(timeFmt);
    return out;
}

} // namespace

String formatLocalDateTime(const boost::posix_time::ptime& time)
{
    if (time.is_special()) return String();
    const boost::gregorian::date date = time.date();
    const boost::posix_time::time_duration tod = time.time_of_day();
    return formatLocalFields(daysFromCivil(int64_t(date.year()), unsigned(date.month()), unsigned(date.day())),
                             int64_t(tod.hours()) * 3600 + tod.minutes() * 60 + tod.seconds());
}

String formatLocalDateTime(const DateTime& time)
{
    // Catches both the unset key -1 and the key 0 of an out-of-range date, before the fields are
    // converted to unsigned.
    if (time.key <= 0) return String();
    return formatLocalFields(daysFromCivil(time.year, unsigned(time.month), unsigned(time.day)), time.secondsOfDay);
}

int32_t fileDateKey(const FileInformation& info)
{
    std::tm tm{};
    if (!localFields(info.modified, tm)) return 0;
    return DateTime::dateKey(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

int32_t fileSecondsOfDay(const FileInformation& info)
{
    std::tm tm{};
    // This 0 equals midnight, so only the date key, which is never 0 for a valid date, tells an
    // unknown time apart.
    if (!localFields(info.modified, tm)) return 0;
    return tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

float dbToGain(float db, float factor)
{
    // Multiplying by 0.05 divides by 20: 20 dB with factor 1 gives 10, and 0 dB returns the factor
    // itself.
    return factor * std::pow(10.0f, db * 0.05f);
}

// ---- TimeoutTimer ----------------------------------------------------------

uint64_t TimeoutTimer::nowMicroseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t us = uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
    return us ? us : 1;   // 0 means "not started"
}

void TimeoutTimer::start()
{
    m_start = nowMicroseconds();
}

bool TimeoutTimer::isExpired() const
{
    if (m_start == 0) return false;
    // Whole milliseconds, rounded down: after 9999 microseconds a 10 ms timeout is still running.
    // A timeout of 0 has expired as soon as the timer is started.
    const uint64_t elapsedMs = (nowMicroseconds() - m_start) / 1000u;
    return elapsedMs >= m_timeoutMs;
}

} // namespace Hcy::GP
