#include "Base/Utils/Base91Codec.h"

#include <array>
#include <string>

#include "libs/gp/Storage.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!#$%&()*+,./:;<=>?@[]^_`{|}~\"";
static_assert(sizeof kAlphabet == 92);

constexpr uint8_t kNotInAlphabet = 91;

constexpr std::array<uint8_t, 256> decodingTable()
{
    std::array<uint8_t, 256> table{};
    for (auto& v : table) v = kNotInAlphabet;
    for (uint8_t i = 0; i < 91; ++i) table[uint8_t(kAlphabet[i])] = i;
    return table;
}
constexpr std::array<uint8_t, 256> kDecoding = decodingTable();

// Buffered byte output: one storage write per block instead of per byte.
class Output {
public:
    explicit Output(Hcy::GP::IStorage& storage) : m_storage(storage) {}
    ~Output() { flush(); }
    void put(uint8_t byte)
    {
        m_buffer[m_used++] = byte;
        ++m_count;
        if (m_used == sizeof m_buffer) flush();
    }
    void flush()
    {
        if (m_used) m_storage.write(m_buffer, m_used);
        m_used = 0;
    }
    uint32_t count() const { return m_count; }

private:
    Hcy::GP::IStorage& m_storage;
    uint8_t m_buffer[4096];
    uint32_t m_used = 0;
    uint32_t m_count = 0;
};

// Reads the storage in blocks until it reports its end (a short read).
template <class Each>
void forEachByte(Hcy::GP::IStorage& in, Each each)
{
    uint8_t buffer[4096];
    for (;;) {
        const uint32_t got = in.read(buffer, sizeof buffer);
        for (uint32_t i = 0; i < got; ++i) each(buffer[i]);
        if (got < sizeof buffer) break;
    }
}

// The decode over units in memory. The characters are taken in pairs; each
// pair gives 13 or 14 bits and so one or two bytes: both are written and
// the output moves by the count, which spares a branch on the data (a
// branch the processor mispredicts often; hence also the scratch byte the
// caller makes room for).
template <class Unit>
size_t decodeUnits(const Unit* in, size_t count, uint8_t* out)
{
    size_t i = 0;
    // The value of the next character of the alphabet; kNotInAlphabet at
    // the end.
    auto next = [&]() -> uint32_t {
        while (i < count) {
            const uint8_t d = kDecoding[uint8_t(in[i++])];
            if (d != kNotInAlphabet) return d;
        }
        return kNotInAlphabet;
    };
    uint8_t* o = out;
    uint32_t queue = 0;
    uint32_t bits = 0;
    for (;;) {
        // Nearly every pair is two characters of the alphabet side by side:
        // they are taken at once; a pair with a character outside the
        // alphabet between or at the end goes the way of next().
        uint32_t first = i + 1 < count ? kDecoding[uint8_t(in[i])] : kNotInAlphabet;
        uint32_t second = first != kNotInAlphabet ? kDecoding[uint8_t(in[i + 1])] : kNotInAlphabet;
        if (second != kNotInAlphabet) {
            i += 2;
        } else {
            first = next();
            if (first == kNotInAlphabet) break;
            second = next();
            if (second == kNotInAlphabet) {
                // A last single character: its bits as one byte.
                *o++ = uint8_t(queue | (first << bits));
                break;
            }
        }
        const uint32_t value = first + second * 91;
        queue |= value << bits;
        bits += (value & 8191) > 88 ? 13 : 14;
        o[0] = uint8_t(queue);
        o[1] = uint8_t(queue >> 8);
        // bits is 13..21 here: 16 or more leaves two whole bytes.
        const uint32_t whole = 1 + (bits >> 4);
        o += whole;
        queue >>= 8 * whole;
        bits -= 8 * whole;
    }
    return size_t(o - out);
}

} // namespace

size_t Base91Codec::decodeCharacters(const char* characters, size_t count, uint8_t* out)
{
    return decodeUnits(characters, count, out);
}

size_t Base91Codec::decodeCharacters(const wchar_t* characters, size_t count, uint8_t* out)
{
    return decodeUnits(characters, count, out);
}

void Base91Codec::reset()
{
    m_queue = 0;
    m_bits = 0;
    m_value = -1;
}

uint32_t Base91Codec::encode(Hcy::GP::IStorage& in, Hcy::GP::IStorage& out)
{
    uint32_t characters = 0;
    {
        Output o(out);
        forEachByte(in, [&](uint8_t byte) {
            m_queue |= uint32_t(byte) << m_bits;
            m_bits += 8;
            if (m_bits > 13) {
                // 13 bits when their value leaves room in the pair's range,
                // else 14.
                uint32_t v = m_queue & 8191;
                if (v > 88) {
                    m_queue >>= 13;
                    m_bits -= 13;
                } else {
                    v = m_queue & 16383;
                    m_queue >>= 14;
                    m_bits -= 14;
                }
                o.put(uint8_t(kAlphabet[v % 91]));
                o.put(uint8_t(kAlphabet[v / 91]));
            }
        });
        if (m_bits) {
            o.put(uint8_t(kAlphabet[m_queue % 91]));
            if (m_bits > 7 || m_queue > 90) o.put(uint8_t(kAlphabet[m_queue / 91]));
        }
        characters = o.count();
        o.put(0);
    }
    reset();
    in.seek(0, Hcy::GP::SeekFromStart);
    out.seek(0, Hcy::GP::SeekFromStart);
    return characters;
}

uint32_t Base91Codec::decode(Hcy::GP::IStorage& in, Hcy::GP::IStorage& out)
{
    // The state and the output position in locals: a byte stored into a
    // buffer may alias any member, so members would be reloaded and stored
    // for every byte.
    uint32_t queue = m_queue;
    int32_t bits = m_bits;
    int32_t value = m_value;
    uint32_t bytes = 0;
    uint8_t buffer[4096];
    uint32_t used = 0;
    forEachByte(in, [&](uint8_t character) {
        const uint8_t d = kDecoding[character];
        if (d == kNotInAlphabet) return;
        if (value < 0) {
            value = d;
            return;
        }
        value += d * 91;
        queue |= uint32_t(value) << bits;
        bits += (value & 8191) > 88 ? 13 : 14;
        // At most two bytes per pair: room for them is made first.
        if (used > sizeof buffer - 2) {
            out.write(buffer, used);
            bytes += used;
            used = 0;
        }
        do {
            buffer[used++] = uint8_t(queue);
            queue >>= 8;
            bits -= 8;
        } while (bits > 7);
        value = -1;
    });
    if (value >= 0) {
        if (used == sizeof buffer) {
            out.write(buffer, used);
            bytes += used;
            used = 0;
        }
        buffer[used++] = uint8_t(queue | (uint32_t(value) << bits));
    }
    if (used) out.write(buffer, used);
    bytes += used;
    reset();
    in.seek(0, Hcy::GP::SeekFromStart);
    out.seek(0, Hcy::GP::SeekFromStart);
    return bytes;
}

uint32_t decodeBase91(Hcy::GP::IStorage& in, Hcy::GP::IStorage& out)
{
    Base91Codec codec;
    return codec.decode(in, out);
}

std::vector<uint8_t> decodeBase91(const Hcy::GP::String& text)
{
    std::string bytes(text.size(), '\0');
    for (size_t i = 0; i < text.size(); ++i) bytes[i] = char(uint8_t(text[i]));
    std::vector<uint8_t> out(bytes.size() + 1);
    out.resize(Base91Codec::decodeCharacters(bytes.data(), bytes.size(), out.data()));
    return out;
}
