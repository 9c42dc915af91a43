#pragma once
// One cue record of a track: a cue point, a fade or load marker, a beat-grid
// marker or a stored loop, optionally bound to one of the eight hot-cue
// slots. The record is at the same time the SAX node of its collection-file
// element "CUE_V2": it reads its own seven attributes, and writes them
// through a ContentEntryTrackCueWriter (a collection holds some 300,000
// cues at 100,000 tracks: a second node base would add a pointer to each).
// Records live by value in their track's cue vector; the cue node is never
// deleted by the parse (endElement does nothing).

#include <cstdint>

#include "Base/Database/TrackTexts.h"
#include "libs/gp/String.h"
#include "libs/xml/SaxNode.h"

class ContentEntryTrackCue : public SaxNodeRead {
public:
    enum Type : int32_t {
        TypeCue = 0,
        TypeFadeIn = 1,
        TypeFadeOut = 2,
        TypeLoad = 3,
        TypeGrid = 4,   // beat-grid marker
        TypeLoop = 5,
        TypeAny = 6,    // in searches only: every type; no cue has it
    };
    static constexpr int32_t kNoHotcue = -1;
    static constexpr int32_t kHotcueSlots = 8;

    // Name "Unnamed", display order 0, type 0, start and length 0.0,
    // repeats -1, no hot cue.
    ContentEntryTrackCue();
    ContentEntryTrackCue(const ContentEntryTrackCue& other) = default;
    ContentEntryTrackCue& operator=(const ContentEntryTrackCue& other) = default;
    ~ContentEntryTrackCue() override = default;

    // Back to the defaults above.
    void init();

    // "Cue", "Fade-In", "Fade-Out", "Load", "Grid", "Loop"; "Floating" for
    // any other type.
    static const char16_t* typeName(int32_t type);

    const Hcy::GP::String& getName() const { return m_name.get(); }
    // Bounded like every text of an entry (EntryTextLimit.h).
    void setName(const Hcy::GP::String& name);
    int32_t getDisplayOrder() const { return m_displayOrder; }
    void setDisplayOrder(int32_t order) { m_displayOrder = order; }
    int32_t getType() const { return m_type; }
    void setType(int32_t type) { m_type = type; }
    // Milliseconds. A negative value (or NaN) is ignored: positions and
    // lengths are never negative.
    double getStart() const { return m_start; }
    void setStart(double start);
    double getLength() const { return m_length; }
    void setLength(double length);
    int32_t getRepeats() const { return m_repeats; }
    void setRepeats(int32_t repeats) { m_repeats = repeats; }
    // Slot 0..7, or -1 for none.
    int32_t getHotcue() const { return m_hotcue; }
    void setHotcue(int32_t slot) { m_hotcue = slot; }

    // All seven fields; the names ordinal and case-sensitive.
    bool operator==(const ContentEntryTrackCue& other) const;
    bool operator!=(const ContentEntryTrackCue& other) const { return !(*this == other); }

    // "CUE_V2".
    const Hcy::GP::String& nodeName() const override;
    // NAME, DISPL_ORDER, TYPE, START, LEN and REPEATS are required (a
    // missing one throws SaxException "missing <Field> in
    // ContentEntryTrackCue"), HOTCUE is optional.
    void readAttributes(SaxNodeAttributes& attributes) override;
    // Child elements carry nothing the cue knows: each is skipped whole.
    SaxNodeRead* childNode(const char16_t* name) override;
    // The record belongs to its track's vector: nothing to release.
    void endElement() override {}
    // All seven attributes, always, in the order read above plus HOTCUE;
    // START and LEN in the shortest text that reads back as the same double.
    void writeAttributes(SaxNodeAttributes& attributes) const;

private:
    // Pooled: a collection's cues share a few names.
    PooledText m_name;
    int32_t m_displayOrder = 0;
    int32_t m_type = TypeCue;
    double m_start = 0.0;
    double m_length = 0.0;
    int32_t m_repeats = -1;
    int32_t m_hotcue = kNoHotcue;
};

// The writing node of one cue, made where the cue is written.
class ContentEntryTrackCueWriter : public SaxNodeWrite {
public:
    explicit ContentEntryTrackCueWriter(const ContentEntryTrackCue& cue) : m_cue(cue) {}
    const Hcy::GP::String& nodeName() const override { return m_cue.nodeName(); }
    void writeAttributes(SaxNodeAttributes& attributes) override { m_cue.writeAttributes(attributes); }

private:
    const ContentEntryTrackCue& m_cue;
};
