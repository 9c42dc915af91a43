#pragma once
// The property list of a media stream: an ordered list of entries (key,
// kind, value) under its own lock, plus a changed flag. Decoders add what
// they learn from the stream (an Ogg comment "TITLE=..." becomes
// "Hcy-TrackName"); the broadcast keeps its stream and track texts here.
//
// Threads: every operation takes the list's lock, so one thread may set
// values while another reads them (the GUI thread sets the broadcast's
// texts, the recorder thread's encoder reads them). Never on the audio
// thread: set and clear allocate.

#include "libs/gp/CriticalSection.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Hcy::MEDIA {

enum class MetadataKind : int32_t {
    Text = 4, // a zero-terminated narrow (UTF-8) text
};

class Metadata {
public:
    Metadata() = default;
    virtual ~Metadata() = default;
    Metadata(const Metadata&) = delete;
    Metadata& operator=(const Metadata&) = delete;

    // Removes the entry with this key (of any kind; the key compared
    // exactly) and appends a text entry with a copy of the text; marks the
    // list changed.
    void set(std::string_view key, std::string_view text);
    // The first text entry whose key equals `key` ignoring ASCII letter
    // case: copies its value and answers true; false (text untouched) when
    // there is none.
    bool get(std::string_view key, std::string& text) const;
    // Removes every entry; marks the list changed.
    void clear();
    size_t size() const;

    // Read and cleared by the list's users (the encoder sends new comments
    // when it finds the list changed).
    bool isChanged() const;
    void setChanged(bool changed);
    // Reads and clears the flag in one step: a value set by another thread
    // right after it marks the list changed again, so a user that reads the
    // values after taking the flag never loses a change.
    bool takeChanged();

private:
    struct Entry {
        std::string key;
        MetadataKind kind = MetadataKind::Text;
        std::string value;
    };

    mutable Hcy::GP::CriticalSection m_lock;
    std::vector<Entry> m_entries;
    bool m_changed = false;
};

} // namespace Hcy::MEDIA
