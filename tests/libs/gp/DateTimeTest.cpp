/*
 * Checks the date and time record, its text forms, the gain conversion, local file times and the
 * timeout timer against fixed values. A record carries a packed date key and the seconds of the
 * day, and both ordering and validity show in these two numbers. Tests of localised text change
 * the process-wide ICU locale and put it back at the end. Tests that read a real clock compare
 * only what a slow machine cannot upset.
 */
#include "libs/gp/DateTime.h"
#include "libs/gp/FileInformation.h"
#include "tests/libs/gp/GpTestSupport.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <unicode/uloc.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>

using namespace Hcy::GP;

namespace {
using TestSupport::u8;
}

TEST(DateTime, DateKeyAndSecondsOfDay)
{
    struct Case { int32_t y, m, d; int32_t key; };
    // The key is year << 16 | month << 8 | day, so 2010-02-31 gives 131727360 + 512 + 31 =
    // 131727903. Years run from 1 to 3000, months from 1 to 12 and days from 1 to 31; one value
    // outside makes the whole key 0.
    const Case cases[] = {
        {2010, 2, 31, 131727903},   // the day is not checked against the month
        {2010, 2, 28, (2010 << 16) | (2 << 8) | 28},
        {3000, 12, 31, (3000 << 16) | (12 << 8) | 31},
        {1, 1, 1, 65793},
        {3001, 1, 1, 0},
        {0, 1, 1, 0},
        {2010, 0, 1, 0},
        {2010, 13, 1, 0},
        {2010, 1, 0, 0},
        {2010, 1, 32, 0},
    };
    for (const Case& c : cases) {
        // The arguments run day, month, year, second, minute, hour, so 7, 6, 5 means 05:06:07 or
        // 18367 seconds. The time is kept even when the date is out of range.
        DateTime dt(c.d, c.m, c.y, 7, 6, 5);
        EXPECT_EQ(dt.key, c.key) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(dt.secondsOfDay, 5 * 3600 + 6 * 60 + 7);
    }
    DateTime dt(4, 3, 2012, 7, 6, 5);
    EXPECT_EQ(dt.year, 2012);
    EXPECT_EQ(dt.month, 3);
    EXPECT_EQ(dt.day, 4);
    EXPECT_EQ(dt.hour, 5);
    EXPECT_EQ(dt.minute, 6);
    EXPECT_EQ(dt.second, 7);
}

TEST(DateTime, UnsetAndOrdering)
{
    DateTime unset;
    for (int32_t v : {unset.year, unset.month, unset.day, unset.hour, unset.minute, unset.second, unset.key,
                      unset.secondsOfDay})
        EXPECT_EQ(v, -1);

    // The date decides before the time: this record has 86399 seconds of the day and nextYear has
    // 0, yet it sorts first.
    const DateTime lateDay(31, 12, 2010, 59, 59, 23);
    const DateTime nextYear(1, 1, 2011, 0, 0, 0);
    const DateTime sameDayEarly(31, 12, 2010, 0, 0, 0);
    EXPECT_TRUE(DateTime::less(lateDay, nextYear));
    EXPECT_FALSE(DateTime::less(nextYear, lateDay));
    EXPECT_TRUE(DateTime::less(sameDayEarly, lateDay));
    EXPECT_FALSE(DateTime::less(lateDay, lateDay));
    // An unset record has key -1, which lies below every valid key and also below the 0 of an
    // out-of-range date.
    EXPECT_TRUE(DateTime::less(unset, sameDayEarly));
    EXPECT_FALSE(DateTime::less(sameDayEarly, unset));
    // An out-of-range date (key 0) still sorts after the unset one.
    EXPECT_TRUE(DateTime::less(unset, DateTime(1, 1, 3001, 0, 0, 0)));
}

TEST(DateTime, TextForms)
{
    const DateTime dt(4, 3, 2012, 7, 6, 5);
    EXPECT_EQ(u8(dt.toFileStamp()), "2012y03m04d_05h06m07s");
    EXPECT_EQ(u8(dt.toText()), "2012/03/04 05:06:07");
    EXPECT_EQ(u8(formatSixNumbers(W("%d-%d-%d %d:%d:%d"), 1, 2, 3, 4, 5, 6)), "1-2-3 4:5:6");
    // The format uses two of the six numbers; the rest are ignored, and the non-ASCII letter must
    // come through unchanged.
    EXPECT_EQ(u8(formatSixNumbers(W("[%02d] ü %d"), 7, 8, 0, 0, 0, 0)), "[07] ü 8");
    EXPECT_EQ(u8(formatSixNumbers(W("%"), 1, 2, 3, 4, 5, 6)), "");   // malformed: no text, no throw
}

TEST(DateTime, Durations)
{
    struct Case { uint32_t seconds; const char* text; };
    // The text shows the largest unit and the one right below it, and leaves out a zero. 90061
    // seconds are 1d 1h 1m 1s and give "1d 1h"; 86460 are 1d 0h 1m and give just "1d", as the
    // minute is two units down.
    const Case cases[] = {
        {90061, "1d 1h"}, {3661, "1h 1m"}, {61, "1m 1s"}, {86400, "1d"}, {0, ""},
        {59, "59s"}, {3600, "1h"}, {86460, "1d"}, {7322, "2h 2m"}, {4294967295u, "49710d 6h"},
    };
    for (const Case& c : cases) EXPECT_EQ(u8(formatDuration(c.seconds)), c.text) << c.seconds;
}

TEST(DateTime, DecibelsToGain)
{
    // The result is the second argument times 10^(dB/20): 20 dB on 2.0 gives 20.0, and -6 dB on
    // 1.0 gives about 0.501. Left out, the second argument counts as 1.
    EXPECT_NEAR(dbToGain(-6.0f, 1.0f), 0.501f, 0.001f);
    EXPECT_FLOAT_EQ(dbToGain(0.0f, 0.7f), 0.7f);
    EXPECT_NEAR(dbToGain(20.0f, 2.0f), 20.0f, 1e-4f);
    EXPECT_NEAR(dbToGain(-120.0f), 1e-6f, 1e-9f);
}

TEST(DateTime, NowReadsTheLocalClock)
{
    DateTime now;
    DateTime::now(now);
    // This clock is read after the record was filled, so only the year is compared directly; the
    // other fields may have moved on and are checked for range or against each other.
    const time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    EXPECT_EQ(now.year, tm.tm_year + 1900);
    EXPECT_GE(now.month, 1);
    EXPECT_LE(now.month, 12);
    EXPECT_NE(now.key, 0);
    EXPECT_EQ(now.secondsOfDay, now.hour * 3600 + now.minute * 60 + now.second);
}

TEST(DateTime, LocalTextOfATimePoint)
{
    using namespace boost::posix_time;
    EXPECT_TRUE(formatLocalDateTime(ptime(not_a_date_time)).empty());
    EXPECT_TRUE(formatLocalDateTime(ptime(pos_infin)).empty());
    EXPECT_TRUE(formatLocalDateTime(ptime(neg_infin)).empty());

    // Copied into a string, because the pointer ICU returns need not stay valid once the default
    // locale is changed below.
    const std::string saved = uloc_getDefault();
    struct Case { const char* locale; const char* expected; };
    const Case cases[] = {
        {"en_US", "3/4/12 17:06:07"},
        {"de_DE", "04.03.12 17:06:07"},
    };
    const ptime when(boost::gregorian::date(2012, 3, 4), hours(17) + minutes(6) + seconds(7));
    // The same moment as `when`, given as a record, so both overloads must produce the same text.
    const DateTime record(4, 3, 2012, 7, 6, 17);
    for (const Case& c : cases) {
        UErrorCode err = U_ZERO_ERROR;
        uloc_setDefault(c.locale, &err);
        EXPECT_EQ(u8(formatLocalDateTime(when)), c.expected) << c.locale;
        EXPECT_EQ(u8(formatLocalDateTime(record)), c.expected) << c.locale;
    }
    EXPECT_TRUE(formatLocalDateTime(DateTime()).empty());
    EXPECT_TRUE(formatLocalDateTime(DateTime(4, 13, 2012, 7, 6, 17)).empty());
    UErrorCode err = U_ZERO_ERROR;
    // The default locale belongs to the whole process; without this, later tests would run under
    // de_DE.
    uloc_setDefault(saved.c_str(), &err);
    const std::string text = u8(formatLocalDateTime(when));
    EXPECT_NE(text.find("17:06:07"), std::string::npos) << text;   // 24 hours in every locale
}

TEST(DateTime, FileTimesInLocalTime)
{
    std::tm local{};
    local.tm_year = 2012 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 4;
    local.tm_hour = 5;
    local.tm_min = 6;
    local.tm_sec = 7;
    // A negative value lets mktime find out whether daylight saving time applies on that day. A
    // fixed 0 would shift the hour in zones where it does.
    local.tm_isdst = -1;
    const time_t t = mktime(&local);
    FileInformation info;
    // from_time_t yields UTC, so the expected 05:06:07 comes out only if the functions convert to
    // local time.
    info.modified = boost::posix_time::from_time_t(t);
    EXPECT_EQ(fileDateKey(info), (2012 << 16) | (3 << 8) | 4);
    EXPECT_EQ(fileSecondsOfDay(info), 5 * 3600 + 6 * 60 + 7);

    FileInformation unknown;   // not-a-date-time
    EXPECT_EQ(fileDateKey(unknown), 0);
    EXPECT_EQ(fileSecondsOfDay(unknown), 0);
}

TEST(TimeoutTimer, ExpiresOnTimeAndNeverWhenNotStarted)
{
    TimeoutTimer idle;
    EXPECT_FALSE(idle.isExpired());   // timeout 0, but never started
    TimeoutTimer idleLong(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(idleLong.isExpired());

    TimeoutTimer timer(150);
    // Taken before start(), while `begin` is taken after it, so the real start lies between the
    // two. The early check uses this earlier bound and the late check the later one, which keeps
    // both right however long start() takes.
    const auto beforeStart = std::chrono::steady_clock::now();
    timer.start();
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(timer.isStarted());
    std::this_thread::sleep_until(begin + std::chrono::milliseconds(100));
    const bool expiredEarly = timer.isExpired();
    // A busy machine may wake this thread late: only a check made before
    // the 150 ms could have run out says anything.
    if (std::chrono::steady_clock::now() - beforeStart < std::chrono::milliseconds(150)) {
        EXPECT_FALSE(expiredEarly);
    }
    std::this_thread::sleep_until(begin + std::chrono::milliseconds(151));
    EXPECT_TRUE(timer.isExpired());
    timer.stop();
    EXPECT_FALSE(timer.isExpired());

    TimeoutTimer zero(0);
    // With a timeout of 0, starting is enough to expire; the idle timer at the top has the same
    // timeout and does not.
    zero.start();
    EXPECT_TRUE(zero.isExpired());
}
