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
};

inline std::string generate(const Shape& shape)
{
    std::string out;
    out.reserve(size_t(shape.tracks) * 1100 + size_t(shape.playlists) * size_t(shape.itemsPerPlaylist) * 70);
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
        kv("Name", "string", "Track number " + id);
        kv("Artist", "string", "Artist " + std::to_string(i % 997));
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
        kv("Location", "string", "file:///home/dj/Music/Artist%20" + std::to_string(i % 997) + "/" + id + ".mp3");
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
        for (int32_t k = 0; k < shape.itemsPerPlaylist; ++k) {
            const int32_t id = 1 + int32_t((int64_t(p) * 7919 + int64_t(k) * 104729) % shape.tracks);
            out += "\t\t\t\t<dict><key>Track ID</key><integer>" + std::to_string(id) + "</integer></dict>\n";
        }
        out += "\t\t\t</array>\n\t\t</dict>\n";
    }
    out += "\t</array>\n</dict>\n</plist>\n";
    return out;
}

} // namespace ITunesLibraryGenerator
