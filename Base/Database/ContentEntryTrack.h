#pragma once
// A track of the collection: an audio file or a track of an audio CD, with
// its 54 numbered attributes (TrackAttributes.h), its cue vector and the
// state that ties it to its file.
//
// Setter rule: every setter stores its value and marks the attribute changed
// only when the stored value differs from the previous one (texts ordinal
// and case-sensitive, keys byte by byte, floats as floats with NaN counting
// as a change, words as integers). Marking a tag-relevant attribute clears
// the tags-in-sync flag. The changed-attribute mask is what a commit copies
// (copyTo with changedOnly).
//
// Like every entry, a track is not locked: a stored track is changed on its
// manager's owner thread only, other threads change clones.

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "Base/Database/CollectionChanges.h"
#include "Base/Database/ContentEntry.h"
#include "Base/Database/ContentEntryTrackCue.h"
#include "Base/Database/TrackAttributes.h"
#include "Base/Database/TrackTexts.h"
#include "Base/Utils/ByteKey256.h"
#include "libs/gp/FileName.h"
#include "libs/gp/String.h"

namespace Hcy::GP {
class CriticalSection;
}
namespace Hcy::TKL {
class EditValue;
}
class SettingsStore;
enum class JobKind : int32_t;

class ContentEntryTrack : public ContentEntry {
public:
    using CueVector = std::vector<ContentEntryTrackCue>;
    // The chunks of the file's per-track metadata block that the collection
    // keeps unread, so that a tag write puts them back: (parent id, chunk
    // id) -> the chunk's bytes.
    using MetadataChunkMap = std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>>;

    // Levels (26-28) hold this until they are analysed.
    static constexpr float kNoLevel = -1e8f;

    // Entry flags (attribute 3).
    static constexpr uint32_t kEntryPresent = 0x1;
    static constexpr uint32_t kEntryVerified = 0x10;
    static constexpr uint32_t kEntryStripeTested = 0x20;
    // Track flags (attribute 38).
    static constexpr uint32_t kFlagTagReadPending = 0x1;
    static constexpr uint32_t kFlagTagWritePending = 0x2;
    static constexpr uint32_t kFlagStripe = 0x4;
    static constexpr uint32_t kFlagTransients = 0x8;
    static constexpr uint32_t kFlagBpmLocked = 0x10;
    // Play-state flags (attribute 37).
    static constexpr uint32_t kPlayStatePlayed = 0x1;

    // A track created at `location` (kept as the hint file name), in its
    // reset state with nothing marked. The hint is registered with the
    // location registry, which holds one copy of each name for all the
    // tracks created at it (most are created at their own location, or all
    // at the collection file's).
    ContentEntryTrack(IAppBase* engine, ContentCollection* collection, const Hcy::GP::FileName& location);
    ~ContentEntryTrack() override;

    // Start-up, before any track exists: creates the lock that serialises
    // the tag reads and writes of every track. exitClass destroys it.
    static void initClass();
    static void exitClass();
    // Null outside initClass .. exitClass.
    static Hcy::GP::CriticalSection* tagLock();

    // ---- entry operations ----
    EContentEntryTypes getType() const override { return ContentEntryTypeTrack; }
    bool isType(int32_t kind) const override { return kind == ContentEntryTypeTrack; }
    // Copies the attributes (only the changed ones with changedOnly), and
    // always the private block's version and preserved chunks.
    bool copyTo(const SmartPtr<ContentEntry>& target, bool changedOnly) const override;
    // A copy of every value (copyTo(new track, false)) that is a CD track
    // when this one is: copyTo leaves that flag the target's own, and a copy
    // of a CD track read as a file would find it missing.
    SmartPtr<ContentEntry> clone() const override;
    // The changed-attribute mask that copyTo(a new track, false) leaves on
    // the new track.
    uint64_t changedMaskOfNewCopy() const;
    // Takes that mask (the tags-in-sync flag stays, as the copy keeps the
    // source's) and holds its cues as tightly as the copy would: a track
    // stored itself in place of such a copy is then what the copy would have
    // been.
    void markAsNewCopy()
    {
        // The copy sets the location again with the volume id, which may
        // find the path's volume.
        setLocation(getLocationCopy(), getVolumeId());
        m_changedMask = changedMaskOfNewCopy();
        if (m_cues.capacity() > m_cues.size()) m_cues.shrink_to_fit();
    }
    bool clearVerified() override;
    bool isVerified() const override { return (m_entryFlags & kEntryVerified) != 0; }
    bool isPresent() const override { return (m_entryFlags & kEntryPresent) != 0; }
    void clearChangedAttributes() override { m_changedMask = 0; }
    // False for numbers outside 0..53.
    bool isAttributeChanged(int32_t attribute) const override;
    bool equals(const SmartPtr<ContentEntry>& other) const override;

    // ---- search and display (ContentEntryTrackSearch.cpp) ----
    // True without a node. Otherwise each node's result joins the result so
    // far by the connective of the node before it, strictly left to right
    // (A OR B AND C is (A OR B) AND C); a connective other than And and Or
    // makes the whole result false.
    bool matches(const SearchExpression* first) const override;
    // One condition, with the meaning the collection's tables give it
    // (SearchExpression.h). Field 0 tests the texts the tables search for
    // every field (all text fields but the file and the audio id, with the
    // track type) and, when the node reads as a number, the bit rate in
    // kbit/s and the BPM; field 0 with <> matches when no field equals the
    // value (field 0 with == does not match). Field 16 tests the
    // track type, field 17 the audio id as Base64 text (a track without one
    // has no value to match).
    bool matchesCondition(const SearchExpression& node) const;
    // "LOOP" for a recorded loop or sample (sample type 0 or more), else
    // "TRACK".
    const char16_t* getTrackTypeText() const { return m_sampleType >= 0 ? u"LOOP" : u"TRACK"; }
    // The value a list column shows for the track, by list column id: a
    // text, or for the play count (23) an integer; "unknown property" for
    // an id the track has no value for.
    void getPropertyText(int32_t column, Hcy::TKL::EditValue& out) const;

    // Sets the attribute's bit; a tag-relevant one also clears the
    // tags-in-sync flag. Numbers outside 0..53 are refused (logged). It
    // also counts a change of what the collection file holds
    // (noteCollectionChange): every setter of a value the file keeps either
    // calls it or counts the change itself, or the shut-down would take a
    // changed collection for the file it read.
    void markAttributeChanged(int32_t attribute);
    uint64_t getChangedMask() const { return m_changedMask; }

    // Back to the state of a new track: location id 0, every attribute at
    // its default, no cues, nothing marked, tags not in sync. Plain stores.
    void reset();

    // ---- attributes, by number ----
    // 1, 2
    void setModifiedDate(int32_t packed) { storeInt(m_modifiedDate, packed, kAttrModifiedDate); }
    int32_t getModifiedDate() const { return m_modifiedDate; }
    void setModifiedTime(int32_t seconds) { storeInt(m_modifiedTime, seconds, kAttrModifiedTime); }
    int32_t getModifiedTime() const { return m_modifiedTime; }
    // 3
    void setEntryFlags(uint32_t flags) { storeWord(m_entryFlags, flags, kAttrEntryFlags); }
    uint32_t getEntryFlags() const { return m_entryFlags; }
    // Sets or clears the present bit; true.
    bool setPresent(bool present);
    // 4
    void setAudioId(const ByteKey256& id) { storeKey(m_audioId, id, kAttrAudioId); }
    const ByteKey256& getAudioId() const { return m_audioId; }
    // 5: the location. An unnamed path changes nothing; a non-empty volume
    // id text becomes the track's. Without one, a track whose volume is
    // listed somewhere else takes the path onto that volume (the part below
    // the path's old mount point goes under the volume's mount point), and
    // a track without volume id takes that of the path's volume. A path the
    // location id already names changes nothing more; any other is
    // registered, becomes the location (marking 5), resets the file size to
    // -1 and names an untitled track after the file. True.
    bool setLocation(const Hcy::GP::FileName& path, const Hcy::GP::String& volumeId);
    // 6-21: texts.
    void setTitle(const Hcy::GP::String& v) { storeText(kAttrTitle, v); }
    void setArtist(const Hcy::GP::String& v) { storeText(kAttrArtist, v); }
    void setAlbum(const Hcy::GP::String& v) { storeText(kAttrAlbum, v); }
    void setGenre(const Hcy::GP::String& v) { storeText(kAttrGenre, v); }
    void setLabel(const Hcy::GP::String& v) { storeText(kAttrLabel, v); }
    void setComment(const Hcy::GP::String& v) { storeText(kAttrComment, v); }
    void setKeyLyrics(const Hcy::GP::String& v) { storeText(kAttrKeyLyrics, v); }
    // The second comment, shown as "Comment2".
    void setRating(const Hcy::GP::String& v) { storeText(kAttrComment2, v); }
    void setRemixer(const Hcy::GP::String& v) { storeText(kAttrRemixer, v); }
    void setProducer(const Hcy::GP::String& v) { storeText(kAttrProducer, v); }
    void setMix(const Hcy::GP::String& v) { storeText(kAttrMix, v); }
    void setCatalogNumber(const Hcy::GP::String& v) { storeText(kAttrCatalogNumber, v); }
    void setAttribute18Text(const Hcy::GP::String& v) { storeText(kAttrText18, v); }
    void setAttribute19Text(const Hcy::GP::String& v) { storeText(kAttrText19, v); }
    void setCoverArtId(const Hcy::GP::String& v) { storeText(kAttrCoverArtId, v); }
    void setKey(const Hcy::GP::String& v) { storeText(kAttrKey, v); }
    const Hcy::GP::String& getTitle() const { return text(kAttrTitle); }
    // The title's text held by reference (TrackTexts::holder).
    PooledText getTitleHolder() const { return m_texts.holder(textSlot(kAttrTitle)); }
    const Hcy::GP::String& getArtist() const { return text(kAttrArtist); }
    const Hcy::GP::String& getAlbum() const { return text(kAttrAlbum); }
    const Hcy::GP::String& getGenre() const { return text(kAttrGenre); }
    const Hcy::GP::String& getLabel() const { return text(kAttrLabel); }
    const Hcy::GP::String& getComment() const { return text(kAttrComment); }
    const Hcy::GP::String& getKeyLyrics() const { return text(kAttrKeyLyrics); }
    const Hcy::GP::String& getRating() const { return text(kAttrComment2); }
    const Hcy::GP::String& getRemixer() const { return text(kAttrRemixer); }
    const Hcy::GP::String& getProducer() const { return text(kAttrProducer); }
    const Hcy::GP::String& getMix() const { return text(kAttrMix); }
    const Hcy::GP::String& getCatalogNumber() const { return text(kAttrCatalogNumber); }
    const Hcy::GP::String& getAttribute18Text() const { return text(kAttrText18); }
    const Hcy::GP::String& getAttribute19Text() const { return text(kAttrText19); }
    const Hcy::GP::String& getCoverArtId() const { return text(kAttrCoverArtId); }
    Hcy::GP::String getKey() const { return text(kAttrKey); }
    // 22-28
    void setBitrate(int32_t bitsPerSecond) { storeInt(m_bitrate, bitsPerSecond, kAttrBitrate); }
    int32_t getBitrate() const { return m_bitrate; }
    void setBpmTransientCoherence(float bpm) { storeFloat(m_bpmTransient, bpm, kAttrBpmTransient); }
    float getBpmTransientCoherence() const { return m_bpmTransient; }
    bool hasBpmTransientCoherence() const { return m_bpmTransient > 0.0f; }
    void setAttr24Float(float bpm) { storeFloat(m_bpm, bpm, kAttrBpm); }
    float getBpm() const { return m_bpm; }
    bool hasBpm() const { return m_bpm > 0.0f; }
    // The BPM quality; values above 1.0 are stored as 1.0.
    void setUnitFloat(float quality);
    float getBpmQuality() const { return m_bpmQuality; }
    bool hasBpmQuality() const { return m_bpmQuality > 0.0f; }
    // The three levels rebuild the analysis status text.
    void setPeakDb(float db);
    void setPerceivedDb(float db);
    void setAnalyzedDb(float db);
    // 0.0 while not analysed.
    float getPeakDb() const { return levelOrZero(m_peakDb); }
    float getPerceivedDb() const { return levelOrZero(m_perceivedDb); }
    float getAnalyzedDb() const { return levelOrZero(m_analyzedDb); }
    bool hasPeakDb() const { return m_peakDb != kNoLevel; }
    bool hasPerceivedDb() const { return m_perceivedDb != kNoLevel; }
    bool hasAnalyzedDb() const { return m_analyzedDb != kNoLevel; }
    // 29-33
    void setPlayTime(int32_t seconds) { storeInt(m_playTime, seconds, kAttrPlayTime); }
    int32_t getPlayTime() const { return m_playTime; }
    void setPlayCount(int32_t count) { storeInt(m_playCount, count, kAttrPlayCount); }
    int32_t getPlayCount() const { return m_playCount; }
    void setRanking(int32_t ranking) { storeInt(m_ranking, ranking, kAttrRanking); }
    int32_t getRanking() const { return m_ranking; }
    void setTrackCount(int32_t count) { storeInt(m_trackCount, count, kAttrTrackCount); }
    int32_t getTrackCount() const { return m_trackCount; }
    void setTrackNumber(int32_t number) { storeInt(m_trackNumber, number, kAttrTrackNumber); }
    int32_t getTrackNumber() const { return m_trackNumber; }
    // 34-36: dates. The three-number forms pack (an invalid date stores 0),
    // the packed forms store as given.
    void setImportDate(int32_t day, int32_t month, int32_t year);
    void setImportDatePacked(int32_t packed) { storeInt(m_importDate, packed, kAttrImportDate); }
    void getImportDate(int32_t& day, int32_t& month, int32_t& year) const;
    int32_t getImportDatePacked() const { return m_importDate; }
    void setLastPlayed(int32_t day, int32_t month, int32_t year);
    void setLastPlayedPacked(int32_t packed) { storeInt(m_lastPlayed, packed, kAttrLastPlayed); }
    void getLastPlayed(int32_t& day, int32_t& month, int32_t& year) const;
    int32_t getLastPlayedPacked() const { return m_lastPlayed; }
    void setReleaseDate(int32_t day, int32_t month, int32_t year);
    void setReleaseDatePacked(int32_t packed) { storeInt(m_releaseDate, packed, kAttrReleaseDate); }
    void getReleaseDate(int32_t& day, int32_t& month, int32_t& year) const;
    int32_t getReleaseDatePacked() const { return m_releaseDate; }
    // 37
    void setPlayStateFlags(uint32_t flags) { storeWord(m_playStateFlags, flags, kAttrPlayStateFlags); }
    void changePlayStateFlags(uint32_t mask, bool on);
    uint32_t getPlayStateFlags() const { return m_playStateFlags; }
    // 38: the two forms rebuild the analysis status text.
    void setFlags(uint32_t flags);
    void changeFlags(uint32_t mask, bool on);
    uint32_t getFlags() const { return m_flags; }
    // Only a change of the lock state acts: it sets or clears the lock bit,
    // sets the BPM quality to 1.0 and marks attribute 25 (even when the
    // quality already was 1.0).
    void setBpmLocked(bool locked);
    bool isBpmLocked() const { return (m_flags & kFlagBpmLocked) != 0; }
    bool hasStripeAndTransients() const { return (m_flags & (kFlagStripe | kFlagTransients)) == (kFlagStripe | kFlagTransients); }
    // 39-41
    void setAttribute39(int32_t value) { storeInt(m_attribute39, value, kAttrNumber39); }
    int32_t getAttribute39() const { return m_attribute39; }
    // Bytes; -1 while unknown. 64-bit: recordings of 2 GiB and more are
    // common.
    void setFileSize(int64_t bytes)
    {
        if (m_fileSize == bytes) return;
        m_fileSize = bytes;
        markAttributeChanged(kAttrFileSize);
    }
    int64_t getFileSize() const { return m_fileSize; }
    void setLastPlayedTime(int32_t time) { storeInt(m_lastPlayedTime, time, kAttrLastPlayedTime); }
    int32_t getLastPlayedTime() const { return m_lastPlayedTime; }
    // 42-47
    void setBeatportId(const Hcy::GP::String& v) { storeText(kAttrBeatportId, v); }
    const Hcy::GP::String& getBeatportId() const { return text(kAttrBeatportId); }
    void setSubgenre(const Hcy::GP::String& v) { storeText(kAttrSubgenre, v); }
    const Hcy::GP::String& getSubgenre() const { return text(kAttrSubgenre); }
    void setColor(int32_t color) { storeInt(m_color, color, kAttrColor); }
    int32_t getColor() const { return m_color; }
    void setVinylTrack(const Hcy::GP::String& v) { storeText(kAttrVinylTrack, v); }
    const Hcy::GP::String& getVinylTrack() const { return text(kAttrVinylTrack); }
    void setIsrc(const Hcy::GP::String& v) { storeText(kAttrIsrc, v); }
    const Hcy::GP::String& getIsrc() const { return text(kAttrIsrc); }
    void setTagReserve(int32_t bytes) { storeInt(m_tagReserve, bytes, kAttrTagReserve); }
    int32_t getTagReserve() const { return m_tagReserve; }
    // 48: replaces the whole vector and marks 48 in every case; true.
    bool setCues(const CueVector& cues);
    const CueVector& getCues() const { return m_cues; }
    // The collection file's reader appends each CUE_V2 record here and lets
    // it read itself: no order, no hot cues, nothing marked.
    ContentEntryTrackCue& appendCueForReading();
    // 49-53: a track that is a recorded loop or sample.
    void setAttr49Float(float size) { storeFloat(m_originalLoopSize, size, kAttrOriginalLoopSize); }
    bool hasAttr49() const { return m_originalLoopSize > 0.0f; }
    float getAttr49() const { return m_originalLoopSize; }
    void setAttr50Float(float start) { storeFloat(m_originalLoopStart, start, kAttrOriginalLoopStart); }
    bool hasAttr50() const { return m_originalLoopStart >= 0.0f; }
    float getAttr50() const { return m_originalLoopStart; }
    void setAttr51Text(const Hcy::GP::String& v) { storeText(kAttrOriginalTitle, v); }
    const Hcy::GP::String& getAttr51Text() const { return text(kAttrOriginalTitle); }
    bool hasOriginalTitle() const { return !text(kAttrOriginalTitle).empty(); }
    void setAttr52Key(const ByteKey256& id);
    bool hasAttr52Key() const { return m_originalTrackId != nullptr; }
    // All zero unless set.
    const ByteKey256& getAttr52Key() const;
    void setAttr53State(int32_t sampleType) { storeInt(m_sampleType, sampleType, kAttrSampleType); }
    int32_t getAttr53State() const { return m_sampleType; }
    bool isStateNonNegative() const { return m_sampleType >= 0; }
    bool isStateZero() const { return m_sampleType == 0; }
    bool isStateOne() const { return m_sampleType == 1; }

    // The text of a text attribute (6-21, 42, 43, 45, 46, 51); the empty
    // text for any other number.
    const Hcy::GP::String& getTextAttribute(int32_t attribute) const;

    // A sample slot refuses tracks longer than 48 seconds; an unknown play
    // time fits.
    bool fitsLoopSlot() const { return m_playTime < 0 || m_playTime <= 48; }
    // Whether any value of the collection file's INFO element is present.
    bool hasInfoValues() const;

    // ---- cues (each change marks attribute 48) ----
    // Null for an index outside 0..count-1. Changes made through the pointer
    // are not marked.
    ContentEntryTrackCue* getCue(int32_t index);
    const ContentEntryTrackCue* getCue(int32_t index) const;
    bool isValidCueIndex(int32_t index) const { return index >= 0 && size_t(index) < m_cues.size(); }
    int32_t getCueCount() const { return int32_t(m_cues.size()); }
    // The first index at or after `from` whose cue has the type; -1 when
    // none or `from` is past the end.
    int32_t findCue(int32_t type, int32_t from) const;
    // Among the cues of the type (6: any) starting at or after `position`
    // (ms), the nearest; the first of equally near ones. Null when none.
    const ContentEntryTrackCue* findNearestCue(double position, int32_t type) const;
    // The same among the cues starting at or before `position`.
    const ContentEntryTrackCue* findCueBefore(double position, int32_t type) const;
    // The index of a record of this vector; -1 for null or another record.
    int32_t indexOfCue(const ContentEntryTrackCue* cue) const;
    // Copies all seven fields into the cue at `index`. An invalid index is
    // refused (logged, false, nothing changed).
    bool setCue(int32_t index, const ContentEntryTrackCue& cue);
    // False for an invalid index; later cues move up one place.
    bool removeCue(int32_t index);
    // Removes every cue; marks the cue list changed even when it was empty
    // (a reader that refills the list marks it in any case).
    void clearCues();
    // Inserts a copy after every cue that starts at or before it; with
    // assignHotcues the cues without a slot then get free ones. The index
    // of the new cue.
    int32_t insertCue(const ContentEntryTrackCue& cue, bool assignHotcues);
    // A slot above 7 (or negative) takes the hot cue from cue `index`; a slot
    // 0..7 moves to it from whichever cue held it. An invalid index changes
    // nothing.
    void assignHotcue(int32_t index, int32_t slot);
    // Each cue without a slot, in vector order, gets the lowest free one;
    // grid markers only while "Misc.GridmarkerAsHotcue" is on.
    void assignFreeHotcues();
    // A grid marker cannot be edited while the BPM is locked.
    bool isCueEditable(int32_t index) const;

    // ---- file and analysis state ----
    bool areTagsInSync() const { return m_tagsInSync; }
    void setTagsInSync(bool inSync) { m_tagsInSync = inSync; }
    const Hcy::GP::String& getVolumeId() const { return m_texts.get(kVolumeIdSlot); }
    // The volume the track's file lies on (the volume list's serial text);
    // setLocation with an empty volume id moves the path onto it.
    void setVolumeId(const Hcy::GP::String& volumeId)
    {
        if (m_texts.set(kVolumeIdSlot, volumeId, true)) noteCollectionChange();
    }
    const Hcy::GP::FileName& getHintFileName() const;
    void setHintFileName(const Hcy::GP::FileName& name);
    // A folder below a music folder where a moved file is looked for.
    const Hcy::GP::String& getRelativeFolder() const { return m_texts.get(kRelativeFolderSlot); }
    bool isAudioCd() const { return m_audioCd; }
    void setAudioCd(bool audioCd)
    {
        if (m_audioCd != audioCd) noteCollectionChange();
        m_audioCd = audioCd;
    }
    // A temporary track: one the program makes for a moment (a file dropped
    // from outside the collection, say) and keeps no books on. Loading it
    // neither commits it to the collection nor queues its analysis. Not an
    // attribute: never stored, never copied onto another track; a clone
    // keeps it.
    bool isTemporary() const { return m_temporary; }
    void setTemporary(bool temporary) { m_temporary = temporary; }
    int32_t getMetadataVersion() const { return m_metadataVersion; }
    void setMetadataVersion(int32_t version) { m_metadataVersion = version; }
    // Most tracks have none: the map is made when first asked for to be
    // changed.
    const MetadataChunkMap& getMetadataChunks() const;
    MetadataChunkMap& getMetadataChunks();
    // Rebuilds the text and returns it: "no" without an audio id, else
    // "Stripe", "Transients" (when their flags are set) and
    // "Gain (<perceived level> dB)", joined by ", ".
    const Hcy::GP::String& getAnalysisStatusText();
    // The text as the last change of the flags or levels left it. Those
    // changes only note that it is to be rebuilt; it is built here, when
    // someone reads it, so that filling a track builds it once.
    const Hcy::GP::String& analysisStatusText() const;

    // ---- the file: presence, moves, stamps, tags (ContentEntryTrackFile.cpp) ----
    // These run on the thread that owns the track object: a stored track on
    // its manager's owner thread, a copy on the thread that made it. Only
    // the tag operations lock (the tag lock, one tag operation of any track
    // at a time).
    //
    // Tag results: 0 done, 1 failed (file missing, tag unreadable or not
    // written), 2 the file type has no supported tag, 3 refused for an
    // audio-CD track, 4 refused because the file changed since the stored
    // stamp; other codes of the tag codecs pass through.
    enum TagResult : int32_t {
        TagDone = 0,
        TagFailed = 1,
        TagNotSupported = 2,
        TagRefusedAudioCd = 3,
        TagRefusedFileChanged = 4,
    };

    // Without async: whether the file is there (following a move with the
    // hint file name), setting present and verified. With async: queues a
    // Verify job and answers whether the scheduler took it. False for a
    // track without location.
    bool checkFile(bool async);
    // Looks for the file: at its place, under the hint's folder, on every
    // volume, in the music folders (with the relative folder), in the
    // factory folder. A file found elsewhere becomes the location. Sets
    // verified, and present as found; a file not found keeps its location.
    bool locateFile(const Hcy::GP::FileName* hint);
    // The check of a track of an audio CD ("Track07.cda" is track index 6):
    // present when the CD reader knows the track; its length becomes the
    // play time. With a hint, the location moves into the hint's drive.
    bool checkCdTrack(const Hcy::GP::FileName* hint);
    // The file size from the file, when the track is present.
    void refreshFileSize();
    // The file was not written after the stored modification stamp. When
    // the track names a cover-art picture the store does not hold, only a
    // write on the stored day counts as current (so the tags are read again
    // to bring the picture back).
    bool isFileStampCurrent() const;
    // The modification stamp (attributes 1, 2) from the file.
    void storeFileStamp();
    // After a tag read or write that was done: the pending flag cleared, the
    // stamp taken from the file and the tags in sync with it.
    void markTagsInSync(uint32_t pendingFlag);
    // Reads the file's tags into the track (the codec of its type, or the CD
    // reader's texts for a CD track), with the private block's transients;
    // skipPrivateBlock asks for the reduced read of the moved-file search.
    int32_t readTags(bool skipPrivateBlock);
    // Writes the track into the file's tags as "Browser.ID3Mode" says; with
    // onlyWhenEnabled a mode of 0 writes nothing. Never into a file written
    // after the stored stamp (4).
    int32_t writeTags(bool onlyWhenEnabled);
    // The tags with the writer's basic options, leaving the track's flags
    // and stamp alone.
    int32_t writeTagsBasic();
    // With async queues Update (UpdateAndCheckAnalysis with withAnalysis)
    // at the priority and answers whether the scheduler took it. Otherwise
    // a current file only brings the tags in sync; a stale one has its tags
    // read again (a queued tag read is dropped). True.
    bool refresh(bool async, bool withAnalysis, int32_t priority);
    // Mark a tag read (write) pending and queue its job; the scheduler's
    // answer (false without a scheduler).
    bool requestTagRead();
    bool requestTagWrite();
    void resumePendingTagRead();
    // With test, bit 2 (3) of the track flags becomes whether the analysis
    // file of the audio id exists (never for an all-zero id); the stripe
    // test also sets the stripe-tested entry bit. The bit.
    bool updateStripeFlag(bool test, int32_t stripeKind);
    bool updateTransientsFlag(bool test);
    // Delete the analysis file of the audio id and clear its bit; false for
    // an all-zero id or a file that could not be deleted.
    bool deleteStripeData();
    bool deleteTransientData();
    // A folder below a music folder where locateFile looks for a moved
    // file; empty by default.
    void setRelativeFolder(const Hcy::GP::String& folder)
    {
        if (m_texts.set(kRelativeFolderSlot, folder, true)) noteCollectionChange();
    }

    // ---- export (ContentEntryTrackExport.cpp) ----
    // The name the track's copy gets below `targetFolder` when a list is
    // exported with its files, by "Imports.File.Hierarchy":
    //   0  <number> <artist> - <title> (<mix>) [<catalog> <label>] <shop id>
    //   1  <artist>/<album> [<catalog> <label>]/<number> <artist> - <title> (<mix>) [<shop id>]
    //   2  <label>/[<catalog>] <album>/<number> <artist> - <title> (<mix>) [<shop id>]
    //   3  the file's own name [<shop id>] (as 0 for a track without location)
    // followed by the extension of the track's file. Missing parts drop out
    // with their blanks and brackets; an empty artist, album or label reads
    // "Unknown Artist", "Unknown Album", "Unknown Label"; an untitled track
    // takes its file's name. The number is an audio-CD track's own, else
    // `number` (none for -1), and hierarchy 0 writes none with a shop id.
    // Every folder and the file name are made file-safe with their runs of
    // "_" collapsed, a folder cut to 255 characters, the file name to 128
    // with its shop id part and extension. With createFolders the folders
    // are made (ensureDirectory). False when the name, or the folder made,
    // would not lie below the target folder.
    bool buildExportFileName(const Hcy::GP::FileName& targetFolder, Hcy::GP::FileName& out, bool createFolders,
                             int32_t number) const;

    // ---- tempo and beat grid (ContentEntryTrackTempo.cpp) ----
    // Positions and offsets in milliseconds. The BPM lock (flag 0x10)
    // protects tempo and grid from detectBpm and takeOverGrid; every failure
    // leaves the track unchanged.
    //
    // Estimates the tempo from the transients file of the audio id (the full
    // range, or near the stored BPM with useCurrentBpm) and stores it, rounded
    // to three decimals, as transient BPM (23) and BPM (24) with quality 1.0.
    // With AutoGrid on or forceGrid, every grid marker gives way to one
    // "AutoGrid" marker on the detected grid, in the beat that holds
    // `anchor` (0 or less: the first). Logs its refusals (unless quiet, a
    // missing transients file). True when a BPM was found and stored.
    bool detectBpm(float anchor, bool forceGrid, bool useCurrentBpm, bool quiet);
    // Corrects tempo and grid near the stored tempo, weighted towards
    // tempoHint (a tapped tempo; 0 or less: none) and guided by the tapped
    // beat positions (null: none). Stores the BPM (quality 1.0) even while
    // the BPM is locked; with AutoGrid on, the grid marker at or before
    // `position` (else the next one) moves to the found offset. Logs nothing.
    bool redetectBpm(float tempoHint, const std::vector<double>* tappedPositions, float position);
    // Puts the grid through `position` at `beatPhase` (0..1) of a beat: moves
    // the grid marker at or before it (else the next one) within its beat,
    // or inserts a "Takeover Grid" marker in the first beat. False while the
    // BPM is locked or below 40.
    bool takeOverGrid(float position, float beatPhase);

    // ---- settings the tracks follow, updated whenever settings are applied ----
    // Reads "Browser.ID3Mode", "Imports.File.Hierarchy",
    // "Browser.BPM.AutoGrid" and "Browser.Dir.Music" from the store, and
    // hands "Browser.BPMRange.Min" and ".Max" to the BPM detection
    // (setBpmRange); a key the store does not know leaves its mirror. Any
    // thread.
    static void applySettings(SettingsStore& store);
    // 0 until settings are applied.
    static int32_t tagWriteMode();
    static int32_t importFileHierarchy();
    static bool autoGridEnabled();
    static std::vector<Hcy::GP::String> musicFolders();

private:
    static constexpr int32_t kTextCount = 21;
    // The slots of m_texts after the text attributes'.
    static constexpr int32_t kVolumeIdSlot = kTextCount;
    static constexpr int32_t kRelativeFolderSlot = kTextCount + 1;
    static_assert(kRelativeFolderSlot < TrackTexts::kSlotCount);
    // The slot of a text attribute in m_texts, -1 for other numbers.
    static int32_t textSlot(int32_t attribute);
    // Whether the attribute's values repeat across tracks enough to be
    // pooled (every text but the title and the per-recording ids).
    static bool isPooledText(int32_t attribute);

    const Hcy::GP::String& text(int32_t attribute) const { return m_texts.get(textSlot(attribute)); }
    static float levelOrZero(float level) { return level == kNoLevel ? 0.0f : level; }

    void storeText(int32_t attribute, const Hcy::GP::String& value);
    void storeInt(int32_t& slot, int32_t value, int32_t attribute)
    {
        if (slot == value) return;
        slot = value;
        markAttributeChanged(attribute);
    }
    void storeWord(uint32_t& slot, uint32_t value, int32_t attribute)
    {
        if (slot == value) return;
        slot = value;
        markAttributeChanged(attribute);
    }
    void storeFloat(float& slot, float value, int32_t attribute)
    {
        const bool same = slot == value; // false for NaN: a change
        slot = value;
        if (!same) markAttributeChanged(attribute);
    }
    void storeKey(ByteKey256& slot, const ByteKey256& value, int32_t attribute);
    void rebuildStatusText() { m_statusStale = true; }
    // setLocation's volume step: the path to register, with the volume id
    // text updated.
    Hcy::GP::FileName placeOnVolume(const Hcy::GP::FileName& path);
    void setVerified() { setEntryFlags(m_entryFlags | kEntryVerified); }
    // checkFile and refresh as one entry queue them; false without a
    // scheduler or a reference.
    bool queueJob(JobKind kind, int32_t priority, bool preempt);
    // readTags of an audio-CD track: numbers and texts from the CD reader.
    int32_t readCdTrackTexts();
    // The play time of an audio-CD track from the CD reader.
    void storeCdPlayTime(const Hcy::GP::String& drive, int32_t index);
    void buildStatusText() const;

    uint64_t m_changedMask = 0;
    uint32_t m_entryFlags = 0;
    uint32_t m_playStateFlags = 0;
    uint32_t m_flags = 0;
    int32_t m_modifiedDate = 0;
    int32_t m_modifiedTime = 0;
    int32_t m_bitrate = 0;
    int32_t m_playTime = -1;
    int32_t m_playCount = 0;
    int32_t m_ranking = -1;
    int32_t m_trackCount = 0;
    int32_t m_trackNumber = 0;
    int32_t m_importDate = 0;
    int32_t m_lastPlayed = 0;
    int32_t m_releaseDate = 0;
    int32_t m_attribute39 = -1;
    int64_t m_fileSize = -1;
    int32_t m_lastPlayedTime = -1;
    int32_t m_color = -1;
    int32_t m_tagReserve = 0;
    int32_t m_sampleType = -1;
    int32_t m_metadataVersion = -1;
    float m_bpmTransient = 0.0f;
    float m_bpm = 0.0f;
    float m_bpmQuality = 0.0f;
    float m_peakDb = kNoLevel;
    float m_perceivedDb = kNoLevel;
    float m_analyzedDb = kNoLevel;
    float m_originalLoopSize = -1.0f;
    float m_originalLoopStart = -1.0f;
    // The registry's id of the hint file name (0: none).
    uint32_t m_hintId = 0;
    bool m_tagsInSync = false;
    bool m_audioCd = false;
    bool m_temporary = false;
    mutable bool m_statusStale = true;
    // Only the set texts, repeated values shared (TrackTexts.h).
    TrackTexts m_texts;
    ByteKey256 m_audioId;
    // Only recorded loops and samples have one: null stands for all zero.
    std::unique_ptr<ByteKey256> m_originalTrackId;
    // Pooled: most tracks read "no" or one of a few analysis states.
    mutable PooledText m_statusText;
    CueVector m_cues;
    // Null while the track has no chunks to keep.
    std::unique_ptr<MetadataChunkMap> m_metadataChunks;
};
