#include "Base/DeviceIO/GenericMidiElementNames.h"

#include "Base/DeviceIO/MidiNoteNames.h"

#include <cstdio>

namespace {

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
        return note.empty() ? Hcy::GP::String() : widen(prefix) + u"Note." + note;
    }
    case MidiElementKind::PitchBend: return widen(prefix) + u"PitchBend";
    }
    return {};
}
