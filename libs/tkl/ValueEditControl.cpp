/*
 * Holds one number between a minimum and a maximum, shows it as text on a panel, and lets the user
 * change it by dragging, by stepping keys or by typing. A change of value goes through the
 * five-argument setValue, which limits the number, rewrites the panel's text and, if asked, tells
 * the listeners; the bound and format setters call it silently to bring value and text back in
 * step. Mouse, key and focus events drive one state (Idle, Dragging, Typing, Selecting) that also
 * decides how the text is painted. Typed text lives in the panel alone until endTyping either has
 * parseText turn it into a value or puts the saved text back. The read and write pair keeps the
 * look, bounds and options, not the value.
 */
#include "libs/tkl/ValueEditControl.h"

#include "libs/gp/BinaryStream.h"
#include "libs/gp/Init_GP.h"
#include "libs/tkl/Font.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/uia/DataObject.h"
#include "libs/uia/Events.h"
#include "libs/uia/KeyState.h"
#include "libs/uia/Picture.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>

namespace Hcy::TKL {

namespace {

// A stream without storage counts as failed. read and write ask this after a run of calls, so a
// single test covers the fields before it.
bool streamGood(const GP::Stream& stream) { return stream.storage() && !stream.storage()->hasFailed(); }
bool readFlag(GP::Stream& stream) { return stream.readInt8() != 0; }

// Compared with the key code after KeyCodeKeyMask has removed the modifiers; the letter shortcuts
// in onTypingKey are compared with plain characters instead.
enum Key : uint32_t {
    KeyEsc = 1, KeyBackspace = 2, KeyTab = 3, KeyEnter = 5, KeyDelete = 9, KeyHome = 10, KeyEnd = 11,
    KeyPageUp = 12, KeyPageDown = 13, KeyUp = 14, KeyDown = 15, KeyLeft = 16, KeyRight = 17,
};

// The kinds whose bounds take 32-bit integers in the newer records; read and write must both ask
// this, or the fields after the bounds would shift.
bool isIntegerKind(uint32_t kind)
{
    return kind == EditValue::TypeInt || kind == EditValue::Type7Bit || kind == EditValue::TypeChannel;
}

bool isFloatKind(uint32_t kind) { return kind == EditValue::TypeFloat || kind == EditValue::TypeDouble; }

GP::String widen(const std::string& text) { return GP::String(text.begin(), text.end()); }

// One character comes out for each UTF-16 unit. Those outside ASCII become '?', so they cannot
// make a text equal to the word parseText compares with.
std::string narrow(const GP::String& text)
{
    std::string out;
    for (char16_t c : text) out.push_back(c < 0x80 ? char(c) : '?');
    return out;
}

int32_t saturatedInt(double x)
{
    if (std::isnan(x)) return 0;
    if (x <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    if (x >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return int32_t(std::nearbyint(x));
}

// The two name tables of the 7-bit kind, made once.
const std::vector<GP::String>& noteNames()
{
    static const std::vector<GP::String> names = [] {
        static const char* const notes[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
        std::vector<GP::String> out;
        // The index is the value itself. 0 gives "C-2", 60 gives "C3" (60 / 12 - 2 = 3) and 127
        // gives "G8" (remainder 7, 10 - 2 = 8).
        for (int n = 0; n < 128; ++n) out.push_back(widen(std::string(notes[n % 12]) + std::to_string(n / 12 - 2)));
        return out;
    }();
    return names;
}

const std::vector<GP::String>& numberNames()
{
    static const std::vector<GP::String> names = [] {
        // "None" takes place 0 so that the index equals the number here too. A typed "0" matches
        // no name and is left to parseInteger.
        std::vector<GP::String> out{u"None"};
        for (int n = 1; n < 128; ++n) out.push_back(widen(std::to_string(n)));
        return out;
    }();
    return names;
}

// A whole text read as an integer (leading blanks, a sign, digits, nothing
// after them).
bool parseInteger(const GP::String& text, int64_t& out)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
    bool negative = false;
    // The comparison also steps over the sign. A text that ends here, blank or a lone sign, is
    // refused by the next line.
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
    if (i == text.size()) return false;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9') return false;
        // Capped at 2^40 after each digit, so a long run of digits cannot overflow the next
        // multiplication. The cap is still far outside 32 bits, so the callers' clamps see the
        // number as too large.
        value = std::min<int64_t>(value * 10 + (text[i] - u'0'), int64_t(1) << 40);
    }
    out = negative ? -value : value;
    return true;
}

// The adaptation of a format's first conversion to a value kind.
std::string adaptFormat(const std::string& text, uint32_t kind)
{
    const size_t percent = text.find('%');
    if (percent == std::string::npos) return text;
    // For TypeInt the precision is dropped and a float conversion becomes "d": "%.2f Hz" turns
    // into "%d Hz". For other kinds an integer conversion becomes a float one: "%d" turns into
    // "%f".
    const bool integer = kind == EditValue::TypeInt;
    std::string out = text.substr(0, percent + 1);
    bool widthSeen = false, precision = false, afterDot = false;
    size_t i = percent + 1;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        const bool wasAfterDot = afterDot;
        afterDot = false;
        // Flags count only ahead of the width and the precision; a "0" is not among them here and
        // is handled as a width digit, which copies it just the same.
        if ((c == ' ' || c == '#' || c == '+' || c == '-') && !widthSeen && !precision) {
            out += c;
            continue;
        }
        if (c == '.') {
            precision = true;
            afterDot = true;
            if (!integer) out += c;
            continue;
        }
        if (c >= '0' && c <= '9') {
            if (!precision) {
                widthSeen = true;
                out += c;
            } else if (!integer) {
                out += c;
            }
            continue;
        }
        if (c == 'h' || c == 'l' || c == 'L') {
            widthSeen = true; // the flags end here
            out += c;
            continue;
        }
        const std::string intConversions = "diouxX", floatConversions = "eEfgG", unsafe = "cCsSnp";
        std::string replacement(1, c);
        // These conversions want a character, a pointer or nothing, not the number. The "?" is no
        // conversion to formatNumber, so "%s" is shown as the text "%?".
        if (unsafe.find(c) != std::string::npos) {
            replacement = "?";
        } else if (integer) {
            if (floatConversions.find(c) != std::string::npos) replacement = "d";
        } else if (intConversions.find(c) != std::string::npos) {
            // A width without a precision gets one decimal, so "%5d" becomes "%5.1f" and the
            // column stays narrow; without a width the plain "f" is used.
            replacement = widthSeen ? ".1f" : "f";
        }
        // A conversion right after the "." is dropped.
        if (!(wasAfterDot && (intConversions.find(c) != std::string::npos
                              || floatConversions.find(c) != std::string::npos || c == '?')))
            out += replacement;
        ++i;
        break;
    }
    // Everything after the first conversion is copied as it stands; formatNumber shows a second
    // conversion as text. The min covers a format that ended before its conversion character,
    // where i has reached the size.
    out += text.substr(std::min(i, text.size()));
    return out;
}

} // namespace

// ---- formatting ---------------------------------------------------------------------------

std::string ValueEditControl::formatNumber(const std::string& format, double value)
{
    // The format itself is not passed to snprintf. The one conversion that takes the value is
    // rebuilt from its parsed pieces, so the argument matches it whatever the string holds. With
    // 2.5, "%5.1f %% %d" gives "  2.5 % %d".
    std::string out;
    bool converted = false;
    size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        // There is one value and it has been used, so a later "%" is copied as text and its
        // letters follow as ordinary characters.
        if (converted) {
            out += '%';
            ++i;
            continue;
        }
        // One conversion: flags, width, precision, length letters, the
        // conversion character. Anything else leaves the "%" as text.
        size_t j = i + 1;
        std::string flags, width, precision;
        bool hasPrecision = false;
        while (j < format.size() && std::string(" #+-0").find(format[j]) != std::string::npos) flags += format[j++];
        while (j < format.size() && std::isdigit(uint8_t(format[j]))) width += format[j++];
        if (j < format.size() && format[j] == '.') {
            hasPrecision = true;
            ++j;
            while (j < format.size() && std::isdigit(uint8_t(format[j]))) precision += format[j++];
        }
        while (j < format.size() && std::string("hlLqjzt").find(format[j]) != std::string::npos) ++j;
        // The length letters were stepped over and are not kept, because the argument's type is
        // fixed below: a double, or a long long for which "ll" is added. A format that ends early
        // gives '\0', which matches neither group.
        const char conversion = j < format.size() ? format[j] : '\0';
        const bool asInteger = std::string("diouxXc").find(conversion) != std::string::npos && conversion != '\0';
        const bool asFloat = std::string("eEfFgGaA").find(conversion) != std::string::npos && conversion != '\0';
        if (!asInteger && !asFloat) {
            out += '%';
            ++i;
            continue;
        }
        // Nine digits at most reach stol, so it cannot overflow, and the result is held to 64. The
        // longest text, a sign, 309 digits, a point and 64 decimals, is 375 characters and fits
        // the buffer.
        const auto bounded = [](const std::string& digits) {
            return digits.empty() ? std::string() : std::to_string(std::min<long>(std::stol(digits.substr(0, 9)), 64));
        };
        std::string conversionText = "%" + flags + bounded(width);
        // In C a "." without digits means precision 0; writing the 0 out keeps that meaning.
        if (hasPrecision) conversionText += "." + (precision.empty() ? std::string("0") : bounded(precision));
        char buffer[512];
        if (asFloat) {
            conversionText += conversion;
            std::snprintf(buffer, sizeof buffer, conversionText.c_str(), value);
        } else {
            // "%c" prints the number, not the character with that code.
            const char kind = conversion == 'c' ? 'd' : conversion;
            const bool isSigned = kind == 'd' || kind == 'i';
            const double held = std::isnan(value) ? 0.0 : std::nearbyint(value);
            conversionText += "ll";
            conversionText += kind;
            if (isSigned) {
                // 9.2e18 lies just inside the range of long long (about 9.22e18). The clamp comes
                // before the cast because a cast from outside that range is undefined.
                const double limited = std::clamp(held, -9.2e18, 9.2e18);
                std::snprintf(buffer, sizeof buffer, conversionText.c_str(), static_cast<long long>(limited));
            } else {
                const double limited = std::clamp(held, -9.2e18, 1.8e19);
                // A negative number goes through the signed type first, since casting a negative
                // double straight to unsigned is undefined. This gives the two's complement bits:
                // -1 with "%x" prints sixteen f's.
                const unsigned long long bits = limited < 0 ? static_cast<unsigned long long>(static_cast<long long>(limited))
                                                            : static_cast<unsigned long long>(limited);
                std::snprintf(buffer, sizeof buffer, conversionText.c_str(), bits);
            }
        }
        out += buffer;
        converted = true;
        i = j + 1;
    }
    return out;
}

// ---- construction -----------------------------------------------------------------------

ValueEditControl::ValueEditControl(std::string typeName, int32_t key) : Control(std::move(typeName), key)
{
    initDefaults();
}

ValueEditControl::ValueEditControl(FactoryMade, std::string typeName)
{
    setTypeName(std::move(typeName));
    initDefaults();
}

ValueEditControl::~ValueEditControl()
{
    // Pairs with the resolveTextPanel of setForm, so it is needed only while the control is on a
    // form.
    if (form()) releaseTextPanel(m_panel);
}

// Shared by both constructors. It writes the members directly, not through setValue, so neither
// the text nor the listeners are touched during construction.
void ValueEditControl::initDefaults()
{
    setFocusable(true);
    m_value.setFloat(0.0f);
    m_minimum.setFloat(0.0f);
    m_maximum.setFloat(1.0f);
}

// Two writing versions get the older layout 3, which holds the bounds as floats ahead of the
// options and has no disabled-frame flag; write branches on this number.
uint32_t ValueEditControl::partVersionFor(uint32_t writingVersion)
{
    return writingVersion == 0x3000000 || writingVersion == 0x3000004 ? 3 : kPartVersion;
}

// ---- value -----------------------------------------------------------------------------

EditValue ValueEditControl::ofKind(double number) const
{
    // Makes a value of the control's current kind, so m_valueType must be set before a call. It
    // does not apply the bounds; that is left to setValue.
    EditValue v;
    switch (m_valueType) {
    case EditValue::TypeInt: v.setInt(saturatedInt(number)); break;
    case EditValue::Type7Bit: v.set7Bit(saturatedInt(number)); break;
    case EditValue::TypeChannel: v.setChannel(saturatedInt(number)); break;
    case EditValue::TypeDouble: v.setDouble(number); break;
    // Clamped before narrowing, because a finite double beyond the float range has no defined
    // conversion. An infinite number becomes the largest float of its sign.
    default: v.setFloat(float(std::clamp(number, -double(FLT_MAX), double(FLT_MAX)))); break;
    }
    return v;
}

// The order is limit, store, refresh the text, then tell, so a listener finds the new value and
// text in place. value may be m_value itself, as the bound and format setters pass it, so it must
// be read before m_value is assigned. final is false for the steps of a drag.
void ValueEditControl::setValue(const EditValue& value, bool notify, int32_t source, const void* input, bool final)
{
    const double lo = m_minimum.toDouble(), hi = m_maximum.toDouble();
    if (isFloatKind(m_valueType)) {
        const double x = value.toDouble();
        // NaN leaves the old value; the text is still refreshed and the listeners are told if
        // asked.
        if (!std::isnan(x)) m_value = ofKind(x < lo ? lo : (x > hi ? hi : x));
    } else {
        int32_t n = value.toInt();
        // The bounds are compared as doubles, so one outside the int range still compares
        // correctly.
        if (double(n) < lo) n = m_minimum.toInt();
        else if (double(n) > hi) n = m_maximum.toInt();
        EditValue v;
        // The kind's own range applies after the bounds. A negative 7-bit number stands for an
        // extra name: with three of them, -1 to -3 are kept, provided the minimum lets them
        // through.
        if (m_valueType == EditValue::Type7Bit) v.set7Bit(std::clamp(n, -int32_t(m_extraNames.size()), 127));
        else if (m_valueType == EditValue::TypeChannel) v.setChannel(std::clamp(n, 0, 16));
        else v.setInt(n);
        m_value = v;
    }
    refreshText();
    if (notify) tell(source, input, final);
}

// The short form for callers: limits and shows the value but tells nobody.
void ValueEditControl::setValue(float value)
{
    EditValue v;
    v.setFloat(value);
    setValue(v, false);
}

void ValueEditControl::refreshText()
{
    // The panel also holds the text being typed, so a refresh during editing replaces it with the
    // formatted value.
    const GP::String text = formatValue(m_value);
    if (m_panel.setText(text)) invalidate();
}

void ValueEditControl::tell(int32_t source, const void* input, bool final)
{
    // The record lives on this stack and ends with the call; a listener that needs it later has to
    // copy it.
    ValueEditEvent event;
    event.causeType = source;
    event.cause = input;
    event.value = m_value;
    event.final = final ? 1 : 0;
    notifyListeners(EventValueChanged, &event);
}

void ValueEditControl::setMinimum(const EditValue& value)
{
    // v takes the control's kind before assignConverted, so the bound fits m_valueType whatever
    // kind was passed in. The silent setValue then pulls the current value inside the new bound.
    EditValue v = ofKind(0.0);
    v.assignConverted(value);
    m_minimum = v;
    setValue(m_value, false);
}

void ValueEditControl::setMaximum(const EditValue& value)
{
    EditValue v = ofKind(0.0);
    v.assignConverted(value);
    m_maximum = v;
    setValue(m_value, false);
}

void ValueEditControl::setMinimum(float value)
{
    EditValue v;
    v.setFloat(value);
    setMinimum(v);
}

void ValueEditControl::setMaximum(float value)
{
    EditValue v;
    v.setFloat(value);
    setMaximum(v);
}

void ValueEditControl::setValueType(uint32_t kind)
{
    // The early return for the same kind matters: going on would put the default bounds in place
    // of the caller's. Numbers beyond the last kind are ignored.
    if (kind == m_valueType || kind > EditValue::TypeDouble) return;
    const uint32_t old = m_valueType;
    const double lo = m_minimum.toDouble(), hi = m_maximum.toDouble();
    m_valueType = kind;
    // 0 to 1 is what a float or double kind gets when it comes from an integer kind; between float
    // and double the old bounds are carried over.
    double newLo = 0.0, newHi = 1.0;
    switch (kind) {
    case EditValue::TypeFloat:
        if (old == EditValue::TypeDouble) {
            newLo = std::clamp(lo, -double(FLT_MAX), double(FLT_MAX));
            newHi = std::clamp(hi, -double(FLT_MAX), double(FLT_MAX));
        }
        break;
    case EditValue::TypeInt:
        // The default float range 0 to 1 would leave an integer just two values, so it becomes 0
        // to 100. Other bounds are kept and rounded by ofKind: 0 to 2.6 becomes 0 to 3.
        if (lo == 0.0 && hi == 1.0) {
            newLo = 0.0, newHi = 100.0;
        } else {
            newLo = lo, newHi = hi;
        }
        break;
    case EditValue::Type7Bit: newLo = 0.0, newHi = 127.0; break;
    case EditValue::TypeChannel: newLo = 0.0, newHi = 16.0; break;
    case EditValue::TypeDouble:
        if (old == EditValue::TypeFloat) {
            // A bound at the float limit means unbounded, so it widens to the double limit. The
            // way back clamps it to the float limit again.
            newLo = lo <= -double(FLT_MAX) ? -DBL_MAX : lo;
            newHi = hi >= double(FLT_MAX) ? DBL_MAX : hi;
        }
        break;
    default: break;
    }
    m_minimum = ofKind(newLo);
    m_maximum = ofKind(newHi);
    const double current = m_value.toDouble();
    // Converted to the new kind first; setFormat then adapts the format and, through setValue,
    // limits the value to the new bounds. It has to come last because it relies on the new kind
    // and bounds.
    m_value = ofKind(current);
    setFormat(m_format);
}

void ValueEditControl::setFormat(const std::string& format)
{
    // These two kinds show names and do not use the format, so it is kept unadapted for a later
    // change of kind. For the number kinds the adapted text replaces the given one: "%.2f" becomes
    // "%d" for an integer, and going back to float gives "%f", without the two decimals.
    if (m_valueType == EditValue::Type7Bit || m_valueType == EditValue::TypeChannel)
        m_format = format;
    else
        m_format = adaptFormat(format, m_valueType);
    setValue(m_value, false);
}

void ValueEditControl::setEmptyWhenZero(bool on)
{
    m_emptyWhenZero = on;
    refreshText();
}

void ValueEditControl::setShowUnknown(bool on)
{
    m_showUnknown = on;
    refreshText();
}

void ValueEditControl::setNumberNames(bool on)
{
    m_numberNames = on;
    refreshText();
}

void ValueEditControl::setExtraNames(std::vector<GP::String> names)
{
    m_extraNames = std::move(names);
    refreshText();
}

const std::vector<GP::String>& ValueEditControl::names() const { return m_numberNames ? numberNames() : noteNames(); }

GP::String ValueEditControl::formatValue(const EditValue& value) const
{
    if (m_showUnknown) return u"???";
    // Tests the value, not the text: 0.001 with "%.1f" shows "0.0" and does not count as empty.
    const bool zero = value.toDouble() == 0.0;
    switch (m_valueType) {
    case EditValue::TypeInt:
        if (m_emptyWhenZero && zero) return GP::String();
        return widen(formatNumber(m_format.empty() ? "%d" : m_format, double(value.toInt())));
    case EditValue::Type7Bit: {
        const int32_t n = value.toInt();
        if (n >= 0 && n <= 127) return names()[size_t(n)];
        // -1 is the first extra name and -3 the third (-1 + 3 = 2). parseText uses the same
        // mapping the other way round, so both must change together.
        const int64_t extra = -1 - int64_t(n);
        if (n < 0 && extra < int64_t(m_extraNames.size())) return m_extraNames[size_t(extra)];
        return u"???";
    }
    case EditValue::TypeChannel: {
        const int32_t n = value.toInt();
        if (n == 0) return u"omni";
        if (n >= 1 && n <= 16) return widen(std::to_string(n));
        return u"???";
    }
    case EditValue::TypeDouble:
        if (m_emptyWhenZero && zero) return GP::String();
        return widen(formatNumber(m_format.empty() ? "%lG" : m_format, value.toDouble()));
    default:
        if (m_emptyWhenZero && zero) return GP::String();
        return widen(formatNumber(m_format.empty() ? "%G" : m_format, value.toDouble()));
    }
}

bool ValueEditControl::parseText(const GP::String& text, int32_t source, const void* input)
{
    // Success stores the value and tells the listeners with final set, even when the number is the
    // same as before. text may be the panel's own string, as endTyping passes it, so it must not
    // be read after setValue has rewritten the panel.
    EditValue parsed;
    bool ok = false;
    if (!text.empty()) {
        switch (m_valueType) {
        case EditValue::Type7Bit: {
            const std::vector<GP::String>& table = names();
            // Names go before numbers: the table in use, then the extra names, and only then a
            // plain integer. So "60" is accepted even while notes are shown.
            for (size_t n = 0; n < table.size() && !ok; ++n) {
                if (GP::compareStringsLocale(text.c_str(), table[n].c_str(), false) == 0) {
                    parsed.setInt(int32_t(n));
                    ok = true;
                }
            }
            for (size_t n = 0; n < m_extraNames.size() && !ok; ++n) {
                if (GP::compareStringsLocale(text.c_str(), m_extraNames[n].c_str(), false) == 0) {
                    parsed.setInt(-1 - int32_t(n));
                    ok = true;
                }
            }
            int64_t number = 0;
            if (!ok && parseInteger(text, number)) {
                // Clamped while still 64 bits wide, so the cast keeps the number's sense; the
                // control's own bounds follow in setValue.
                parsed.setInt(int32_t(std::clamp<int64_t>(number, -int64_t(m_extraNames.size()), 127)));
                ok = true;
            }
            break;
        }
        case EditValue::TypeChannel: {
            std::string lower = narrow(text);
            for (char& c : lower) c = char(std::tolower(uint8_t(c)));
            int64_t number = 0;
            if (lower == "omni") {
                parsed.setInt(0);
                ok = true;
            } else if (parseInteger(text, number)) {
                // One step outside 0 to 16 on either side is enough for setValue to see the number
                // as out of range, and it makes the cast fit: 99 becomes 17 here and ends at the
                // upper limit.
                parsed.setInt(int32_t(std::clamp<int64_t>(number, -1, 17)));
                ok = true;
            }
            break;
        }
        default: {
            const auto [number, whole] = EditValue::parseDouble(text);
            // Trailing characters or NaN make the text invalid as a whole; no leading part of it
            // is used.
            if (whole && !std::isnan(number)) {
                parsed.setDouble(number);
                ok = true;
            }
            break;
        }
        }
    }
    // A text that cannot be read is replaced by the current value's, and the listeners hear
    // nothing.
    if (!ok) {
        if (m_panel.setText(formatValue(m_value))) invalidate();
        return false;
    }
    setValue(parsed, true, source, input, true);
    return true;
}

// ---- look ---------------------------------------------------------------------------------

void ValueEditControl::fitToPanel()
{
    // Works on a copy, so setRect runs only when the panel's fit really changes the rectangle.
    UIA::Rect rect = getRect();
    m_panel.fitRect(rect);
    if (!(rect == getRect())) setRect(rect);
}

void ValueEditControl::setFontId(uint32_t fontId)
{
    setTextFont(m_panel, fontId);
    fitToPanel();
    clearSelection();
    invalidate();
}

void ValueEditControl::setText(const GP::String& text)
{
    // Changes what is shown, not the value; the next refreshText overwrites it.
    m_panel.setText(text);
    fitToPanel();
    clearSelection();
    // A shorter text would leave the caret and the first visible character past its end.
    if (m_caret > int32_t(text.size())) m_caret = int32_t(text.size());
    m_firstVisible = std::min<int32_t>(m_firstVisible, int32_t(text.size()));
    invalidate();
}

void ValueEditControl::setFontOverride(uint32_t pixelSize, uint32_t colour)
{
    // Only stored here. setForm applies it to the panel's font once there is one and then clears
    // the flag; read drops it too.
    m_fontOverride = true;
    m_overrideSize = pixelSize;
    m_overrideColour = colour;
}

int32_t ValueEditControl::currentFrame() const
{
    const UIA::Picture* picture = m_panel.picture();
    const int32_t frames = picture ? int32_t(picture->effectiveFrameCount()) : 1;
    // Editing goes before focus and focus before disabled. The special frames count from the end:
    // with four frames and both options on, focus is frame 2 and disabled frame 3. With too few
    // frames the tests fail and frame 0 is used.
    if (m_state == Typing || m_state == Selecting) return m_editFrame;
    if (m_focusFrame && hasFocus() && frames > 1 + (m_disabledFrame ? 1 : 0))
        return m_disabledFrame ? frames - 2 : frames - 1;
    if (m_disabledFrame && !isEnabled() && frames >= 2) return frames - 1;
    return 0;
}

void ValueEditControl::setEnabled(bool on)
{
    if (on == isEnabled()) return;
    Control::setEnabled(on);
    // Without a disabled frame both states look the same, so no repaint is needed.
    if (m_disabledFrame) invalidate();
}

void ValueEditControl::paint(UIA::Picture& picture)
{
    const UIA::Rect& rect = getRect();
    UIA::PictureClipScope clip(picture, rect);
    m_panel.draw(picture, rect, currentFrame(), rect);
    // Outside editing the panel lays out its own text. While editing, the text is drawn below,
    // because the scroll position, the selection and the caret are kept here.
    if (m_state != Typing && m_state != Selecting) {
        m_panel.drawText(picture, rect, nullptr, false, 0);
        return;
    }
    Font* font = m_panel.currentFont().get();
    if (!font) return;
    const UIA::Rect area{rect.left + m_panel.leftMargin(), rect.top + m_panel.topMargin(),
                         rect.right - m_panel.rightMargin(), rect.bottom - m_panel.bottomMargin()};
    if (area.isEmpty()) return;
    UIA::PictureClipScope inside(picture, area);
    const std::u16string_view text = m_panel.text();
    const int32_t length = int32_t(text.size());
    // m_caret is -1 after an edit has ended and can lie past a text changed since, so a clamped
    // copy is used for indexing.
    const int32_t caretIndex = std::clamp(m_caret, 0, length);
    // The first character shown follows the caret.
    m_firstVisible = std::clamp(m_firstVisible, 0, length);
    // Scrolls left at once to a caret before the shown part; the loop after it scrolls right one
    // character at a time until the text up to the caret is narrower than the area. caretAt reads
    // the resulting m_firstVisible.
    if (caretIndex < m_firstVisible) m_firstVisible = caretIndex;
    while (m_firstVisible < caretIndex
           && font->measureText(text.substr(size_t(m_firstVisible), size_t(caretIndex - m_firstVisible))) >= area.width())
        ++m_firstVisible;
    const std::u16string_view shown = text.substr(size_t(m_firstVisible));
    int32_t x = area.left;
    // Centring applies only while the start of the text is in view; a scrolled text begins at the
    // left edge. caretAt repeats this rule and has to match it.
    if (m_firstVisible == 0 && m_panel.horizontalAlignment() == DETAIL::TextItem::AlignCentre)
        x += (area.width() - font->measureText(shown)) / 2;
    int32_t y = area.top;
    if (m_panel.verticalAlignment() == DETAIL::TextItem::AlignMiddle) y += (area.height() - font->lineHeight()) / 2;
    const int32_t height = area.bottom - y;
    const auto [selStart, selEnd] = selection();
    if (selStart < 0) {
        font->drawText(picture, x, y, area.right - x, height, shown);
    } else {
        // Turns text positions into positions within the shown part: a selection 2 to 6 with the
        // first visible character at 4 becomes 0 to 2. A selection scrolled out of view becomes
        // empty.
        const int32_t a = std::clamp(selStart - m_firstVisible, 0, int32_t(shown.size()));
        const int32_t b = std::clamp(selEnd - m_firstVisible, 0, int32_t(shown.size()));
        const int32_t xa = x + font->measureText(shown.substr(0, size_t(a)));
        const int32_t xb = x + font->measureText(shown.substr(0, size_t(b)));
        font->drawText(picture, x, y, xa - x, height, shown.substr(0, size_t(a)));
        font->drawSelectedText(picture, xa, y, std::min(xb, area.right) - xa, height, shown.substr(size_t(a), size_t(b - a)));
        font->drawText(picture, xb, y, area.right - xb, height, shown.substr(size_t(b)));
    }
    if (m_caretVisible)
        font->drawCaret(picture, x + font->measureText(shown.substr(0, size_t(caretIndex - m_firstVisible))), y);
}

// ---- the form -------------------------------------------------------------------------------

void ValueEditControl::setForm(Form* form)
{
    // The base goes first so that the control is on its form when the panel's font is resolved. A
    // null form ends here, with nothing to resolve and no tick to add.
    Control::setForm(form);
    if (!form) return;
    resolveTextPanel(m_panel);
    if (Font* font = m_panel.currentFont().get(); font && m_fontOverride) {
        font->setPixelSize(m_overrideSize);
        font->setTextColour(m_overrideColour | 0xFF000000u);
        m_fontOverride = false;
    }
    // Blinks the caret. The tick stays on for as long as the control is on the form; handleEvent
    // ignores it while Idle.
    addTick(0, 10);
}

void ValueEditControl::detachFromForm()
{
    // The reverse of setForm: the panel is released while form() can still be asked, and the base
    // lets go last.
    removeTick(0);
    if (form()) releaseTextPanel(m_panel);
    Control::detachFromForm();
}

// ---- editing ----------------------------------------------------------------------------------

std::pair<int32_t, int32_t> ValueEditControl::selection() const
{
    // The anchor stays where the selection began and the end moves, so a selection made leftwards
    // has them reversed: anchor 5 and end 2 give 2 to 5. The pair -1, -1 means none, which paint
    // tests for.
    if (!hasSelection()) return {-1, -1};
    return {std::min(m_anchor, m_selectionEnd), std::max(m_anchor, m_selectionEnd)};
}

void ValueEditControl::selectAll()
{
    const int32_t length = int32_t(m_panel.text().size());
    m_anchor = 0;
    m_selectionEnd = length;
    m_caret = length;
    invalidate();
}

void ValueEditControl::beginTyping(int32_t source, const void* input)
{
    // The saved text is what Esc brings back, so this must not run again in the middle of an edit.
    // beginEdit and beginTouch are closed by endTyping.
    m_backup = m_panel.text();
    m_state = Typing;
    m_caretVisible = true;
    Control::beginEdit();
    beginTouch(source, input);
    invalidate();
}

void ValueEditControl::endTyping(int32_t source, const void* input, bool commit)
{
    // Idle first: giving the keyboard back tells this control it lost it,
    // which must not commit a second time.
    m_state = Idle;
    if (hasMouseCapture()) releaseMouseCapture();
    // The value is committed before endTouch, so listeners get the final change while the touch is
    // still open.
    if (commit) {
        parseText(m_panel.text(), source, input);
    } else if (m_panel.setText(m_backup)) {
        invalidate();
    }
    m_caret = -1;
    m_firstVisible = 0;
    clearSelection();
    endEdit();
    endTouch(source, input);
    invalidate();
}

bool ValueEditControl::beginEditAt(UIA::Point point)
{
    // A point outside is refused. An edit already under way is left alone, with its caret and
    // saved text, and still counts as success.
    if (!getRect().contains(point)) return false;
    if (m_state == Typing) return true;
    selectAll();
    beginTyping(0, nullptr);
    return true;
}

int32_t ValueEditControl::caretAt(UIA::Point point) const
{
    const UIA::Rect& rect = getRect();
    const std::u16string_view text = m_panel.text();
    const Font* font = m_panel.currentFont().get();
    // Mirrors paint's layout: the same first visible character, margins and centring. If one of
    // them changes alone, clicks land on the wrong character.
    const int32_t first = std::clamp(m_firstVisible, 0, int32_t(text.size()));
    const std::u16string_view shown = text.substr(size_t(first));
    int32_t x = point.x - (rect.left + m_panel.leftMargin());
    const int32_t areaWidth = rect.width() - m_panel.leftMargin() - m_panel.rightMargin();
    const int32_t width = font ? font->measureText(shown) : 8 * int32_t(shown.size());
    if (first == 0 && m_panel.horizontalAlignment() == DETAIL::TextItem::AlignCentre) x -= (areaWidth - width) / 2;
    // Left of a scrolled text the character before the first visible one is returned, so dragging
    // past the left edge scrolls back one character at a time as paint follows the caret.
    if (x < 0) return first > 0 ? first - 1 : 0;
    // Without a font a character counts as 8 wide, rounded to the nearest gap: 11 gives position 1
    // and 12 gives position 2.
    const int32_t index = font ? font->charIndexAtWidth(shown, x, false) : (x + 4) / 8;
    return std::clamp(first + index, 0, int32_t(text.size()));
}

void ValueEditControl::startSelection(UIA::Point point)
{
    m_state = Selecting;
    // The caret marks where the press was; the first move or the release takes it as the anchor.
    m_caret = caretAt(point);
    clearSelection();
    captureMouse();
    invalidate();
}

void ValueEditControl::replaceSelection(const GP::String& inserted)
{
    // Works on a copy of the panel's text. With no selection it inserts at the caret, and an empty
    // insertion just deletes. In "hello" with 1 to 3 selected, "X" gives "hXlo" and caret 2.
    // Nothing is parsed until endTyping.
    GP::String text = m_panel.text();
    int32_t at = std::clamp(m_caret, 0, int32_t(text.size()));
    if (hasSelection()) {
        const auto [start, end] = selection();
        text.erase(size_t(start), size_t(end - start));
        at = start;
    }
    text.insert(size_t(at), inserted);
    m_panel.setText(text);
    m_caret = at + int32_t(inserted.size());
    clearSelection();
    m_caretVisible = true;
    invalidate();
}

void ValueEditControl::dragTo(int32_t x, int32_t y, uint32_t modifiers, const void* input)
{
    const bool shift = (modifiers & UIA::ModifierShift) != 0;
    if (shift != m_fine) {
        // The drag goes on from where it is, more finely or less: no jump.
        m_dragStart = UIA::Point{x, y};
        m_dragStartValue = m_value.toDouble();
        m_fine = shift;
    }
    // The value is computed from the start of the drag, not from the last step, so rounding does
    // not add up. Upwards raises it: from 0.5 with sensitivity 0.01, 20 pixels up (dy = -20) give
    // 0.7.
    const double s = double(m_dragSensitivity) * (m_fine ? double(m_fineFactor) : 1.0);
    const double dy = double(y - m_dragStart.y);
    double v = m_dragStartValue - dy * s;
    if (m_dragMode == DragLogarithmic) {
        const double lo = m_minimum.toDouble(), hi = m_maximum.toDouble();
        // Decades need positive numbers: the lower end is the smallest
        // positive bound, a start at or below 0 starts there.
        const double floor = lo > 0.0 ? lo : hi;
        if (floor > 0.0 && hi > 0.0) {
            const double start = m_dragStartValue > 0.0 ? m_dragStartValue : floor;
            // Here the sensitivity counts decades per pixel: from 100 with 0.01, 50 pixels up give
            // 10^2.5, about 316. Clamping the exponent keeps the result within the positive
            // bounds.
            v = std::pow(10.0, std::clamp(std::log10(start) - dy * s, std::log10(floor), std::log10(hi)));
        } else {
            // No positive range to move in, so the value stays where the drag began.
            v = m_dragStartValue;
        }
    }
    EditValue next;
    next.setDouble(v);
    // Not final: the release in onMouse tells the value once more with final set.
    setValue(next, true, kSourceDrag, input, false);
}

bool ValueEditControl::onMouse(int32_t type, void* event)
{
    if (type == UIA::EventMouseDrag || type == UIA::EventMouseMove) {
        if (!event) return false;
        const auto* move = static_cast<const UIA::MouseMoveEvent*>(event);
        if (m_state == Dragging && hasMouseCapture()) {
            dragTo(move->x, move->y, move->modifiers, event);
            return true;
        }
        if (m_state == Selecting) {
            const int32_t hit = caretAt(UIA::Point{move->x, move->y});
            // The first move fixes the anchor at the pressed place; this has to happen before the
            // caret is overwritten.
            if (m_anchor < 0) m_anchor = m_caret;
            m_selectionEnd = hit;
            m_caret = hit;
            invalidate();
            return true;
        }
        return false;
    }
    if (type != UIA::EventMouse || !event) return false;
    const auto& mouse = *static_cast<const UIA::MouseEvent*>(event);
    const UIA::Point point{mouse.x, mouse.y};
    const bool left = mouse.button == UIA::MouseLeft;
    const bool press = mouse.action == UIA::MouseDown;
    const bool doubleClick = mouse.action == UIA::MouseDoubleClick;
    switch (m_state) {
    case Idle:
        // With a drag mode a press belongs to the drag, so typing needs a double click. Without
        // one, an editable control goes from the press straight into selecting, and typing begins
        // at the release.
        if (m_dragMode != DragNone) {
            if (left && doubleClick && m_editable) {
                selectAll();
                beginTyping(kSourceMouse, event);
                return true;
            }
            if (press) {
                m_state = Dragging;
                captureMouse();
                m_dragStart = point;
                m_dragStartValue = m_value.toDouble();
                m_fine = false;
                beginTouch(kSourceMouse, event);
                return true;
            }
            return false;
        }
        if (m_editable) {
            if (!press) return false;
            startSelection(point);
            return true;
        }
        if (left && doubleClick && m_value.toDouble() != 0.0) {
            const double lo = m_minimum.toDouble(), hi = m_maximum.toDouble();
            // The double click resets to 0 only where 0 lies inside the range. The 7-bit and
            // channel kinds are left out, and an integer needs a maximum of at least 1.
            const bool bipolar = isFloatKind(m_valueType) ? lo < 0.0 && 0.0 < hi
                                                          : m_valueType == EditValue::TypeInt && lo < 0.0 && hi >= 1.0;
            if (bipolar) {
                EditValue zero;
                zero.setInt(0);
                setValue(zero, true, kSourceMouse, event, true);
                return true;
            }
        }
        return false;
    case Dragging:
        if (mouse.action == UIA::MouseUp) {
            // Closes the run of non-final changes, even when the pointer has not moved since the
            // press, and comes before the end of the touch.
            tell(kSourceMouse, event, true);
            releaseMouseCapture();
            m_state = Idle;
            endTouch(kSourceMouse, event);
            return true;
        }
        return true;
    case Typing:
        if (left && doubleClick) {
            selectAll();
            return true;
        }
        if (left && press) {
            startSelection(point);
            return true;
        }
        return false;
    case Selecting:
        if (doubleClick) {
            releaseMouseCapture();
            selectAll();
            // Depth 0 means the selection began from Idle, so typing has yet to start. When it
            // began from Typing, a second beginTyping would save the half-typed text as the one to
            // restore and open another touch.
            if (touchDepth() == 0) beginTyping(kSourceMouse, event);
            m_state = Typing;
            return true;
        }
        if (mouse.action == UIA::MouseUp) {
            m_selectionEnd = caretAt(point);
            // As in the move case, the anchor is taken from the caret before the caret moves to
            // the release point.
            if (m_anchor < 0) m_anchor = m_caret;
            m_caret = m_selectionEnd;
            releaseMouseCapture();
            if (touchDepth() == 0) beginTyping(kSourceMouse, event);
            m_state = Typing;
            invalidate();
            return true;
        }
        return true;
    default: return false;
    }
}

bool ValueEditControl::onTypingKey(const UIA::KeyEvent& key, const void* input)
{
    const uint32_t code = key.keyCode & UIA::KeyCodeKeyMask;
    const bool ctrl = (key.keyCode & UIA::ModifierCtrl) != 0;
    const bool shift = (key.keyCode & UIA::ModifierShift) != 0;
    const GP::String& text = m_panel.text();
    const int32_t length = int32_t(text.size());
    m_caret = std::clamp(m_caret, 0, length);
    // The shortcuts wait until a mouse selection is finished. They count as handled even when
    // there is nothing to copy or paste, so the key goes no further.
    if (ctrl && m_state == Typing) {
        if (code == 'C' || code == 'X') {
            if (hasSelection()) {
                const auto [start, end] = selection();
                UIA::setClipboard(UIA::TextClipBoardFormat(text.substr(size_t(start), size_t(end - start))));
                if (code == 'X') replaceSelection(GP::String());
            }
            return true;
        }
        if (code == 'V') {
            UIA::TextClipBoardFormat format;
            if (UIA::getClipboard(format)) {
                GP::String pasted = format.text();
                // The field has one line, so a paste stops at the first control character: "12", a
                // line break and "34" paste as "12".
                const auto cut = std::find_if(pasted.begin(), pasted.end(), [](char16_t c) { return c < 32; });
                pasted.erase(cut, pasted.end());
                replaceSelection(pasted);
            }
            return true;
        }
    }
    switch (code) {
    // Esc puts the saved text back; Tab and Enter commit. All three count as handled, so Tab ends
    // the edit here.
    case KeyEsc: endTyping(kSourceKey, input, false); return true;
    case KeyTab:
    case KeyEnter: endTyping(kSourceKey, input, true); return true;
    case KeyBackspace:
    case KeyDelete: {
        if (hasSelection()) {
            replaceSelection(GP::String());
            return true;
        }
        // Backspace removes the character before the caret and Delete the one after it. At the
        // matching end of the text nothing is removed, yet the key is used up.
        const int32_t from = code == KeyBackspace ? m_caret - 1 : m_caret;
        if (from < 0 || from >= length) return true;
        GP::String changed = text;
        changed.erase(size_t(from), 1);
        m_panel.setText(changed);
        m_caret = from;
        invalidate();
        return true;
    }
    case KeyHome:
    case KeyEnd:
    case KeyLeft:
    case KeyRight: {
        const bool towardsStart = code == KeyHome || code == KeyLeft;
        const bool atBoundary = towardsStart ? m_caret == 0 : m_caret == length;
        // The caret cannot move further. With Shift the selection stays, without Shift it is
        // dropped. With no selection, End is reported as not handled and the other three as
        // handled.
        if (atBoundary) {
            if (shift) return true;
            if (!hasSelection()) return !(code == KeyEnd);
            clearSelection();
            invalidate();
            return true;
        }
        // The first shifted move anchors at the old place, so this must come before the caret
        // changes; later shifted moves keep that anchor.
        if (shift && m_anchor < 0) m_anchor = m_caret;
        if (code == KeyHome) m_caret = 0;
        else if (code == KeyEnd) m_caret = length;
        else m_caret += code == KeyLeft ? -1 : 1;
        if (shift) m_selectionEnd = m_caret;
        else clearSelection();
        m_caretVisible = true;
        invalidate();
        return true;
    }
    default: return false;
    }
}

bool ValueEditControl::onValueKey(const UIA::KeyEvent& key, const void* input)
{
    if (!m_keyboardStep || !hasFocus()) return false;
    double stepSize = 1.0, page = 10.0;
    // Float steps scale with the drag sensitivity: 0.01 gives 0.05 for an arrow and 0.5 for a
    // page. A 7-bit page is 12, one octave in the note names. The remaining kinds use 1 and 10.
    if (m_valueType == EditValue::TypeFloat) {
        stepSize = double(m_dragSensitivity) * 5.0;
        page = 50.0 * double(m_dragSensitivity);
    } else if (m_valueType == EditValue::Type7Bit) {
        page = 12.0;
    }
    const double current = m_value.toDouble();
    double next = current;
    switch (key.keyCode & UIA::KeyCodeKeyMask) {
    // Home goes to the maximum and End to the minimum, in line with Up and Page Up raising the
    // value.
    case KeyHome: next = m_maximum.toDouble(); break;
    case KeyEnd: next = m_minimum.toDouble(); break;
    case KeyPageUp: next += page; break;
    case KeyPageDown: next -= page; break;
    case KeyUp: next += stepSize; break;
    case KeyDown: next -= stepSize; break;
    default: return false;
    }
    // The bounds are put in order first because std::clamp is undefined when its lower limit is
    // above the upper one.
    next = std::clamp(next, std::min(m_minimum.toDouble(), m_maximum.toDouble()),
                      std::max(m_minimum.toDouble(), m_maximum.toDouble()));
    // At the end of the range the key is used up but no listener is told, as nothing has changed.
    if (next == current) return true;
    EditValue v;
    v.setDouble(next);
    setValue(v, true, kSourceKey, input, true);
    return true;
}

bool ValueEditControl::onChar(const char16_t* typed)
{
    GP::String input;
    // Takes the text up to its end or the first control character, so the characters of keys such
    // as Enter or Backspace, already dealt with as key presses, are not inserted.
    for (const char16_t* c = typed; *c && *c >= 32; ++c) input.push_back(*c);
    if (!input.empty()) replaceSelection(input);
    return true;
}

void ValueEditControl::keyboardControlLost()
{
    // Losing the keyboard commits, like Tab. When endTyping itself gives the keyboard back, the
    // state is already Idle and nothing happens here.
    if (m_state == Typing) endTyping(0, nullptr, true);
}

bool ValueEditControl::handleEvent(int32_t type, void* event)
{
    // The base sees the event first, and its answer is kept wherever this control does not handle
    // the event itself.
    const bool handled = Control::handleEvent(type, event);
    switch (type) {
    case EventCaptureEnded:
        releaseMouseCapture();
        // A drag cut short is cancelled, not ended: the value stays at the last step and no final
        // change is told.
        if (m_state == Dragging) {
            m_state = Idle;
            cancelTouch(EventCaptureEnded, nullptr);
        }
        return true;
    case EventFocusMoved:
        if (!hasFocus() && m_state == Typing) endTyping(0, nullptr, true);
        return handled;
    case UIA::EventTimer:
        // Flips in any busy state, but paint draws a caret only while typing or selecting.
        if (m_state != Idle) {
            m_caretVisible = !m_caretVisible;
            invalidate();
        }
        return true;
    case UIA::EventMouse:
    case UIA::EventMouseDrag:
    case UIA::EventMouseMove: return onMouse(type, event) || handled;
    case UIA::EventKeyDown: {
        if (!event) return handled;
        const auto& key = *static_cast<const UIA::KeyEvent*>(event);
        if (m_state == Typing || m_state == Selecting) return onTypingKey(key, event) || handled;
        return onValueKey(key, event) || handled;
    }
    case UIA::EventChar:
        if (m_state != Typing || !event) return handled;
        return onChar(static_cast<const char16_t*>(event));
    default: return handled;
    }
}

// ---- records -------------------------------------------------------------------------------------

bool ValueEditControl::read(GP::Stream& stream)
{
    if (!Control::read(stream)) return false;
    const uint32_t version = uint32_t(stream.readInt32());
    if (!streamGood(stream)) return false;
    if (version > kPartVersion)
        GP::reportFatalError("ValueEditControl_TKL", __LINE__, "Invalid ValueEdit control resource version!");
    // Version 0 is refused quietly, while a version that is too new is fatal. Version 1 holds
    // nothing after the panel, so it leaves the other options as they were and the kind as float.
    if (version == 0) return false;
    m_fontOverride = false;
    m_valueType = EditValue::TypeFloat;
    // What was resolved for the old panel is released before the record overwrites it.
    if (form()) releaseTextPanel(m_panel);
    if (!m_panel.read(stream)) return false;
    if (version == 1) return true;
    // The size of a bound depends on its kind, 8 bytes for a double and 4 for the others, so the
    // kind has to be read first.
    const auto readBound = [&](uint32_t kind, EditValue& bound) {
        if (kind == EditValue::TypeDouble) bound.setDouble(stream.readDouble());
        else if (isIntegerKind(kind)) bound.set(kind, uint32_t(stream.readInt32()));
        else bound.setFloat(stream.readFloat());
    };
    EditValue lo, hi;
    // Versions 2 and 3 store both bounds as floats ahead of everything else; version 3 adds the
    // kind at the very end.
    if (version <= 3) {
        lo.setFloat(stream.readFloat());
        hi.setFloat(stream.readFloat());
        m_format = stream.readNarrowString();
        m_editable = readFlag(stream);
        m_emptyWhenZero = readFlag(stream);
        m_dragMode = uint32_t(stream.readInt32());
        m_dragSensitivity = stream.readFloat();
        m_keyboardStep = readFlag(stream);
        if (version == 3) m_valueType = uint32_t(stream.readInt32());
    } else {
        m_editable = readFlag(stream);
        m_emptyWhenZero = readFlag(stream);
        m_dragMode = uint32_t(stream.readInt32());
        m_dragSensitivity = stream.readFloat();
        m_keyboardStep = readFlag(stream);
        m_valueType = uint32_t(stream.readInt32());
        readBound(m_valueType, lo);
        readBound(m_valueType, hi);
        m_format = stream.readNarrowString();
        if (version == 5) m_disabledFrame = readFlag(stream);
    }
    // Checked before the bounds and the value are replaced; the options read so far are already
    // stored when this fails.
    if (!streamGood(stream) || m_valueType > EditValue::TypeDouble) return false;
    m_minimum = lo;
    m_maximum = hi;
    // The record holds no value, so the control starts from 0 in the kind just read.
    m_value = ofKind(0.0);
    return true;
}

bool ValueEditControl::write(GP::Stream& stream) const
{
    if (!Control::write(stream)) return false;
    const uint32_t version = partVersionFor(getResourceWritingVersion());
    bool good = stream.writeInt32(int32_t(version)) == 4;
    // The write stands left of && so that it still runs after an earlier failure; the other way
    // round, the remaining fields would be skipped.
    good = m_panel.write(stream) && good;
    const auto writeBound = [&](const EditValue& bound) {
        // Layout 3 knows only float bounds, so a large integer can lose its last digits: 16777217
        // is written as 16777216.
        if (version == 3) return stream.writeFloat(float(bound.toDouble())) == 4;
        if (m_valueType == EditValue::TypeDouble) return stream.writeDouble(bound.toDouble()) == 8;
        if (isIntegerKind(m_valueType)) return stream.writeInt32(bound.toInt()) == 4;
        return stream.writeFloat(float(bound.toDouble())) == 4;
    };
    if (version == 3) {
        good = writeBound(m_minimum) && good;
        good = writeBound(m_maximum) && good;
        // A narrow string takes a 4-byte length and then its characters, which is the count
        // compared here.
        good = stream.writeNarrowString(m_format) == 4 + m_format.size() && good;
    }
    good = stream.writeInt8(int8_t(m_editable ? 1 : 0)) == 1 && good;
    good = stream.writeInt8(int8_t(m_emptyWhenZero ? 1 : 0)) == 1 && good;
    good = stream.writeInt32(int32_t(m_dragMode)) == 4 && good;
    good = stream.writeFloat(m_dragSensitivity) == 4 && good;
    good = stream.writeInt8(int8_t(m_keyboardStep ? 1 : 0)) == 1 && good;
    good = stream.writeInt32(int32_t(m_valueType)) == 4 && good;
    // The newer layout puts the bounds after the kind, the order read depends on, followed by the
    // format and the disabled-frame flag.
    if (version != 3) {
        good = writeBound(m_minimum) && good;
        good = writeBound(m_maximum) && good;
        good = stream.writeNarrowString(m_format) == 4 + m_format.size() && good;
        good = stream.writeInt8(int8_t(m_disabledFrame ? 1 : 0)) == 1 && good;
    }
    return good && streamGood(stream);
}

} // namespace Hcy::TKL
