#pragma once
// Wide-text formatting: the values the collection shows (list cells,
// exports, check-failure lines), messages with a name filled in, and the
// labels of controller mappings. Format texts use numbered placeholders
// ("%1%", "%2%") and printf directives ("%3d", "%1.3f", "%02d"), each
// argument a text, an integer or a floating-point number; "%%" is a
// literal "%".

#include <cstdint>

#include "libs/gp/String.h"

class FormatArgument {
public:
    enum Kind { Text, Integer, Real };

    FormatArgument(const Hcy::GP::String& text) : m_kind(Text), m_text(&text) {}
    FormatArgument(const char16_t* text) : m_kind(Text), m_literal(text) {}
    FormatArgument(int32_t value) : m_kind(Integer), m_integer(value) {}
    FormatArgument(int64_t value) : m_kind(Integer), m_integer(value) {}
    FormatArgument(uint32_t value) : m_kind(Integer), m_integer(value) {}
    FormatArgument(double value) : m_kind(Real), m_real(value) {}

    Kind kind() const { return m_kind; }
    Hcy::GP::String text() const { return m_text ? *m_text : Hcy::GP::String(m_literal ? m_literal : u""); }
    int64_t integer() const { return m_integer; }
    double real() const { return m_real; }

private:
    Kind m_kind;
    const Hcy::GP::String* m_text = nullptr;
    const char16_t* m_literal = nullptr;
    int64_t m_integer = 0;
    double m_real = 0.0;
};

// `out` becomes the formatted text. A format that does not fit its
// arguments (a placeholder without an argument, an argument left over, a
// malformed directive) gives false and the format text itself.
bool formatString(Hcy::GP::String& out, const Hcy::GP::String& format, const FormatArgument& a1);
bool formatString(Hcy::GP::String& out, const Hcy::GP::String& format, const FormatArgument& a1,
                  const FormatArgument& a2);
bool formatString(Hcy::GP::String& out, const Hcy::GP::String& format, const FormatArgument& a1,
                  const FormatArgument& a2, const FormatArgument& a3);

// formatString's text, for callers that show it whether or not the format
// fitted (a format that does not fit shows as it stands).
Hcy::GP::String formatText(const Hcy::GP::String& format, const FormatArgument& a1);
Hcy::GP::String formatText(const Hcy::GP::String& format, const FormatArgument& a1, const FormatArgument& a2);
Hcy::GP::String formatText(const Hcy::GP::String& format, const FormatArgument& a1, const FormatArgument& a2,
                           const FormatArgument& a3);

// What formatString gives for a format of integer directives ("%d",
// "%3d") and ASCII text, made by the C library directly: for the texts a
// list shows row after row, where parsing the format each time costs more
// than the text. The text is cut at 63 characters.
void formatNumbers(Hcy::GP::String& out, const char* format, int32_t a1);
void formatNumbers(Hcy::GP::String& out, const char* format, int32_t a1, int32_t a2);
void formatNumbers(Hcy::GP::String& out, const char* format, int32_t a1, int32_t a2, int32_t a3);

// A duration of `seconds` (truncated toward zero to whole seconds) as
// minutes and seconds ("03:07"), or hours, minutes and seconds ("01:00:00")
// from one hour on or always in the long form; every number at least two
// digits. A negative duration (or NaN) gives "---". Always true.
bool formatDuration(float seconds, Hcy::GP::String& out, bool longForm);

// "year/month/day" without leading zeros ("2009/3/7"), true; "---" and
// false when the year is 0, the month above 12 or the day above 31.
bool formatDate(int32_t day, int32_t month, int32_t year, Hcy::GP::String& out);

// The system's words for an errno value ("No space left on device"); empty
// for 0.
Hcy::GP::String systemCause(int error);
// A message about a file or folder the program could not make or write,
// with the cause the system gave on a line of its own after the message's
// text ("...\nNo space left on device"), so that a full disk is not taken
// for a write-protected one; the message unchanged for 0.
Hcy::GP::String withSystemCause(const Hcy::GP::String& text, int error);
