/*
 * Turns numbers, texts, durations, dates and errno values into wide text along two routes. Formats
 * with mixed arguments go through formatWith, which runs boost::wformat on wide strings and
 * converts the result back; the formatString and formatText overloads only pack their arguments
 * for it. Integer-only formats go through snprintf into a stack buffer, then assignAscii. The
 * functions share no state, so they need no order of calls.
 */
#include "Base/Utils/FormatText.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <initializer_list>

#include <boost/format.hpp>

#include "libs/gp/LocalisationFormat.h"

using Hcy::GP::String;

namespace {

// Boost reports a misfit by throwing: the constructor for a malformed directive, operator% for a
// surplus argument, str() for a missing one. All three derive from format_error, so one handler
// covers them, and `out` is not touched before the outcome is known.
bool formatWith(String& out, const String& format, std::initializer_list<const FormatArgument*> arguments)
{
    try {
        boost::wformat f(Hcy::GP::wideFromString(format));
        for (const FormatArgument* a : arguments) {
            switch (a->kind()) {
            case FormatArgument::Text: f % Hcy::GP::wideFromString(a->text()); break;
            case FormatArgument::Integer: f % a->integer(); break;
            case FormatArgument::Real: f % a->real(); break;
            }
        }
        out = Hcy::GP::stringFromWide(f.str());
        return true;
    } catch (const boost::io::format_error&) {
        out = format;
        return false;
    }
}

} // namespace

bool formatString(String& out, const String& format, const FormatArgument& a1)
{
    return formatWith(out, format, {&a1});
}

bool formatString(String& out, const String& format, const FormatArgument& a1, const FormatArgument& a2)
{
    return formatWith(out, format, {&a1, &a2});
}

bool formatString(String& out, const String& format, const FormatArgument& a1, const FormatArgument& a2,
                  const FormatArgument& a3)
{
    return formatWith(out, format, {&a1, &a2, &a3});
}

String formatText(const String& format, const FormatArgument& a1)
{
    String out;
    // The result flag is dropped because a misfit has already put the format text into `out`.
    formatWith(out, format, {&a1});
    return out;
}

String formatText(const String& format, const FormatArgument& a1, const FormatArgument& a2)
{
    String out;
    formatWith(out, format, {&a1, &a2});
    return out;
}

String formatText(const String& format, const FormatArgument& a1, const FormatArgument& a2, const FormatArgument& a3)
{
    String out;
    formatWith(out, format, {&a1, &a2, &a3});
    return out;
}

bool formatDuration(float seconds, String& out, bool longForm)
{
    // A negative duration is an unknown one in either form: the long form
    // would otherwise print "00:-1:-5". Durations beyond the 32-bit range
    // (or NaN) are not converted blindly.
    if (!(seconds > -1.0f)) {
        out = u"---";
        return true;
    }
    // The float constant rounds to 2147483648, so the test catches the first value that int32_t
    // cannot hold. Values between -1 and 0 truncate to 0 and show as "00:00".
    const int32_t s = seconds >= 2147483647.0f ? 2147483647 : int32_t(seconds);
    // 3599 gives "59:59", while 3725 gives "01:02:05".
    if (!longForm && s < 3600) formatString(out, u"%02d:%02d", s / 60, s % 60);
    else formatString(out, u"%02d:%02d:%02d", s / 3600, (s / 60) % 60, s % 60);
    return true;
}

namespace {
void assignAscii(String& out, const char* text, int length)
{
    // snprintf returns a negative number on failure, which becomes an empty text here.
    if (length < 0) length = 0;
    out.assign(text, text + length);
}
} // namespace

void formatNumbers(String& out, const char* format, int32_t a1)
{
    char text[64];
    const int n = std::snprintf(text, sizeof text, format, a1);
    // snprintf returns the length it wanted, not what it wrote: for 80 characters, n is 80 but
    // only 63 and the terminator are in the buffer.
    assignAscii(out, text, n < int(sizeof text) ? n : int(sizeof text) - 1);
}

void formatNumbers(String& out, const char* format, int32_t a1, int32_t a2)
{
    char text[64];
    const int n = std::snprintf(text, sizeof text, format, a1, a2);
    assignAscii(out, text, n < int(sizeof text) ? n : int(sizeof text) - 1);
}

void formatNumbers(String& out, const char* format, int32_t a1, int32_t a2, int32_t a3)
{
    char text[64];
    const int n = std::snprintf(text, sizeof text, format, a1, a2, a3);
    assignAscii(out, text, n < int(sizeof text) ? n : int(sizeof text) - 1);
}

bool formatDate(int32_t day, int32_t month, int32_t year, String& out)
{
    // Only a zero year and the upper limits are tested, so a month or day of 0 is printed as it
    // is.
    if (year == 0 || month > 12 || day > 31) {
        out = u"---";
        return false;
    }
    formatNumbers(out, "%d/%d/%d", year, month, day);
    return true;
}

String systemCause(int error)
{
    if (error == 0) return {};
    return Hcy::GP::toWideString(std::string(std::strerror(error)));
}

String withSystemCause(const String& text, int error)
{
    // Returning early keeps a message without a cause from ending in an empty line.
    if (error == 0) return text;
    return text + u"\n" + systemCause(error);
}
