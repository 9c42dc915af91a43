#pragma once
// Generates an iTunes library file (an XML property list) of a chosen size:
// the keys of a real library's tracks, some the import maps to attributes
// and some it does not, and playlists of track ids. Shared by the benchmarks
// of the library reader and the library import.

#include <cstdint>
#include <string>

namespace ITunesLibraryGenerator {

struct Shape {
    int32_t tracks = 100000;
    int32_t playlists = 1000;
    int32_t itemsPerPlaylist = 100;
    // When above 0: playlists of 1 to this many items (a large library's
    // mix of short sets and whole-genre lists) in place of itemsPerPlaylist.
    int32_t mostItemsPerPlaylist = 0;
    // Artist folders and titles with letters outside ASCII (French, Russian,
    // Japanese), percent-escaped in the locations as iTunes writes them.
    bool nonAsciiNames = false;
};

// The percent-escaped form of a UTF-8 text in a file URL.
inline std::string escapedForUrl(const std::string& text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x80 || c == ' ' || c == '%') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += char(c);
        }
    }
    return out;
}

inline int32_t itemsOfPlaylist(const Shape& shape, int32_t p)
{
    if (shape.mostItemsPerPlaylist <= 0) return shape.itemsPerPlaylist;
    return 1 + int32_t((int64_t(p) * 7919) % shape.mostItemsPerPlaylist);
}

inline std::string generate(const Shape& shape)
{
    static const char* const kWords[] = {"Caf\xC3\xA9", "\xD0\x9D\xD0\xBE\xD1\x87\xD1\x8C",
                                         "\xE5\xA4\x9C\xE6\x98\x8E", "\xC3\x85sa"};
    int64_t items = 0;
    for (int32_t p = 0; p < shape.playlists; ++p) items += itemsOfPlaylist(shape, p);
    std::string out;
    out.reserve(size_t(shape.tracks) * 1200 + size_t(items) * 70);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n"
           "\t<key>Major Version</key><integer>1</integer>\n"
           "\t<key>Minor Version</key><integer>1</integer>\n"
           "\t<key>Application Version</key><string>12.0</string>\n"
           "\t<key>Music Folder</key><string>file:///home/dj/Music/</string>\n"
           "\t<key>Tracks</key>\n\t<dict>\n";
    auto kv = [&out](const char* key, const char* type, const std::string& value) {
        out += "\t\t\t<key>";
        out += key;
        out += "</key><";
        out += type;
        out += '>';
        out += value;
        out += "</";
        out += type;
        out += ">\n";
    };
    for (int32_t i = 1; i <= shape.tracks; ++i) {
        const std::string id = std::to_string(i);
        out += "\t\t<key>" + id + "</key>\n\t\t<dict>\n";
        // 20 keys: mapped ones (name, artist, album, genre, time, bit rate,
        // numbers, dates, location, rating, BPM) and others the import
        // passes over.
        kv("Track ID", "integer", id);
        const std::string word = shape.nonAsciiNames ? std::string(kWords[i % 4]) + " " : std::string();
        const std::string artist = word + "Artist " + std::to_string(i % 997);
        const std::string title = word + "Track number " + id;
        kv("Name", "string", title);
        kv("Artist", "string", artist);
        kv("Album", "string", "Album " + std::to_string(i % 4999));
        kv("Genre", "string", (i % 3) ? "House" : "Drum &amp; Bass");
        kv("Kind", "string", "MPEG audio file");
        kv("Size", "integer", std::to_string(4000000 + i));
        kv("Total Time", "integer", std::to_string(180000 + i % 120000));
        kv("Track Number", "integer", std::to_string(1 + i % 20));
        kv("Year", "integer", std::to_string(1980 + i % 40));
        kv("BPM", "integer", std::to_string(90 + i % 80));
        kv("Date Modified", "date", "2020-01-02T03:04:05Z");
        kv("Date Added", "date", "2021-06-07T08:09:10Z");
        kv("Bit Rate", "integer", "320");
        kv("Sample Rate", "integer", "44100");
        kv("Play Count", "integer", std::to_string(i % 50));
        kv("Rating", "integer", std::to_string(20 * (i % 6)));
        kv("Persistent ID", "string", "0123456789AB" + std::to_string(1000 + i % 9000));
        kv("Track Type", "string", "File");
        kv("Location", "string",
           "file:///home/dj/Music/" + escapedForUrl(artist) + "/" + escapedForUrl(title) + ".mp3");
        out += "\t\t</dict>\n";
    }
    out += "\t</dict>\n\t<key>Playlists</key>\n\t<array>\n";
    for (int32_t p = 0; p < shape.playlists; ++p) {
        out += "\t\t<dict>\n";
        kv("Name", "string", "Playlist " + std::to_string(p));
        kv("Playlist ID", "integer", std::to_string(100000 + p));
        kv("Playlist Persistent ID", "string", "FEDCBA98" + std::to_string(10000000 + p));
        if (p % 10) kv("Parent Persistent ID", "string", "FEDCBA98" + std::to_string(10000000 + p - p % 10));
        kv("All Items", "true", "");
        out += "\t\t\t<key>Playlist Items</key>\n\t\t\t<array>\n";
        const int32_t count = itemsOfPlaylist(shape, p);
        for (int32_t k = 0; k < count; ++k) {
            const int32_t id = 1 + int32_t((int64_t(p) * 7919 + int64_t(k) * 104729) % shape.tracks);
            out += "\t\t\t\t<dict><key>Track ID</key><integer>" + std::to_string(id) + "</integer></dict>\n";
        }
        out += "\t\t\t</array>\n\t\t</dict>\n";
    }
    out += "\t</array>\n</dict>\n</plist>\n";
    return out;
}

} // namespace ITunesLibraryGenerator
