/*
 * Builds the text names of MIDI elements and parses such names back into message codes. Parsing
 * checks the fixed "ChNN." prefix first, then the kind word, then the number or note, and gives -1
 * at the first mismatch. The pair parser splits at a plus sign and runs the single-name parser on
 * each part. No state is kept between calls.
 */
#include "Base/DeviceIO/GenericMidiElementNames.h"

#include "Base/DeviceIO/MidiNoteNames.h"

#include <cstdio>

namespace {

// Copies one char to one UTF-16 unit, which is right for ASCII only.
Hcy::GP::String widen(const char* text)
{
    Hcy::GP::String out;
    for (const char* p = text; *p; ++p) out.push_back(char16_t(*p));
    return out;
}

} // namespace

Hcy::GP::String genericMidiElementName(int32_t channel, MidiElementKind kind, int32_t number)
{
    if (channel < 0 || channel > 15) return {};
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "Ch%02d.", channel + 1);
    switch (kind) {
    case MidiElementKind::ControlChange: {
        if (number < 0 || number > 127) return {};
        char cc[12];
        std::snprintf(cc, sizeof cc, "CC.%03d", number);
        return widen(prefix) + widen(cc);
    }
    case MidiElementKind::Note: {
        const Hcy::GP::String note = midiNoteName(number);
        // The number is not range-checked here: an empty note name makes the whole result empty,
        // so no bare "Ch01.Note." comes out.
        return note.empty() ? Hcy::GP::String() : widen(prefix) + u"Note." + note;
    }
    case MidiElementKind::PitchBend: return widen(prefix) + u"PitchBend";
    }
    return {};
}

namespace {

// Longer than any name of the form ("Ch16.Note.C#-1" is 14 units).
constexpr size_t kLongestName = 24;

bool digit(char16_t c) { return c >= u'0' && c <= u'9'; }

} // namespace

int32_t genericMidiCodeFromName(const Hcy::GP::String& name)
{
    // "ChNN." then the kind word.
    if (name.size() <= 5 || name.size() > kLongestName || name[0] != u'C' || name[1] != u'h' || !digit(name[2]) ||
        !digit(name[3]) || name[4] != u'.')
        return -1;
    const int32_t channel = (name[2] - u'0') * 10 + (name[3] - u'0') - 1;
    // "Ch00" gives -1 and "Ch17" gives 16, so both end here.
    if (channel < 0 || channel > 15) return -1;
    const size_t dot = name.find(u'.', 5);
    const Hcy::GP::String kind = name.substr(5, dot == Hcy::GP::String::npos ? Hcy::GP::String::npos : dot - 5);
    const Hcy::GP::String rest = dot == Hcy::GP::String::npos ? Hcy::GP::String() : name.substr(dot + 1);
    int32_t status = 0, number = 0;
    if (kind == u"CC") {
        if (dot == Hcy::GP::String::npos || rest.size() != 3 || !digit(rest[0]) || !digit(rest[1]) || !digit(rest[2]))
            return -1;
        number = (rest[0] - u'0') * 100 + (rest[1] - u'0') * 10 + (rest[2] - u'0');
        if (number > 127) return -1;
        status = 0xB0;
    } else if (kind == u"Note") {
        if (dot == Hcy::GP::String::npos) return -1;
        number = midiNoteFromName(rest);
        // One name per note: "G09" or "C#-01" would name G9 and C#-1 again.
        if (number < 0 || midiNoteName(number) != rest) return -1;
        status = 0x90;
    } else if (kind == u"PitchBend") {
        // A second dot, even with nothing after it, is refused.
        if (dot != Hcy::GP::String::npos) return -1;
        status = 0xE0;
    } else {
        return -1;
    }
    // The shift binds tighter than the bitwise or: Ch01.CC.007 gives 0xB0 << 8 | 7 = 0xB007.
    return number | (status | channel) << 8;
}

bool genericMidiPairFromName(const Hcy::GP::String& name, int32_t& code, int32_t& second)
{
    code = second = -1;
    const size_t plus = name.find(u'+');
    const int32_t first = genericMidiCodeFromName(plus == Hcy::GP::String::npos ? Hcy::GP::String(name) : Hcy::GP::String(name.substr(0, plus)));
    if (first < 0) return false;
    int32_t other = -1;
    if (plus != Hcy::GP::String::npos) {
        // Split at the first plus only, so a third part stays in this text and makes it fail, as
        // does an empty text after a trailing plus.
        other = genericMidiCodeFromName(name.substr(plus + 1));
        if (other < 0) return false;
    }
    // Written only once both parts have parsed, so a failure never leaves half a pair.
    code = first;
    second = other;
    return true;
}
