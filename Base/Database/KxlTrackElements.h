#pragma once
// A track in the collection file: its ENTRY element with the children
// LOCATION, ALBUM, INFO, TEMPO, LOUDNESS, LOOPINFO and one CUE_V2 per cue.
// Each attribute is written only under its rule (a text when not empty, a
// count when above 0, a level when measured, ...), and read into the track
// through its setter, so a value that differs from the new track's default
// is marked changed.
//
// A track read from ENTRY exists from the start tag, is filled attribute by
// attribute and child by child, and is handed on only at the end tag: to the
// manager as a change under the COLLECTION's commit, or appended to a list
// that hands it to the manager. An abandoned ENTRY is dropped.
//
// Reading rules that depend on the file's version: up to version 10 the BPM
// lock follows the BPM quality (locked at 1.0); up to version 12 a cover-art
// id's ":" stand for "\" (from 13 on "/"); paths of versions 13 and 14 use
// the current escaping, those of every other version the older one
// (KxlValueForms.h).

#include <cstdint>

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Utils/SmartPtr.h"
#include "libs/xml/SaxNode.h"

class ContentList;

namespace KxlSax {

// ENTRY, read. Made for one element: deletes itself at its end tag, and
// without the end rules when the read is abandoned.
class ContentEntryTrackReadWrapper : public SaxNodeRead {
public:
    // Under COLLECTION: the finished track goes to the manager under the
    // commit.
    ContentEntryTrackReadWrapper(const SmartPtr<ContentEntryTrack>& track,
                                 const SmartPtr<ContentCollectionMgr>& manager,
                                 ContentCollectionMgr::CommitHandle* commit, int32_t version, bool readContext);
    // Into a list (which hands the track to its manager).
    ContentEntryTrackReadWrapper(const SmartPtr<ContentEntryTrack>& track, int32_t version, bool readContext,
                                 const SmartPtr<ContentList>& list);
    ~ContentEntryTrackReadWrapper() override;

    const Hcy::GP::String& nodeName() const override;
    // Resets the track, then MODIFIED_DATE, MODIFIED_TIME, AUDIO_ID, TITLE,
    // ARTIST. An AUDIO_ID that does not decode, also with "==" appended,
    // fails the read: runtime error "could not read TrackID".
    void readAttributes(SaxNodeAttributes& attributes) override;
    // The six child elements and CUE_V2 (a new cue at the end of the
    // track's list, reading itself); any other element is skipped with its
    // subtree.
    SaxNodeRead* childNode(const char16_t* name) override;
    // The version's BPM lock, the read context (quality 1.0, committed as
    // touched), the hand-over; then deletes the node.
    void endElement() override;
    // Drops the track.
    void abortElement() override;

private:
    SmartPtr<ContentEntryTrack> m_track;
    SmartPtr<ContentCollectionMgr> m_manager;
    ContentCollectionMgr::CommitHandle* m_commit = nullptr;
    SmartPtr<ContentList> m_list;
    int32_t m_version;
    bool m_readContext;
};

// ENTRY, written for one track of the collection.
class ContentEntryTrackWriteWrapper : public SaxNodeWrite {
public:
    explicit ContentEntryTrackWriteWrapper(const SmartPtr<ContentEntryTrack>& track) : m_track(track) {}
    const Hcy::GP::String& nodeName() const override;
    void writeAttributes(SaxNodeAttributes& attributes) override;
    // LOCATION (a track with a location), ALBUM, INFO, TEMPO, LOUDNESS,
    // LOOPINFO, each only when one of its attributes is written, then the
    // cues in list order.
    void writeChildren(SaxWriter& writer) override;

private:
    SmartPtr<ContentEntryTrack> m_track;
};

} // namespace KxlSax
