/*
 * Checks the conversion between MIDI note numbers and names both ways, where numbers and texts
 * without a counterpart give an empty name or -1.
 */
#include "Base/DeviceIO/MidiNoteNames.h"

#include <gtest/gtest.h>

using Hcy::GP::String;

TEST(MidiNoteNames, WritesNamesWithOctaves)
{
    // Octaves of twelve notes count from -1: 61 is 5 * 12 + 1, hence C#4.
    const struct { int32_t note; const char16_t* name; } cases[] = {
        {0, u"C-1"}, {11, u"B-1"}, {12, u"C0"}, {60, u"C4"}, {61, u"C#4"}, {127, u"G9"},
        {128, u""}, {-1, u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(midiNoteName(c.note), String(c.name)) << c.note;
}

TEST(MidiNoteNames, EveryNoteRoundTrips)
{
    for (int32_t n = 0; n < 128; ++n)
        EXPECT_EQ(midiNoteFromName(midiNoteName(n)), n) << n;
}

TEST(MidiNoteNames, ReadsTheLongestMatchingEntry)
{
    // G#9 would be 10 * 12 + 8 = 128, one past the range, which makes G9 the last valid name.
    const struct { const char16_t* text; int32_t note; } cases[] = {
        {u"C#4", 61}, {u"C4", 60}, {u"C-1", 0}, {u"C#3", 49}, {u"G9", 127},
        {u"H4", -1},   // no such pitch class
        {u"", -1},
        {u"C", -1},    // no octave
        {u"C99", -1},  // beyond note 127
        {u"C-3", -1},  // below note 0
        {u"G#9", -1},  // 128
        {u"C4x", -1},  // trailing text
        {u"C-", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(midiNoteFromName(String(c.text)), c.note) << std::string(String(c.text).begin(), String(c.text).end());
}
