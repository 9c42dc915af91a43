#pragma once
// Builders of small iTunes library files (XML property lists) for the
// import tests: a track dictionary under its id, a playlist, its items, the
// whole document.

#include <initializer_list>
#include <string>

namespace ITunesLibraryXml {

// One track dictionary under its id; `body` holds its keys and values.
inline std::string track(int id, const std::string& body)
{
    return "<key>" + std::to_string(id) + "</key><dict><key>Track ID</key><integer>" + std::to_string(id) +
           "</integer>" + body + "</dict>\n";
}

inline std::string playlist(const std::string& body) { return "<dict>" + body + "</dict>\n"; }

inline std::string itemsOf(std::initializer_list<int> ids)
{
    std::string s = "<key>Playlist Items</key><array>";
    for (int id : ids) s += "<dict><key>Track ID</key><integer>" + std::to_string(id) + "</integer></dict>";
    return s + "</array>";
}

inline std::string library(const std::string& tracks, const std::string& playlists = "")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\"><dict><key>Major Version</key><integer>1</integer>\n"
           "<key>Tracks</key><dict>\n" +
           tracks + "</dict><key>Playlists</key><array>\n" + playlists + "</array></dict></plist>\n";
}

inline std::string str(const char* key, const std::string& value)
{
    return std::string("<key>") + key + "</key><string>" + value + "</string>";
}

inline std::string integer(const char* key, const std::string& value)
{
    return std::string("<key>") + key + "</key><integer>" + value + "</integer>";
}

} // namespace ITunesLibraryXml
