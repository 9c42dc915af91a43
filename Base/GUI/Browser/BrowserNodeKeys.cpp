/*
 * Converts a browser node between its path, its in-memory key and the text kept in the settings.
 * The functions hold no state, and the two encodings are separate steps: a path becomes a key
 * first, and only the key is escaped for storing.
 */
#include "Base/GUI/Browser/BrowserNodeKeys.h"

namespace BrowserNodeKeys {

Hcy::GP::String keyOfPath(const Hcy::GP::String& path)
{
    if (path.empty() || path == kCollection) return path;
    Hcy::GP::String key = kPlaylist;
    key += kSeparator;
    for (char16_t c : path) key += c == u'\\' ? kSeparator : c;
    return key;
}

Hcy::GP::String pathOfKey(const Hcy::GP::String& key)
{
    const size_t first = key.find(kSeparator);
    if (first == Hcy::GP::String::npos) return {};
    Hcy::GP::String path;
    for (size_t i = first + 1; i < key.size(); ++i) path += key[i] == kSeparator ? u'\\' : key[i];
    return path;
}

Hcy::GP::String encodeStored(const Hcy::GP::String& key)
{
    Hcy::GP::String out;
    for (char16_t c : key) {
        if (c == kSeparator) out += u"/t";
        else if (c == u'/') out += u"//";
        else out += c;
    }
    return out;
}

Hcy::GP::String decodeStored(const Hcy::GP::String& stored, int32_t version)
{
    Hcy::GP::String out;
    const size_t n = stored.size();
    for (size_t i = 0; i < n; ++i) {
        const char16_t c = stored[i];
        if (c != u'/') {
            out += c;
            continue;
        }
        if (version != 0) {
            if (i + 1 < n && stored[i + 1] == u't') out += kSeparator;
            else if (i + 1 < n && stored[i + 1] == u'/') out += u'/';
            else {
                out.append(stored, i, Hcy::GP::String::npos);
                return out;
            }
            // Skips the second character of the pair, which has been decoded already.
            ++i;
        } else if (i + 1 < n && stored[i + 1] == u'/') {
            out += u'\\';
            ++i;
        } else if (i + 1 < n) {
            // The index stays on the slash, so the next pass copies the following character: in
            // version 0, "A/B//C" becomes A, the separator, then "B\C".
            out += kSeparator;
        } else {
            out += c;
        }
    }
    return out;
}

bool isNodeKey(const Hcy::GP::String& key)
{
    if (key.size() < 2 || key[0] != u'$') return false;
    for (char16_t c : key)
        if (c < 0x20 && c != kSeparator) return false;
    const Hcy::GP::String prefix = Hcy::GP::String(kPlaylist) + kSeparator;
    // The prefix includes the separator, so "$PLAYLISTS" does not match here and passes the last
    // test instead, while "$PLAYLIST" and a separator with nothing after it is refused.
    if (key.compare(0, prefix.size(), prefix) == 0) return key.size() > prefix.size();
    return key.find(kSeparator) == Hcy::GP::String::npos;
}

} // namespace BrowserNodeKeys
