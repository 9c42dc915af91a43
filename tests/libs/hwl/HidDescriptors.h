#pragma once
// Report descriptors written item by item, as controllers declare them: the
// fixtures of the descriptor parser's tests and of the hidraw device tests.

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace HidDescriptors {

using Bytes = std::vector<uint8_t>;

// One short item: type 0 main, 1 global, 2 local; data of 0, 1, 2 or 4 bytes.
inline void item(Bytes& out, uint8_t type, uint8_t tag, uint32_t data, int size)
{
    const uint8_t code = size == 0 ? 0 : size == 1 ? 1 : size == 2 ? 2 : 3;
    out.push_back(uint8_t(tag << 4 | type << 2 | code));
    for (int i = 0; i < size; ++i) out.push_back(uint8_t(data >> (8 * i)));
}
inline void usagePage(Bytes& b, uint32_t page) { item(b, 1, 0, page, page > 0xFF ? 2 : 1); }
inline void usage(Bytes& b, uint32_t u) { item(b, 2, 0, u, u > 0xFF ? 2 : 1); }
inline void collection(Bytes& b) { item(b, 0, 10, 1, 1); }
inline void endCollection(Bytes& b) { item(b, 0, 12, 0, 0); }
inline void reportSize(Bytes& b, uint32_t bits) { item(b, 1, 7, bits, 1); }
inline void reportCount(Bytes& b, uint32_t n) { item(b, 1, 9, n, n > 0xFF ? 2 : 1); }
inline void reportId(Bytes& b, uint32_t id) { item(b, 1, 8, id, 1); }
inline void input(Bytes& b) { item(b, 0, 8, 2, 1); }
inline void output(Bytes& b) { item(b, 0, 9, 2, 1); }
inline void feature(Bytes& b) { item(b, 0, 11, 2, 1); }
inline void logicalRange(Bytes& b, int32_t lo, int32_t hi)
{
    item(b, 1, 1, uint32_t(lo), 2);
    item(b, 1, 2, uint32_t(hi), 2);
}
// `bytes` bytes of a direction: Report Size 8 and a count.
inline void bytesOf(Bytes& b, uint32_t bytes, void (*main)(Bytes&))
{
    reportSize(b, 8);
    reportCount(b, bytes);
    main(b);
}

// A controller without report ids: 6 input bytes (buttons and faders), 2
// output bytes (LEDs).
inline Bytes unnumbered()
{
    Bytes b;
    usagePage(b, 0x01);
    usage(b, 0x05);
    collection(b);
    logicalRange(b, 0, 255);
    bytesOf(b, 6, input);
    bytesOf(b, 2, output);
    endCollection(b);
    return b;
}

// Report 1: 8 input bytes (buttons, two 16-bit faders, a 16-bit jog
// counter, pads); report 2: 3 input bytes (a second jog); report 1 of the
// output: 12 LED bytes.
inline Bytes numbered()
{
    Bytes b;
    usagePage(b, 0xFF00);
    usage(b, 0x01);
    collection(b);
    reportId(b, 1);
    reportSize(b, 1);
    reportCount(b, 16);
    input(b); // 16 buttons
    reportSize(b, 16);
    reportCount(b, 3);
    input(b); // two faders, one jog counter
    reportSize(b, 8);
    reportCount(b, 0);
    input(b); // nothing
    reportId(b, 2);
    bytesOf(b, 3, input);
    reportId(b, 1);
    bytesOf(b, 12, output);
    endCollection(b);
    return b;
}

} // namespace HidDescriptors
