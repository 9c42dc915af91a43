#pragma once
// basE91: binary data as text of 91 printable ASCII characters (the
// published encoding and its standard alphabet), about 23 % longer than the
// bytes. Xiph comments carry the per-track metadata block in this form, and
// the main window's older layout texts use it too (decodeBase91).
//
// Both directions run between two storages: the input is read until the
// storage reports its end, the output is written at its position. Afterwards
// both storages are rewound to position 0 and the codec's bit buffer is
// empty again, so one codec serves any number of calls. One thread at a
// time per codec.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "libs/gp/String.h"

namespace Hcy::GP {
class IStorage;
}

class Base91Codec {
public:
    // The basE91 characters of every input byte, then one zero byte (so that
    // the output reads as a C string). The number of characters, the zero
    // byte not counted.
    uint32_t encode(Hcy::GP::IStorage& in, Hcy::GP::IStorage& out);
    // The bytes of the characters read; bytes outside the alphabet (line
    // breaks, blanks, the terminating zero) are skipped. The number of
    // bytes written.
    uint32_t decode(Hcy::GP::IStorage& in, Hcy::GP::IStorage& out);

    // The same decode over characters in memory: `count` units, each read
    // by its low byte (as a byte-wise reader of the text would see an ASCII
    // character), into `out`, which must have room for count + 1 bytes (the
    // decode writes at most count, and one scratch byte after them). The
    // number of bytes written. For the comment values of tag libraries,
    // which come as wide strings: no narrow copy, no storage in between.
    static size_t decodeCharacters(const char* characters, size_t count, uint8_t* out);
    static size_t decodeCharacters(const wchar_t* characters, size_t count, uint8_t* out);

private:
    void reset();

    uint32_t m_queue = 0; // bits not yet written
    int32_t m_bits = 0;   // how many
    int32_t m_value = -1; // decoding: the first character of a pair, -1 for none
};

// The stream form: decodes what `in` holds into `out` (characters outside
// the alphabet skipped), then both are rewound to their start. The number
// of bytes written.
uint32_t decodeBase91(Hcy::GP::IStorage& in, Hcy::GP::IStorage& out);

// The text form, for basE91 kept in a wide text (the older layout settings):
// each unit read by its low byte, as the bytes of the text were written.
std::vector<uint8_t> decodeBase91(const Hcy::GP::String& text);
