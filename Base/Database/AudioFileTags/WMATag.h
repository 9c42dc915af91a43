#pragma once
// The tags of WMA files: named attributes of the file's header, edited
// through a WmaHeaderEditor (WmaHeaderEditor.h). WMATag owns the platform
// class WMATagLinux and hands both calls to it unchanged.
//
// Attribute map (track field: attribute, type):
//   AUDIO_ID: "SorvaneID", BINARY (256 bytes; all zero: left alone when
//     writing with the private block; a longer value is refused)
//   private block: "SorvaneBinaryContainer", BINARY (padded)
//   TITLE "Title", ARTIST "Author", ALBUM "WM/AlbumTitle", COMMENT
//     "Description", GENRE "WM/Genre", PRODUCER "WM/Producer", LABEL
//     "WM/Publisher", KEY "WM/InitialKey": STRING, deleted when empty, read
//     as they are (also empty)
//   BPM "WM/BeatsPerMinute", RELEASE_DATE "WM/Year", TRACK
//     "WM/TrackNumber": STRING numbers ("WM/Year" holds the year: read as
//     1 January of it, or as the private block's date when that falls in
//     the same year); the track number is read from a DWORD too (the form
//     most taggers write), and a changed one is written in the form the
//     file has
// Every name is read from its first value and written as one value that
// replaces all of the name; a text or number the file already holds (as
// read) is left as it is, with all its values.
//   RANKING "WM/SharedUserRating": DWORD (read when at most 255)
//   PLAYTIME "Duration" (QWORD), BITRATE "Bitrate" (DWORD): read only
//   COVERARTID "WM/Picture": read only, when nothing named a cover
// An attribute that is missing or of another type leaves its field alone.
//
// Threads: as the tag classes (AudioFileTag.h); every call makes its own
// editor.

#include <cstdint>
#include <memory>
#include <string>

#include "Base/Database/AudioFileTags/AudioFileTag.h"

class WmaHeaderEditor;

class WMATagLinux : public AudioFileTag {
public:
    static constexpr const char* kAudioIdAttribute = "SorvaneID";
    static constexpr const char* kBlockAttribute = "SorvaneBinaryContainer";

    // 0 done, 1 failed (no editor, or a failing flush).
    int32_t read(const SmartPtr<ContentEntryTrack>& track, bool skipPrivateBlock, bool withTransients) override;
    // 0 done, 1 when the editor could not be opened, any attribute call
    // failed (the others still run) or the flush failed.
    int32_t write(const SmartPtr<ContentEntryTrack>& track, bool withPrivateBlock, bool withTransients,
                  bool privateBlockOnly) override;

    // Sets the first attribute of the name (stream 0, language 0) and
    // deletes the others of the name, or adds one: one value replaces all;
    // deletes every attribute of the name. True when the calls succeeded
    // (deleting nothing succeeds).
    static bool setAttribute(WmaHeaderEditor& editor, const std::string& name, int32_t type, const uint8_t* value,
                             size_t length);
    static bool deleteAttribute(WmaHeaderEditor& editor, const std::string& name);
    // BINARY when a value of length > 0 is given, else deleted.
    static bool setOrDeleteAttribute(WmaHeaderEditor& editor, const std::string& name, const uint8_t* value,
                                     size_t length);

private:
    std::unique_ptr<WmaHeaderEditor> openEditor(const SmartPtr<ContentEntryTrack>& track);
};

class WMATag : public AudioFileTag {
public:
    WMATag();
    ~WMATag() override;
    int32_t read(const SmartPtr<ContentEntryTrack>& track, bool skipPrivateBlock, bool withTransients) override;
    int32_t write(const SmartPtr<ContentEntryTrack>& track, bool withPrivateBlock, bool withTransients,
                  bool privateBlockOnly) override;

private:
    std::unique_ptr<WMATagLinux> m_platform;
};
