/*
 * Holds the values of a track and records which of them changed. Setters end in
 * markAttributeChanged, which sets one bit per attribute, counts a collection change and, for
 * attributes that matter to the file's tags, clears the in-sync mark. copyTo walks the attribute
 * numbers and feeds the target's setters, so a copy gathers its own change bits;
 * changedMaskOfNewCopy predicts those bits without making the copy. Texts live in numbered slots
 * of m_texts, while the analysis status is a cached text built from the audio id, the flags and
 * the perceived level.
 */
#include "Base/Database/ContentEntryTrack.h"

#include "Base/Database/EntryTextLimit.h"

#include <atomic>
#include <cstdio>

#include "Base/Database/LocationRegistry.h"
#include "Base/Utils/Log.h"
#include "libs/gp/CriticalSection.h"
#include "libs/gp/DateTime.h"

using Hcy::GP::FileName;
using Hcy::GP::String;

namespace {

// Null until initClass has run and again after exitClass, so tagLock can answer null outside that
// span.
std::atomic<Hcy::GP::CriticalSection*> g_tagLock{nullptr};

// Attribute number -> slot of m_texts; -1 for numbers that hold no text.
struct TextSlots {
    // A signed byte, because -1 marks an attribute without a text.
    int8_t slot[kTrackAttributeCount];
    constexpr TextSlots() : slot()
    {
        for (int8_t& s : slot) s = -1;
        int8_t next = 0;
        // Slots are handed out in attribute order: kAttrTitle gets 0, the next number 1, and so on
        // without gaps through kAttrKey. The five texts outside that run follow on. Inserting an
        // attribute into the run therefore shifts the slots after it.
        for (int32_t a = kAttrTitle; a <= kAttrKey; ++a) slot[a] = next++;
        for (int32_t a : {kAttrBeatportId, kAttrSubgenre, kAttrVinylTrack, kAttrIsrc, kAttrOriginalTitle})
            slot[a] = next++;
    }
};
constexpr TextSlots kTextSlots;

// Turns the argument order round: day 5, month 3, year 2020 goes to dateKey as (2020, 3, 5).
int32_t packDate(int32_t day, int32_t month, int32_t year) { return Hcy::GP::DateTime::dateKey(year, month, day); }

void unpackInto(int32_t packed, int32_t& day, int32_t& month, int32_t& year)
{
    const UnpackedDate d = unpackDate(packed);
    day = d.day;
    month = d.month;
    year = d.year;
}

} // namespace

// The location given here becomes the hint name only. reset leaves m_hintId alone, so the value
// set in the initializer list survives it, while the location id ends up 0 until setLocation is
// called.
ContentEntryTrack::ContentEntryTrack(IAppBase* engine, ContentCollection* collection, const FileName& location)
    : ContentEntry(engine, collection), m_hintId(LocationRegistry::instance().addLocation(location))
{
    reset();
}

ContentEntryTrack::~ContentEntryTrack() = default;

void ContentEntryTrack::initClass()
{
    // A repeated call keeps the lock already in place, so pointers handed out by tagLock stay
    // valid.
    if (g_tagLock.load(std::memory_order_acquire)) return;
    // The release store pairs with the acquire load in tagLock: a thread that sees the pointer
    // also sees a fully built lock.
    g_tagLock.store(new Hcy::GP::CriticalSection, std::memory_order_release);
}

// The exchange empties the pointer before the lock is deleted, and a second call deletes null,
// which does nothing. Users of the lock must be finished with it by then.
void ContentEntryTrack::exitClass() { delete g_tagLock.exchange(nullptr, std::memory_order_acq_rel); }

Hcy::GP::CriticalSection* ContentEntryTrack::tagLock() { return g_tagLock.load(std::memory_order_acquire); }

int32_t ContentEntryTrack::textSlot(int32_t attribute)
{
    // The range test guards the table index, so a number outside the attributes gives -1 like an
    // attribute without a text.
    return isTrackAttribute(attribute) ? kTextSlots.slot[attribute] : -1;
}

bool ContentEntryTrack::isPooledText(int32_t attribute)
{
    // Mostly one value per track: pooling would only add an index entry.
    return attribute != kAttrTitle && attribute != kAttrBeatportId && attribute != kAttrIsrc &&
           attribute != kAttrOriginalTitle;
}

// Attributes without a text share one static empty string, so the returned reference is valid for
// them too.
const String& ContentEntryTrack::getTextAttribute(int32_t attribute) const
{
    static const String empty;
    const int32_t slot = textSlot(attribute);
    return slot < 0 ? empty : m_texts.get(slot);
}

// ---- change tracking ------------------------------------------------------------

void ContentEntryTrack::markAttributeChanged(int32_t attribute)
{
    // An attribute number out of range leaves the mask, the change count and the tag state
    // untouched.
    if (!SORVANE_RTCHECK(isTrackAttribute(attribute))) return;
    // The shift is done in 64 bits so that attribute numbers above 31 get a bit as well. Attribute
    // 3, for example, sets 0x8.
    m_changedMask |= uint64_t(1) << attribute;
    noteCollectionChange();
    if (isTagRelevantAttribute(attribute)) m_tagsInSync = false;
}

bool ContentEntryTrack::isAttributeChanged(int32_t attribute) const
{
    // The range test comes before the shift, since shifting by a negative number or by 64 and more
    // is undefined.
    return isTrackAttribute(attribute) && ((m_changedMask >> attribute) & 1) != 0;
}

bool ContentEntryTrack::clearVerified()
{
    setEntryFlags(m_entryFlags & ~kEntryVerified);
    return true;
}

// ---- setters with more than the rule --------------------------------------------

void ContentEntryTrack::storeText(int32_t attribute, const String& value)
{
    if (isEntryTextTooLong(value)) {
        // The shortened text goes through this method again, so it is compared and marked like any
        // other. That ends only because the text from boundEntryText passes the length test on the
        // second pass.
        storeText(attribute, boundEntryText(value, "Text of track attribute " + std::to_string(attribute)));
        return;
    }
    // The attribute must be one that owns a text slot. It is marked only when the store reports a
    // change.
    if (m_texts.set(textSlot(attribute), value, isPooledText(attribute))) markAttributeChanged(attribute);
}

void ContentEntryTrack::storeKey(ByteKey256& slot, const ByteKey256& value, int32_t attribute)
{
    if (slot.equals(value)) return;
    slot = value;
    markAttributeChanged(attribute);
}

void ContentEntryTrack::setAttr52Key(const ByteKey256& id)
{
    // Comparing through the getter treats a missing key as the default one, so setting that value
    // on a track without a key neither allocates nor marks anything.
    if (getAttr52Key().equals(id)) return;
    // A null key is kept as no allocation at all, so only tracks that have such a key pay for its
    // storage. References from getAttr52Key into the old key end here.
    if (id.isNull())
        m_originalTrackId.reset();
    else if (m_originalTrackId)
        *m_originalTrackId = id;
    else
        m_originalTrackId = std::make_unique<ByteKey256>(id);
    markAttributeChanged(kAttrOriginalTrackId);
}

const ByteKey256& ContentEntryTrack::getAttr52Key() const
{
    static const ByteKey256 zero;
    return m_originalTrackId ? *m_originalTrackId : zero;
}

const FileName& ContentEntryTrack::getHintFileName() const
{
    return LocationRegistry::instance().getLocation(m_hintId);
}

void ContentEntryTrack::setHintFileName(const FileName& name)
{
    // The hint is no attribute: the change is counted for the collection, but no attribute bit is
    // set. copyTo passes the hint along with the location.
    m_hintId = LocationRegistry::instance().addLocation(name);
    noteCollectionChange();
}

bool ContentEntryTrack::setPresent(bool present)
{
    setEntryFlags(present ? m_entryFlags | kEntryPresent : m_entryFlags & ~kEntryPresent);
    return true;
}

// Moves the track to a path and resets what depended on the old file. A volume id that is given is
// stored and the path taken as it stands; without one, placeOnVolume may supply another name, and
// an empty answer from it means the path is used. An empty path changes nothing, and the result is
// true in all cases.
bool ContentEntryTrack::setLocation(const FileName& path, const String& volumeId)
{
    if (path.isEmpty()) return true;
    FileName placed;
    if (!volumeId.empty()) setVolumeId(volumeId);
    else placed = placeOnVolume(path);
    const FileName& target = placed.isEmpty() ? path : placed;
    LocationRegistry& registry = LocationRegistry::instance();
    const uint32_t current = getLocationId();
    // Being there already ends the call before the file size is reset and the location marked.
    // copyTo relies on this: the target has the source's location id by then, so its other values
    // are normally left alone.
    if (current != 0 && registry.isLocation(current, target)) return true;

    // The size belonged to the previous file; -1 is the same unset value that reset gives.
    setFileSize(-1);
    setLocationId(current != 0 ? registry.lookupOrAddLocation(target) : registry.addLocation(target));
    markAttributeChanged(kAttrLocation);
    // Only a track without a title takes one from the file: for a file named intro.wav that is
    // "intro". An existing title survives a move.
    if (getTitle().empty()) setTitle(registry.copyLocation(getLocationId()).namePart());
    return true;
}

void ContentEntryTrack::setUnitFloat(float quality)
{
    // Only the upper end is limited: 1.3 is stored as 1.0, and 0.4 stays 0.4. changedMaskOfNewCopy
    // applies the same limit and has to follow a change here.
    storeFloat(m_bpmQuality, quality > 1.0f ? 1.0f : quality, kAttrBpmQuality);
}

void ContentEntryTrack::setPeakDb(float db)
{
    storeFloat(m_peakDb, db, kAttrPeakDb);
    rebuildStatusText();
}

void ContentEntryTrack::setPerceivedDb(float db)
{
    // The status text prints this level, so it has to be renewed after the store.
    storeFloat(m_perceivedDb, db, kAttrPerceivedDb);
    rebuildStatusText();
}

void ContentEntryTrack::setAnalyzedDb(float db)
{
    storeFloat(m_analyzedDb, db, kAttrAnalyzedDb);
    rebuildStatusText();
}

void ContentEntryTrack::setImportDate(int32_t day, int32_t month, int32_t year)
{
    setImportDatePacked(packDate(day, month, year));
}

void ContentEntryTrack::setLastPlayed(int32_t day, int32_t month, int32_t year)
{
    setLastPlayedPacked(packDate(day, month, year));
}

void ContentEntryTrack::setReleaseDate(int32_t day, int32_t month, int32_t year)
{
    setReleaseDatePacked(packDate(day, month, year));
}

void ContentEntryTrack::getImportDate(int32_t& day, int32_t& month, int32_t& year) const
{
    unpackInto(m_importDate, day, month, year);
}

void ContentEntryTrack::getLastPlayed(int32_t& day, int32_t& month, int32_t& year) const
{
    unpackInto(m_lastPlayed, day, month, year);
}

void ContentEntryTrack::getReleaseDate(int32_t& day, int32_t& month, int32_t& year) const
{
    unpackInto(m_releaseDate, day, month, year);
}

void ContentEntryTrack::changePlayStateFlags(uint32_t mask, bool on)
{
    // Either adds the mask's bits or removes them and keeps the others: with flags 5 and mask 4,
    // switching off leaves 1.
    setPlayStateFlags(on ? m_playStateFlags | mask : m_playStateFlags & ~mask);
}

void ContentEntryTrack::setFlags(uint32_t flags)
{
    storeWord(m_flags, flags, kAttrFlags);
    // The stripe and transient flags appear in the status text, which would otherwise show the old
    // state. changeFlags comes through here and gets the same treatment.
    rebuildStatusText();
}

void ContentEntryTrack::changeFlags(uint32_t mask, bool on) { setFlags(on ? m_flags | mask : m_flags & ~mask); }

void ContentEntryTrack::setBpmLocked(bool locked)
{
    // An unchanged lock state ends the call here, so the tempo quality is not raised by setting
    // the same state twice.
    if (locked == isBpmLocked()) return;
    changeFlags(kFlagBpmLocked, locked);
    // Locking or unlocking confirms the tempo: the quality is full either
    // way, and marked even when it already was.
    m_bpmQuality = 1.0f;
    markAttributeChanged(kAttrBpmQuality);
}

bool ContentEntryTrack::setCues(const CueVector& cues)
{
    m_cues = cues;
    // Marked without comparing, even when the cues are equal or empty; changedMaskOfNewCopy counts
    // on this.
    markAttributeChanged(kAttrCues);
    return true;
}

// Leaves the cue attribute unmarked, unlike setCues. The reference should be used up before the
// next append, which may move the cues in memory.
ContentEntryTrackCue& ContentEntryTrack::appendCueForReading()
{
    // The reader fills the cue through the reference: counted here, once.
    noteCollectionChange();
    return m_cues.emplace_back();
}

// ---- reset, copy, compare -------------------------------------------------------

void ContentEntryTrack::reset()
{
    // With id 0 the location reads as the empty name, and the next setLocation takes its branch
    // for a track without a place.
    setLocationId(0);
    m_bpmTransient = 0.0f;
    m_bpm = 0.0f;
    m_bpmQuality = 0.0f;
    m_statusText = String();
    m_modifiedDate = 0;
    m_modifiedTime = 0;
    m_lastPlayed = 0;
    m_importDate = 0;
    m_releaseDate = 0;
    m_bitrate = 0;
    // Fields where 0 is a real value use -1 as unset, here and below. hasInfoValues and
    // changedMaskOfNewCopy test against these same defaults, so they must change together.
    m_playTime = -1;
    m_trackCount = 0;
    m_trackNumber = 0;
    m_peakDb = kNoLevel;
    m_perceivedDb = kNoLevel;
    m_analyzedDb = kNoLevel;
    m_playCount = 0;
    m_ranking = -1;
    m_playStateFlags = 0;
    m_entryFlags = 0;
    m_flags = 0;
    // The fields are written directly instead of through their setters, so this one call counts
    // the change for them.
    noteCollectionChange();
    m_attribute39 = -1;
    m_fileSize = -1;
    m_lastPlayedTime = -1;
    m_color = -1;
    m_tagReserve = 0;
    m_originalLoopSize = -1.0f;
    m_originalLoopStart = -1.0f;
    m_texts.clear(textSlot(kAttrOriginalTitle));
    m_originalTrackId.reset();
    m_sampleType = -1;
    m_metadataVersion = -1;
    m_audioCd = false;

    m_cues.clear();
    rebuildStatusText();
    clearChangedAttributes();
    // A reset track does not count as in step with the tags of its file.
    m_tagsInSync = false;
}

SmartPtr<ContentEntry> ContentEntryTrack::clone() const
{
    // The base method calls this class's copyTo with all attributes. That leaves out the two
    // fields below, so they are added to the finished copy by hand.
    SmartPtr<ContentEntry> copy = ContentEntry::clone();
    if (copy && copy->isType(ContentEntryTypeTrack)) {
        auto* track = static_cast<ContentEntryTrack*>(copy.get());
        track->m_audioCd = m_audioCd;
        track->m_temporary = m_temporary;
    }
    return copy;
}

bool ContentEntryTrack::copyTo(const SmartPtr<ContentEntry>& target, bool changedOnly) const
{
    if (!ContentEntry::copyTo(target, changedOnly)) return false;
    if (!target->isType(ContentEntryTypeTrack)) return false;
    // A target being deleted counts as no track.
    SmartPtr<ContentEntryTrack> held(static_cast<ContentEntryTrack*>(target.get()));
    if (!held) return false;
    ContentEntryTrack& t = *held;

    // The ascending order matters, because attribute 0 has to be seen before the rest. If only bit
    // 0 is set, changedOnly turns false at once and attributes 1 and up are all visited; if only
    // bit 3 is set, just attribute 3 is copied.
    for (int32_t i = 0; i < kTrackAttributeCount; ++i) {
        if (changedOnly && !isAttributeChanged(i)) continue;
        switch (i) {
        // Bit 0 stands for the whole entry: everything after it is copied.
        case kAttrWholeEntry: changedOnly = false; break;
        case kAttrModifiedDate: t.setModifiedDate(m_modifiedDate); break;
        case kAttrModifiedTime: t.setModifiedTime(m_modifiedTime); break;
        case kAttrEntryFlags: t.setEntryFlags(m_entryFlags); break;
        case kAttrAudioId: t.setAudioId(m_audioId); break;
        case kAttrLocation:
            // The copy's volume id goes along, an empty one too: a stale id
            // left on the target would carry the location back onto the
            // volume the file was found away from.
            t.m_texts.share(kVolumeIdSlot, m_texts);
            // Sharing the volume slot bypasses the setters, so the change is counted here. No
            // attribute is marked for it.
            noteCollectionChange();
            t.setLocation(getLocationCopy(), getVolumeId());
            t.m_hintId = m_hintId;
            break;
        case kAttrBitrate: t.setBitrate(m_bitrate); break;
        case kAttrBpmTransient: t.setBpmTransientCoherence(m_bpmTransient); break;
        case kAttrBpm: t.setAttr24Float(m_bpm); break;
        case kAttrBpmQuality: t.setUnitFloat(m_bpmQuality); break;
        // Levels that are not analysed never overwrite the target's.
        case kAttrPeakDb:
            if (hasPeakDb()) t.setPeakDb(m_peakDb);
            break;
        case kAttrPerceivedDb:
            if (hasPerceivedDb()) t.setPerceivedDb(m_perceivedDb);
            break;
        case kAttrAnalyzedDb:
            if (hasAnalyzedDb()) t.setAnalyzedDb(m_analyzedDb);
            break;
        case kAttrPlayTime: t.setPlayTime(m_playTime); break;
        case kAttrPlayCount: t.setPlayCount(m_playCount); break;
        case kAttrRanking: t.setRanking(m_ranking); break;
        case kAttrTrackCount: t.setTrackCount(m_trackCount); break;
        case kAttrTrackNumber: t.setTrackNumber(m_trackNumber); break;
        case kAttrImportDate: t.setImportDatePacked(m_importDate); break;
        case kAttrLastPlayed: t.setLastPlayedPacked(m_lastPlayed); break;
        case kAttrReleaseDate: t.setReleaseDatePacked(m_releaseDate); break;
        case kAttrPlayStateFlags: t.setPlayStateFlags(m_playStateFlags); break;
        case kAttrFlags: t.setFlags(m_flags); break;
        case kAttrNumber39: t.setAttribute39(m_attribute39); break;
        case kAttrFileSize: t.setFileSize(m_fileSize); break;
        case kAttrLastPlayedTime: t.setLastPlayedTime(m_lastPlayedTime); break;
        case kAttrColor: t.setColor(m_color); break;
        case kAttrTagReserve: t.setTagReserve(m_tagReserve); break;
        case kAttrCues: t.setCues(m_cues); break;
        case kAttrOriginalLoopSize: t.setAttr49Float(m_originalLoopSize); break;
        case kAttrOriginalLoopStart: t.setAttr50Float(m_originalLoopStart); break;
        case kAttrOriginalTrackId: t.setAttr52Key(getAttr52Key()); break;
        case kAttrSampleType: t.setAttr53State(m_sampleType); break;
        default:
            // The copy shares the source's text nodes (stored bounded
            // already) rather than copying each text.
            if (textSlot(i) >= 0 && t.m_texts.share(textSlot(i), m_texts)) t.markAttributeChanged(i);
            break;
        }
    }
    // Has to follow the loop: the setters above clear the target's mark whenever a tag-relevant
    // value changes, which would undo an earlier assignment.
    t.m_tagsInSync = m_tagsInSync;
    // What the file's private block said of itself goes with every copy: a
    // tag read decodes the block into a clone and commits it, and a track
    // without the chunks it did not know would drop them at its next write.
    t.m_metadataVersion = m_metadataVersion;
    // A copy onto itself keeps its map. Otherwise the target gets a map of its own, so later edits
    // on one side do not reach the other, and an empty map is passed on as none.
    if (&t != this)
        t.m_metadataChunks = m_metadataChunks && !m_metadataChunks->empty()
                                 ? std::make_unique<MetadataChunkMap>(*m_metadataChunks)
                                 : nullptr;
    return true;
}

// Must stay in step with reset, copyTo and the setters: a new attribute needs its default tested
// here as well. A track whose only value is a bitrate of 320 gives two bits, the one for the
// bitrate and the one for the cues.
uint64_t ContentEntryTrack::changedMaskOfNewCopy() const
{
    // copyTo's steps on a new track (every value at its reset default, no
    // text), attribute by attribute: each setter marks a value that differs
    // from the default; the cues mark whenever they are set. The location
    // never marks: the copy has the source's location id before it sets the
    // path, which that id names already.
    uint64_t mask = 0;
    const auto mark = [&mask](int32_t attribute, bool changed) {
        if (changed) mask |= uint64_t(1) << attribute;
    };
    // Written as a negated equality, so a NaN counts as different, since it equals nothing.
    const auto differs = [](float from, float to) { return !(from == to); };
    for (int32_t i = 0; i < kTrackAttributeCount; ++i) {
        switch (i) {
        case kAttrWholeEntry: break;
        case kAttrModifiedDate: mark(i, m_modifiedDate != 0); break;
        case kAttrModifiedTime: mark(i, m_modifiedTime != 0); break;
        case kAttrEntryFlags: mark(i, m_entryFlags != 0); break;
        case kAttrAudioId: mark(i, !m_audioId.equals(ByteKey256())); break;
        case kAttrLocation: break;
        case kAttrBitrate: mark(i, m_bitrate != 0); break;
        case kAttrBpmTransient: mark(i, differs(0.0f, m_bpmTransient)); break;
        case kAttrBpm: mark(i, differs(0.0f, m_bpm)); break;
        // Compares the value as setUnitFloat would store it, so 1.5 is tested as 1.0.
        case kAttrBpmQuality: mark(i, differs(0.0f, m_bpmQuality > 1.0f ? 1.0f : m_bpmQuality)); break;
        // A level that is not analysed is skipped by copyTo, so it must not be predicted as a
        // change either.
        case kAttrPeakDb: mark(i, hasPeakDb() && differs(kNoLevel, m_peakDb)); break;
        case kAttrPerceivedDb: mark(i, hasPerceivedDb() && differs(kNoLevel, m_perceivedDb)); break;
        case kAttrAnalyzedDb: mark(i, hasAnalyzedDb() && differs(kNoLevel, m_analyzedDb)); break;
        case kAttrPlayTime: mark(i, m_playTime != -1); break;
        case kAttrPlayCount: mark(i, m_playCount != 0); break;
        case kAttrRanking: mark(i, m_ranking != -1); break;
        case kAttrTrackCount: mark(i, m_trackCount != 0); break;
        case kAttrTrackNumber: mark(i, m_trackNumber != 0); break;
        case kAttrImportDate: mark(i, m_importDate != 0); break;
        case kAttrLastPlayed: mark(i, m_lastPlayed != 0); break;
        case kAttrReleaseDate: mark(i, m_releaseDate != 0); break;
        case kAttrPlayStateFlags: mark(i, m_playStateFlags != 0); break;
        case kAttrFlags: mark(i, m_flags != 0); break;
        case kAttrNumber39: mark(i, m_attribute39 != -1); break;
        case kAttrFileSize: mark(i, m_fileSize != -1); break;
        case kAttrLastPlayedTime: mark(i, m_lastPlayedTime != -1); break;
        case kAttrColor: mark(i, m_color != -1); break;
        case kAttrTagReserve: mark(i, m_tagReserve != 0); break;
        case kAttrCues: mark(i, true); break;
        case kAttrOriginalLoopSize: mark(i, differs(-1.0f, m_originalLoopSize)); break;
        case kAttrOriginalLoopStart: mark(i, differs(-1.0f, m_originalLoopStart)); break;
        case kAttrOriginalTrackId: mark(i, !getAttr52Key().equals(ByteKey256())); break;
        case kAttrSampleType: mark(i, m_sampleType != -1); break;
        default:
            if (textSlot(i) >= 0) mark(i, !text(i).empty());
            break;
        }
    }
    return mask;
}

bool ContentEntryTrack::equals(const SmartPtr<ContentEntry>& other) const
{
    const ContentEntry* o = other.get();
    if (o == this) return true;
    // Rejects a null entry, another kind and another location id, so the code below can use `o`
    // freely.
    if (!ContentEntry::equals(other)) return false;
    if (!o->isType(ContentEntryTypeTrack)) return true;
    const auto& b = *static_cast<const ContentEntryTrack*>(o);

    if (getLocationPath() != b.getLocationPath()) return false;
    for (int32_t a : {kAttrTitle, kAttrArtist, kAttrAlbum, kAttrLabel, kAttrGenre, kAttrComment, kAttrKeyLyrics,
                      kAttrComment2, kAttrRemixer, kAttrProducer, kAttrCoverArtId, kAttrMix, kAttrCatalogNumber,
                      kAttrText18, kAttrText19})
        if (text(a) != b.text(a)) return false;
    // Floats are compared exactly, without tolerance. Flags, color and file size are among the
    // values left out, so entries that differ only there count as equal.
    return m_lastPlayed == b.m_lastPlayed && m_attribute39 == b.m_attribute39 && m_importDate == b.m_importDate &&
           m_releaseDate == b.m_releaseDate && m_bitrate == b.m_bitrate && m_bpm == b.m_bpm &&
           m_bpmQuality == b.m_bpmQuality && m_playTime == b.m_playTime && m_trackNumber == b.m_trackNumber &&
           m_trackCount == b.m_trackCount && getPerceivedDb() == b.getPerceivedDb() &&
           getPeakDb() == b.getPeakDb() && getAnalyzedDb() == b.getAnalyzedDb() && m_playCount == b.m_playCount &&
           m_ranking == b.m_ranking && m_audioId.equals(b.m_audioId) && text(kAttrKey) == b.text(kAttrKey) &&
           m_cues == b.m_cues && getAttr52Key().equals(b.getAttr52Key()) &&
           text(kAttrOriginalTitle) == b.text(kAttrOriginalTitle) && m_originalLoopSize == b.m_originalLoopSize &&
           m_originalLoopStart == b.m_originalLoopStart && m_sampleType == b.m_sampleType &&
           m_metadataVersion == b.m_metadataVersion;
}

bool ContentEntryTrack::hasInfoValues() const
{
    // Title, artist, album, tempo and levels do not count as information here: a track with
    // nothing but a title gives false.
    if (m_bitrate != 0) return true;
    for (int32_t a : {kAttrGenre, kAttrLabel, kAttrComment, kAttrKeyLyrics, kAttrComment2, kAttrKey, kAttrRemixer,
                      kAttrProducer, kAttrCoverArtId, kAttrMix, kAttrCatalogNumber, kAttrBeatportId, kAttrSubgenre,
                      kAttrVinylTrack, kAttrIsrc})
        if (!text(a).empty()) return true;
    // The comparisons follow the defaults from reset. A ranking of 0 counts because unset is -1,
    // whereas a play count of 0 is the default and does not.
    return m_playCount > 0 || m_playTime >= 0 || m_ranking >= 0 || m_importDate > 0 || m_lastPlayed > 0 ||
           m_releaseDate > 0 || m_flags != 0 || m_fileSize >= 0 || m_lastPlayedTime >= 0 || m_color >= 0;
}

// ---- analysis status ------------------------------------------------------------

void ContentEntryTrack::buildStatusText() const
{
    // Cleared before the branches, so that both ways out leave the cache marked as current.
    m_statusStale = false;
    if (m_audioId.isNull()) {
        // Built once and then assigned to each track without an audio id, instead of making the
        // same text again.
        static const PooledText no = [] {
            PooledText text;
            text = String(u"no");
            return text;
        }();
        m_statusText = no;
        return;
    }
    String text;
    if (m_flags & kFlagStripe) text += u"Stripe, ";
    if (m_flags & kFlagTransients) text += u"Transients, ";
    char gain[48];
    // Prints a sign and one decimal: a perceived level of 2.5 with the stripe flag set gives
    // "Stripe, Gain (+2.5 dB)". snprintf cuts off an extremely large value at the end of the
    // buffer instead of writing past it.
    std::snprintf(gain, sizeof gain, "Gain (%+4.1f dB)", double(getPerceivedDb()));
    text.appendUtf8(gain);
    m_statusText = text;
}

const String& ContentEntryTrack::getAnalysisStatusText()
{
    // Rebuilds on each call whatever the stale mark says, while analysisStatusText does so only
    // when the mark is set.
    buildStatusText();
    return m_statusText.get();
}

const String& ContentEntryTrack::analysisStatusText() const
{
    if (m_statusStale) buildStatusText();
    return m_statusText.get();
}

const ContentEntryTrack::MetadataChunkMap& ContentEntryTrack::getMetadataChunks() const
{
    // Readers of a track without chunks share this empty map, so looking does not allocate one.
    static const MetadataChunkMap none;
    return m_metadataChunks ? *m_metadataChunks : none;
}

ContentEntryTrack::MetadataChunkMap& ContentEntryTrack::getMetadataChunks()
{
    // Creates the map on first use, even if the caller then adds nothing. Calls on a non-const
    // track end up here, so plain reading should go through a const reference.
    if (!m_metadataChunks) m_metadataChunks = std::make_unique<MetadataChunkMap>();
    return *m_metadataChunks;
}
