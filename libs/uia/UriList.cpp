/*
 * Turns file names into text/uri-list data and back. Encoding escapes the native bytes of each
 * full path and ends each URI with CR LF. Decoding splits the text into lines and hands each to
 * pathFromFileUri, which accepts absolute paths on this machine alone; lines it refuses are
 * dropped without failing the rest.
 */
#include "libs/uia/UriList.h"

#include <unistd.h>

#include <cctype>
#include <climits>

namespace Hcy::UIA::DETAIL {

namespace {

bool isUnreserved(unsigned char c)
{
    // The slash stays literal so that it still separates folders. The unsigned parameter matters:
    // isalnum is undefined for negative values.
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

const std::string& localHostName()
{
    static const std::string name = [] {
        // Zero-filled, with the last byte withheld from gethostname, so even a cut name is
        // terminated. The result is kept for the whole run; when empty, just an empty host or
        // "localhost" counts as local.
        char buffer[HOST_NAME_MAX + 1] = {};
        if (::gethostname(buffer, sizeof buffer - 1) != 0) return std::string();
        return std::string(buffer);
    }();
    return name;
}

std::string fileUri(const Hcy::GP::String& path)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : Hcy::GP::pathToNative(path)) {
        if (isUnreserved(c)) {
            uri.push_back(char(c));
        } else {
            // Works byte by byte: a space (0x20) becomes "%20", and a multi-byte character gives
            // one escape per byte.
            uri.push_back('%');
            uri.push_back(hex[c >> 4]);
            uri.push_back(hex[c & 15]);
        }
    }
    return uri;
}

std::string encodeUriList(const std::vector<Hcy::GP::FileName>& files)
{
    std::string text;
    for (const auto& file : files) {
        text += fileUri(file.fullPath());
        text += "\r\n";
    }
    return text;
}

// The output path is assigned only on success.
bool pathFromFileUri(std::string_view uri, Hcy::GP::String& path)
{
    if (uri.size() < 5 || !equalsIgnoringCase(uri.substr(0, 5), "file:")) return false;
    std::string_view rest = uri.substr(5);
    // The query and fragment are no part of the path.
    if (const size_t end = rest.find_first_of("?#"); end != std::string_view::npos) rest = rest.substr(0, end);
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const size_t slash = rest.find('/');
        if (slash == std::string_view::npos) return false;
        const std::string_view host = rest.substr(0, slash);
        // A file on another machine is not the file of that name here.
        if (!host.empty() && !equalsIgnoringCase(host, "localhost") &&
            (localHostName().empty() || !equalsIgnoringCase(host, localHostName())))
            return false;
        rest.remove_prefix(slash);
    }
    if (rest.empty() || rest.front() != '/') return false;
    std::string bytes;
    bytes.reserve(rest.size());
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '\0') return false; // as for %00 below: the name would end early
        if (rest[i] != '%') {
            bytes.push_back(rest[i]);
            continue;
        }
        // An escape cut off by the end yields -1 and refuses the whole URI. "%41" gives 4 * 16 + 1
        // = 65, "A".
        const int high = i + 1 < rest.size() ? hexValue(rest[i + 1]) : -1;
        const int low = i + 2 < rest.size() ? hexValue(rest[i + 2]) : -1;
        // A zero byte would end the name early on its way to the system.
        if (high < 0 || low < 0 || (high == 0 && low == 0)) return false;
        bytes.push_back(char(high * 16 + low));
        i += 2;
    }
    path = Hcy::GP::pathFromNative(bytes);
    return true;
}

std::vector<Hcy::GP::String> decodeUriList(std::string_view text)
{
    std::vector<Hcy::GP::String> paths;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline is still decoded; the emptied text then ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        Hcy::GP::String path;
        if (pathFromFileUri(line, path)) paths.push_back(std::move(path));
    }
    return paths;
}

} // namespace Hcy::UIA::DETAIL
