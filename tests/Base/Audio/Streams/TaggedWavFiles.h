#pragma once
// WAV files as they turn up in a recordings folder: recordings of our writer
// killed before their close (the header states fewer frames than follow),
// and closed files another program tagged after their data without
// counting the tag in the RIFF size (ID3v1, APE, an appended chunk). The
// header repair must give the first the sizes of all their frames and leave
// the second exactly as they are.
//
// Built byte by byte: a 44-byte header and a tone, the right channel the
// left's negative (16-bit stereo at 44.1 kHz unless a case says otherwise).

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace TaggedWav {

struct File {
    const char* name;
    std::string bytes;
    bool foreign;            // tagged by another program: left alone
    uint32_t framesAfter;    // the frames stated after a repair (killed ones)
};

inline void put32(std::string& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b += char((v >> (8 * i)) & 0xFF);
}

inline void put16(std::string& b, uint32_t v)
{
    b += char(v & 0xFF);
    b += char((v >> 8) & 0xFF);
}

// The header of our writer stating `statedBytes` of data (the RIFF size
// `riffBytes` of data when given).
inline std::string header(uint32_t statedBytes, uint32_t channels = 2, uint32_t bits = 16, uint32_t rate = 44100,
                          uint32_t riffBytes = 0xFFFFFFFFu)
{
    std::string b = "RIFF";
    put32(b, (riffBytes == 0xFFFFFFFFu ? statedBytes : riffBytes) + 36);
    b += "WAVEfmt ";
    put32(b, 16);
    put16(b, 1);
    put16(b, channels);
    put32(b, rate);
    put32(b, rate * channels * bits / 8);
    put16(b, channels * bits / 8);
    put16(b, bits);
    b += "data";
    put32(b, statedBytes);
    return b;
}

// `frames` of a 440 Hz tone at half scale, starting at frame `from`.
inline std::string tone16(uint32_t frames, uint32_t from = 0)
{
    std::string b;
    for (uint32_t i = from; i < from + frames; ++i) {
        const int v = int(std::lround(0.5 * 32767.0 * std::sin(2.0 * M_PI * 440.0 * i / 44100.0)));
        put16(b, uint32_t(v));
        put16(b, uint32_t(-v));
    }
    return b;
}

// 8-bit mono (offset binary), the same tone.
inline std::string tone8(uint32_t frames)
{
    std::string b;
    for (uint32_t i = 0; i < frames; ++i)
        b += char(128 + int(std::lround(60.0 * std::sin(2.0 * M_PI * 440.0 * i / 44100.0))));
    return b;
}

// "TAG", title, artist, album (30 bytes each), year, comment, genre.
inline std::string id3v1(const std::string& title)
{
    std::string t = "TAG" + title;
    t.resize(3 + 30, '\0');
    t += std::string("Someone").append(23, '\0');
    t += std::string("An Album").append(22, '\0');
    t += "2024";
    t.append(30, '\0');
    t += char(17);
    return t;
}

// An APEv2 tag with one item, header and footer.
inline std::string apeTag(const std::string& key, const std::string& value)
{
    std::string item;
    put32(item, uint32_t(value.size()));
    put32(item, 0);
    item += key;
    item += '\0';
    item += value;
    auto frame = [&](bool isHeader) {
        std::string f = "APETAGEX";
        put32(f, 2000);
        put32(f, uint32_t(item.size() + 32));
        put32(f, 1);
        put32(f, 0xA0000000u | (isHeader ? 0x20000000u : 0));
        f.append(8, '\0');
        return f;
    };
    return frame(true) + item + frame(false);
}

// A chunk as a tagger appends it: id, size, payload, pad byte when odd.
inline std::string chunk(const char* id, const std::string& payload)
{
    std::string c = id;
    put32(c, uint32_t(payload.size()));
    c += payload;
    if (payload.size() % 2) c += '\0';
    return c;
}

inline std::vector<File> files()
{
    const uint32_t frames = 1000, bytes = frames * 4;
    const std::string closed = header(bytes) + tone16(frames);
    std::string list = "INFO";
    list += chunk("INAM", "A Song");
    list += chunk("IART", "Someone");
    std::string id3v2 = "ID3";
    id3v2 += std::string("\x03\0\0\0\0\0\x0c", 7); // version 3, 12 bytes
    id3v2 += "TIT2";
    id3v2 += std::string("\0\0\0\x02\0\0\0x", 8); // a title "x", Latin-1
    // 8-bit mono, an odd number of frames: a pad byte, then the chunk.
    const std::string oddMono = header(999, 1, 8) + tone8(999) + std::string(1, '\0');
    return {
        {"ID3v1 tag appended", closed + id3v1("A Song"), true, 0},
        {"APE tag appended", closed + apeTag("Title", "A Song"), true, 0},
        {"APE tag and ID3v1 tag appended", closed + apeTag("Artist", "Someone") + id3v1("A Song"), true, 0},
        {"LIST chunk appended, RIFF size unchanged", closed + chunk("LIST", list), true, 0},
        {"id3 chunk appended, RIFF size unchanged", closed + chunk("id3 ", id3v2), true, 0},
        {"bext chunk appended, RIFF size unchanged", closed + chunk("bext", std::string(602, ' ')), true, 0},
        {"chunk after a pad byte", oddMono + chunk("LIST", list), true, 0},
        {"killed after an update", header(600 * 4) + tone16(frames), false, frames},
        {"killed before any update", header(0) + tone16(frames), false, frames},
        // The RIFF size is patched before the data size: a kill between.
        {"killed between its two size writes", header(600 * 4, 2, 16, 44100, 800 * 4) + tone16(frames), false, frames},
        {"killed mid-frame", header(600 * 4) + tone16(frames) + tone16(1, frames).substr(0, 3), false, frames},
        // Past 128 bytes of frames: the tail of a killed recording is read
        // for a tag and found to be audio.
        {"killed, long", header(4096 * 4) + tone16(20000), false, 20000},
    };
}

} // namespace TaggedWav
