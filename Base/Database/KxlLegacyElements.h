#pragma once
// Forms of older collection files that are still read, never written: a
// top-level PLAYLIST in place of the folder tree, cue points as CUE
// attributes or POINT elements and loops as LOOP elements in place of
// CUE_V2. They are accepted in a file of any version.
//
// Every old cue starts from a new cue's values with display order -1, length
// 0, repeats 0 and no hot cue, unless its element says otherwise, and joins
// the track through ContentEntryTrack::insertCue (cue, true): ordered by
// start, and cues without a slot then get the lowest free ones. A track that
// holds kMaxCuesBeforeAnOldCue cues takes no old cue: the read fails with
// "too many cues in a track with cues of an old form".

#include <cstdint>

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentList.h"
#include "Base/Utils/SmartPtr.h"
#include "libs/gp/FileName.h"
#include "libs/xml/SaxNode.h"

class ContentEntryTrack;

namespace KxlSax {

// The most cues a track may hold when an old cue joins it.
inline constexpr int32_t kMaxCuesBeforeAnOldCue = 1024;

// PLAYLIST directly under KXL: a list at "$OLD_PLAYLIST" (replacing one
// read before) holding tracks that are read in place. Made by the root for
// one element; deletes itself at its end tag. The tracks are the old file's
// collection, the list is the program's own and never written: where the
// list cannot be made (a folder of the file holds its name), the tracks go
// to the collection without it, under one commit from the start tag to the
// end tag.
class V9PlayListWrapper : public SaxNodeRead {
public:
    V9PlayListWrapper(const SmartPtr<ContentCollectionMgr>& manager, const Hcy::GP::FileName& file, int32_t version,
                      bool readContext);
    const Hcy::GP::String& nodeName() const override;
    // MODE is required ("MODE-attribute missing in V9 playlist") and gives
    // the list's kind; BASE_DIR, when present, is appended to the music
    // folders.
    void readAttributes(SaxNodeAttributes& attributes) override;
    // MUSICFOLDERS and ENTRY (a track appended to the list, which hands it
    // to the collection, or handed to the collection itself); null (the
    // read fails) for any other element.
    SaxNodeRead* childNode(const char16_t* name) override;
    // Ends the commit when there is one; deletes the node (also when the
    // read is abandoned).
    void endElement() override;

private:
    Hcy::GP::FileName m_file;
    SmartPtr<ContentList> m_list;
    SmartPtr<ContentCollectionMgr> m_manager;
    // The tracks' commit when they go to the collection without the list.
    ContentCollectionMgr::CommitHandle m_commit;
    bool m_committing = false;
    int32_t m_version;
    bool m_readContext;
};

// CUE inside a track's ENTRY: POINT1 "Cue", POINT2 "Fade In", POINT3
// "Fade Out", each added as read; POINT4 and POINT5 together one loop,
// added last.
class CueV9ReadWrapper : public SaxNodeRead {
public:
    explicit CueV9ReadWrapper(ContentEntryTrack& track) : m_track(track) {}
    const Hcy::GP::String& nodeName() const override;
    void readAttributes(SaxNodeAttributes& attributes) override;
    // Every child is an old cue point; one not named POINT fails at its end
    // tag.
    SaxNodeRead* childNode(const char16_t* name) override;
    void endElement() override { delete this; }

private:
    ContentEntryTrack& m_track;
};

// POINT inside CUE: LABEL, TYPE (0..4) and POS are required.
class CuePointV9ReadWrapper : public SaxNodeRead {
public:
    explicit CuePointV9ReadWrapper(ContentEntryTrack& track) : m_track(track) {}
    const Hcy::GP::String& nodeName() const override;
    void readAttributes(SaxNodeAttributes& attributes) override;
    void endElement() override { delete this; }

private:
    ContentEntryTrack& m_track;
};

// LOOPS inside a track's ENTRY: one LOOP per loop.
class LoopsV9ReadWrapper : public SaxNodeRead {
public:
    explicit LoopsV9ReadWrapper(ContentEntryTrack& track) : m_track(track) {}
    const Hcy::GP::String& nodeName() const override;
    // Every child is an old loop; one not named LOOP fails at its end tag.
    SaxNodeRead* childNode(const char16_t* name) override;
    void endElement() override { delete this; }

private:
    ContentEntryTrack& m_track;
};

// LOOP inside LOOPS: START, END and REPEATS are required; the loop takes
// the next hot cue while the track holds fewer than eight cues.
class SingleLoopV9ReadWrapper : public SaxNodeRead {
public:
    explicit SingleLoopV9ReadWrapper(ContentEntryTrack& track) : m_track(track) {}
    const Hcy::GP::String& nodeName() const override;
    void readAttributes(SaxNodeAttributes& attributes) override;
    void endElement() override { delete this; }

private:
    ContentEntryTrack& m_track;
};

} // namespace KxlSax
