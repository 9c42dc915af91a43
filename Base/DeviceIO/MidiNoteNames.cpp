/*
 * Converts MIDI note numbers to names and back through one table of twelve pitch classes. Every
 * name that midiNoteName writes is read back by midiNoteFromName as the same number.
 */
#include "Base/DeviceIO/MidiNoteNames.h"

#include <cstdio>

const std::array<Hcy::GP::String, 12>& midiNoteNames()
{
    static const std::array<Hcy::GP::String, 12> names = {
        u"C", u"C#", u"D", u"D#", u"E", u"F", u"F#", u"G", u"G#", u"A", u"A#", u"B",
    };
    return names;
}

Hcy::GP::String midiNoteName(int32_t note)
{
    if (note < 0 || note > 127)
        return {};
    char octave[8];
    std::snprintf(octave, sizeof octave, "%d", note / 12 - 1);
    Hcy::GP::String text = midiNoteNames()[note % 12];
    for (const char* p = octave; *p; ++p)
        text.push_back(char16_t(*p));
    return text;
}

int32_t midiNoteFromName(const Hcy::GP::String& text)
{
    const auto& names = midiNoteNames();
    int32_t best = -1;
    size_t bestLength = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        const auto& name = names[i];
        // "C#4" begins with both "C" and "C#"; only a longer match replaces the earlier one, so
        // the sharp wins.
        if (name.size() > bestLength && text.compare(0, name.size(), name) == 0) {
            best = int32_t(i);
            bestLength = name.size();
        }
    }
    if (best < 0)
        return -1;

    // The octave: an optional minus sign and at least one digit, nothing after.
    size_t pos = bestLength;
    bool negative = false;
    if (pos < text.size() && text[pos] == u'-') {
        negative = true;
        ++pos;
    }
    if (pos >= text.size())
        return -1;
    int32_t octave = 0;
    for (; pos < text.size(); ++pos) {
        const char16_t c = text[pos];
        // The limit on the octave is tested before the next digit is added, so a long row of
        // digits cannot overflow the integer.
        if (c < u'0' || c > u'9' || octave > 100)
            return -1;
        octave = octave * 10 + (c - u'0');
    }
    if (negative)
        octave = -octave;
    // "A4" gives 9 + 48 + 12 = 69, while "G#9" gives 128 and is refused.
    const int32_t note = best + 12 * octave + 12;
    return (note < 0 || note > 127) ? -1 : note;
}
