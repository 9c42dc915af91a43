#pragma once
// Writes iPod database records for the tests: every record is its tag, its
// header length, its total length (the child count for "mhlt" and "mhlp"),
// the header fields and then its children, all little-endian.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ITunesDbWriter {

using Bytes = std::string;

inline Bytes le32(int64_t value)
{
    const auto v = uint32_t(value);
    return Bytes{char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char((v >> 24) & 0xff)};
}

inline Bytes words(std::initializer_list<int64_t> values)
{
    Bytes out;
    for (int64_t v : values) out += le32(v);
    return out;
}

// A record whose third word is its total length.
inline Bytes record(std::string_view tag, const Bytes& headerFields, const Bytes& body = {})
{
    const size_t header = 12 + headerFields.size();
    return Bytes(tag) + le32(int64_t(header)) + le32(int64_t(header + body.size())) + headerFields + body;
}

// A string record: type at +12, byte length at +28, UTF-16LE from +40.
inline Bytes mhod(int32_t type, std::u16string_view text)
{
    Bytes units;
    for (char16_t c : text) units += {char(c & 0xff), char(c >> 8)};
    return record("mhod", words({type, 0, 0}), words({0, int64_t(units.size()), 0, 0}) + units);
}
inline Bytes mhod(int32_t type, std::string_view ascii)
{
    return mhod(type, std::u16string(ascii.begin(), ascii.end()));
}

struct Track {
    int32_t id = 0;
    int32_t milliseconds = 0;
    int32_t trackNumber = 0;
    int32_t kbps = 0;
};

// Words at +12..+56, as the reader takes them.
inline Bytes mhit(const Track& t, const Bytes& strings = {})
{
    return record("mhit", words({0, t.id, 0, 0, 0, 0, 0, t.milliseconds, t.trackNumber, 0, 0, t.kbps}), strings);
}

inline Bytes mhip(int32_t trackId) { return record("mhip", words({0, 0, 0, trackId})); }

inline Bytes mhyp(const Bytes& children) { return record("mhyp", words({0, 0, 0, 0}), children); }

// A list record: its third word counts the items that follow it.
inline Bytes countRecord(std::string_view tag, int32_t count)
{
    return Bytes(tag) + le32(24) + le32(count) + words({0, 0, 0});
}

inline Bytes trackSection(int32_t count, const Bytes& items)
{
    return record("mhsd", words({1}), countRecord("mhlt", count) + items);
}
inline Bytes playlistSection(int32_t count, const Bytes& items)
{
    return record("mhsd", words({2}), countRecord("mhlp", count) + items);
}

inline Bytes database(const Bytes& sections) { return record("mhbd", words({1, 0, 0}), sections); }

} // namespace ITunesDbWriter
