#include "Base/Database/KxlTrackElements.h"

#include <charconv>
#include <stdexcept>
#include <string>

#include "Base/Analysis/Id3Genres.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/KxlLegacyElements.h"
#include "Base/Database/KxlNames.h"
#include "Base/Database/KxlSax.h"
#include "Base/Database/KxlValueForms.h"
#include "Base/Database/LocationRegistry.h"
#include "Base/Utils/ByteKey256.h"
#include "libs/gp/FileName.h"
#include "libs/xml/SaxParser.h"
#include "libs/xml/SaxWriter.h"
#include "libs/xml/XmlDocument.h"

using Hcy::GP::FileName;
using Hcy::GP::String;

namespace KxlSax {

namespace {

// The last version whose tracks carry no BPM lock of their own, and the last
// that wrote cover-art ids with ":" for "\".
constexpr int32_t kLastVersionWithoutBpmLock = 10;
constexpr int32_t kLastVersionWithOldCoverArtIds = 12;

// ---- reading values ------------------------------------------------------------------

// One attribute's value, if the start tag has it. A track's elements are
// asked for up to 27 names each, in about the order they are written.
class Reader {
public:
    explicit Reader(SaxNodeAttributes& attributes) : m_cursor(attributes) {}
    // Straight into the value: the typed form would copy the text twice.
    bool has(const String& name) { return m_cursor.find(name, static_cast<String&>(value)); }
    XmlValue value;

private:
    SaxAttributeCursor m_cursor;
};

// The value of each character of the Base64 alphabet; -1 for any other
// byte (a unit beyond 255 never reaches the table).
struct Base64Digits {
    int8_t value[256];
    constexpr Base64Digits() : value()
    {
        for (int8_t& v : value) v = -1;
        const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int8_t i = 0; i < 64; ++i) value[uint8_t(alphabet[i])] = i;
    }
};
constexpr Base64Digits kBase64Digits;

int32_t base64Digit(char16_t c) { return c < 256 ? kBase64Digits.value[c] : -1; }

// The key of a text in the one form every Base64 reader agrees on: whole
// groups of four, only alphabet characters, one or two "=" only at the very
// end, and no bits set beyond the last byte. Every collection file this
// program writes holds its ids so, and a file of 100,000 tracks holds 100,000
// of them: this form goes straight into the bytes. Anything else answers
// false and takes the general reader, which gives it its own meaning.
bool decodeCanonicalKey(const String& text, uint8_t (&bytes)[ByteKey256::kSize])
{
    const size_t size = text.size();
    if (size == 0 || size % 4 != 0) return false;
    const size_t padding = text[size - 1] != u'=' ? 0 : text[size - 2] != u'=' ? 1 : 2;
    const size_t length = size / 4 * 3 - padding;
    if (length > ByteKey256::kSize) return false;
    size_t at = 0;
    // The whole groups before the last.
    for (size_t i = 0; i + 4 < size; i += 4) {
        const int32_t d0 = base64Digit(text[i]), d1 = base64Digit(text[i + 1]), d2 = base64Digit(text[i + 2]),
                      d3 = base64Digit(text[i + 3]);
        if ((d0 | d1 | d2 | d3) < 0) return false;
        const uint32_t group = uint32_t(d0) << 18 | uint32_t(d1) << 12 | uint32_t(d2) << 6 | uint32_t(d3);
        bytes[at++] = uint8_t(group >> 16);
        bytes[at++] = uint8_t(group >> 8);
        bytes[at++] = uint8_t(group);
    }
    // The last: a "=" is the padding only where it was counted as such.
    int32_t d[4];
    for (size_t k = 0; k < 4; ++k) {
        d[k] = k >= 4 - padding ? 0 : base64Digit(text[size - 4 + k]);
        if (d[k] < 0) return false;
    }
    const uint32_t group = uint32_t(d[0]) << 18 | uint32_t(d[1]) << 12 | uint32_t(d[2]) << 6 | uint32_t(d[3]);
    // Bits below the last byte of a padded group must be zero.
    if (padding == 1 && (group & 0xFFu) != 0) return false;
    if (padding == 2 && (group & 0xFFFFu) != 0) return false;
    bytes[at++] = uint8_t(group >> 16);
    if (padding < 2) bytes[at++] = uint8_t(group >> 8);
    if (padding < 1) bytes[at++] = uint8_t(group);
    return at == length;
}

// The identifier form: Base64 of at most 256 bytes into a zeroed key.
bool decodeKey(const String& text, ByteKey256& out)
{
    uint8_t canonical[ByteKey256::kSize] = {};
    if (decodeCanonicalKey(text, canonical)) {
        out.clear();
        for (uint32_t i = 0; i < ByteKey256::kSize; ++i) out.setByte(i, canonical[i]);
        return true;
    }
    uint8_t bytes[ByteKey256::kSize] = {};
    if (!XmlValue(text).getBytes(bytes, ByteKey256::kSize)) return false;
    out.clear();
    for (uint32_t i = 0; i < ByteKey256::kSize; ++i) out.setByte(i, bytes[i]);
    return true;
}

// FILESIZE is a 64-bit count (recordings reach several gigabytes); the
// 32-bit integer reading would cut them. The same leading-number rule.
int64_t readFileSize(const String& text)
{
    size_t i = 0;
    for (char16_t c : text)
        if (c < 1 || c > 127) return 0;
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    uint64_t value = 0;
    const uint64_t cap = uint64_t(INT64_MAX);
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        const uint64_t digit = uint64_t(text[i] - u'0');
        // Beyond the range: the nearest limit, as the reading of numbers has it.
        value = value > (cap - digit) / 10 ? cap : value * 10 + digit;
    }
    return negative ? -int64_t(value) : int64_t(value);
}

String replaced(String text, char16_t from, char16_t to)
{
    for (char16_t& c : text)
        if (c == from) c = to;
    return text;
}

// ---- the child elements, read ------------------------------------------------------------

// The readers of LOCATION, ALBUM, INFO, TEMPO, LOUDNESS and LOOPINFO: each
// reads its attributes into the track, accepts no child element and deletes
// itself at its end tag.
class ChildReadNode : public SaxNodeRead {
public:
    ChildReadNode(const String& name, ContentEntryTrack& track, int32_t version)
        : m_name(name), m_track(track), m_version(version)
    {
    }
    const String& nodeName() const override { return m_name; }
    void endElement() override { delete this; }

protected:
    const String& m_name;
    ContentEntryTrack& m_track;
    const int32_t m_version;
};

class TrackLocationReadWrapper : public ChildReadNode {
public:
    TrackLocationReadWrapper(ContentEntryTrack& track, int32_t version)
        : ChildReadNode(kxlNames().location, track, version)
    {
    }
    void readAttributes(SaxNodeAttributes& attributes) override
    {
        const KxlNames& n = kxlNames();
        String volume, dir, file, volumeId;
        const bool hasVolume = attributes.getAttribute(n.volume, volume);
        const bool hasDir = attributes.getAttribute(n.locationDir, dir);
        const bool hasFile = attributes.getAttribute(n.file, file);
        attributes.getAttribute(n.volumeId, volumeId);
        FileName path;
        if (hasVolume && hasDir && hasFile) {
            buildPathFromParts(volume, dir, file, path, m_version);
        }
        m_track.setVolumeId(volumeId);
        // With an empty volume id argument the track's own (just read)
        // decides whether the path moves onto the volume's current mount.
        m_track.setLocation(path, String());
    }
};

class TrackAlbumReadWrapper : public ChildReadNode {
public:
    TrackAlbumReadWrapper(ContentEntryTrack& track, int32_t version) : ChildReadNode(kxlNames().album, track, version)
    {
    }
    void readAttributes(SaxNodeAttributes& attributes) override
    {
        const KxlNames& n = kxlNames();
        Reader r(attributes);
        if (r.has(n.ofTracks)) m_track.setTrackCount(r.value.toInt());
        if (r.has(n.track)) m_track.setTrackNumber(r.value.toInt());
        if (r.has(n.albumTitle)) m_track.setAlbum(r.value);
    }
};

class TrackInfoReadWrapper : public ChildReadNode {
public:
    TrackInfoReadWrapper(ContentEntryTrack& track, int32_t version) : ChildReadNode(kxlNames().info, track, version) {}
    void readAttributes(SaxNodeAttributes& attributes) override
    {
        const KxlNames& n = kxlNames();
        ContentEntryTrack& t = m_track;
        Reader r(attributes);
        auto date = [&](void (ContentEntryTrack::*set)(int32_t, int32_t, int32_t)) {
            const UnpackedDate d = unpackDate(parseDateText(r.value));
            (t.*set)(d.day, d.month, d.year);
        };
        if (r.has(n.bitrate)) t.setBitrate(r.value.toInt());
        // Read only: the number of an ID3v1 genre, which a GENRE of the
        // element replaces.
        if (r.has(n.genreId)) t.setGenre(id3v1GenreName(r.value.toInt()));
        if (r.has(n.genre)) t.setGenre(r.value);
        if (r.has(n.label)) t.setLabel(r.value);
        if (r.has(n.comment)) t.setComment(r.value);
        if (r.has(n.keyLyrics)) t.setKeyLyrics(r.value);
        if (r.has(n.rating)) t.setRating(r.value);
        if (r.has(n.remixer)) t.setRemixer(r.value);
        if (r.has(n.producer)) t.setProducer(r.value);
        if (r.has(n.coverArtId)) {
            const bool old = m_version <= kLastVersionWithOldCoverArtIds;
            t.setCoverArtId(replaced(r.value, old ? u':' : u'/', u'\\'));
        }
        if (r.has(n.mix)) t.setMix(r.value);
        if (r.has(n.catalogNo)) t.setCatalogNumber(r.value);
        if (r.has(n.key)) t.setKey(r.value);
        if (r.has(n.playCount)) t.setPlayCount(r.value.toInt());
        if (r.has(n.playTime)) t.setPlayTime(r.value.toInt());
        if (r.has(n.ranking)) t.setRanking(r.value.toInt());
        if (r.has(n.importDate)) date(&ContentEntryTrack::setImportDate);
        if (r.has(n.lastPlayed)) date(&ContentEntryTrack::setLastPlayed);
        if (r.has(n.releaseDate)) date(&ContentEntryTrack::setReleaseDate);
        if (r.has(n.flags)) t.setFlags(uint32_t(r.value.toInt()));
        if (r.has(n.fileSize)) t.setFileSize(readFileSize(r.value));
        if (r.has(n.lastPlayedTime)) t.setLastPlayedTime(r.value.toInt());
        if (r.has(n.beatportId)) t.setBeatportId(r.value);
        if (r.has(n.subgenre)) t.setSubgenre(r.value);
        if (r.has(n.color)) t.setColor(r.value.toInt());
        if (r.has(n.vinylTrack)) t.setVinylTrack(r.value);
        if (r.has(n.isrc)) t.setIsrc(r.value);
    }
};

class TrackTempoReadWrapper : public ChildReadNode {
public:
    TrackTempoReadWrapper(ContentEntryTrack& track, int32_t version) : ChildReadNode(kxlNames().tempo, track, version)
    {
    }
    void readAttributes(SaxNodeAttributes& attributes) override
    {
        const KxlNames& n = kxlNames();
        Reader r(attributes);
        if (r.has(n.bpmTransient)) m_track.setBpmTransientCoherence(r.value.toFloat());
        if (r.has(n.bpm)) m_track.setAttr24Float(r.value.toFloat());
        // Written in percent; the setter holds it to at most 1.0 (no lower
        // limit: -20 reads as -0.2).
        if (r.has(n.bpmQuality)) m_track.setUnitFloat(r.value.toFloat() * 0.01f);
    }
};

class TrackLoudnessReadWrapper : public ChildReadNode {
public:
    TrackLoudnessReadWrapper(ContentEntryTrack& track, int32_t version)
        : ChildReadNode(kxlNames().loudness, track, version)
    {
    }
    void readAttributes(SaxNodeAttributes& attributes) override
    {
        const KxlNames& n = kxlNames();
        Reader r(attributes);
        if (r.has(n.peakDb)) m_track.setPeakDb(r.value.toFloat());
        if (r.has(n.perceivedDb)) m_track.setPerceivedDb(r.value.toFloat());
        if (r.has(n.analyzedDb)) m_track.setAnalyzedDb(r.value.toFloat());
    }
};

class LoopInfoReadWrapper : public ChildReadNode {
public:
    LoopInfoReadWrapper(ContentEntryTrack& track, int32_t version) : ChildReadNode(kxlNames().loopInfo, track, version)
    {
    }
    void readAttributes(SaxNodeAttributes& attributes) override
    {
        const KxlNames& n = kxlNames();
        Reader r(attributes);
        if (r.has(n.originalTitle)) m_track.setAttr51Text(r.value);
        ByteKey256 key;
        // An identifier that does not decode is ignored.
        if (r.has(n.originalTrackId) && decodeKey(r.value, key)) m_track.setAttr52Key(key);
        if (r.has(n.originalLoopSize)) m_track.setAttr49Float(r.value.toFloat());
        if (r.has(n.originalLoopStart)) m_track.setAttr50Float(r.value.toFloat());
        if (r.has(n.sampleTypeInfo)) m_track.setAttr53State(r.value.toInt());
    }
};

// ---- the child elements, written -----------------------------------------------------------

// Puts attributes straight from the track: numbers through one reused value.
class AttributeWriter {
public:
    explicit AttributeWriter(SaxNodeAttributes& attributes) : m_attributes(attributes) {}
    void text(const String& name, const String& value)
    {
        if (!value.empty()) m_attributes.setAttribute(name, value);
    }
    void integer(const String& name, int64_t value)
    {
        char digits[24];
        const auto result = std::to_chars(digits, digits + sizeof digits, value);
        m_value.assign(digits, result.ptr);
        m_attributes.setAttribute(name, m_value);
    }
    void real(const String& name, float value)
    {
        m_value.setFloat(value);
        m_attributes.setAttribute(name, m_value);
    }
    void date(const String& name, int32_t packed)
    {
        if (packed > 0) m_attributes.setAttribute(name, makeDateText(packed));
    }
    void key(const String& name, const ByteKey256& key)
    {
        m_value.setBytes(key.data(), int32_t(ByteKey256::kSize));
        m_attributes.setAttribute(name, m_value);
    }

private:
    SaxNodeAttributes& m_attributes;
    XmlValue m_value;
};

// The writers of LOCATION, ALBUM, INFO, TEMPO, LOUDNESS and LOOPINFO. Each
// element is written only when at least one of its attributes is
// (`wanted`), each attribute under its own rule.
class ChildWriteNode : public SaxNodeWrite {
public:
    enum Kind { Location, Album, Info, Tempo, Loudness, LoopInfo };
    ChildWriteNode(Kind kind, const ContentEntryTrack& track) : m_kind(kind), m_track(track) {}

    const String& nodeName() const override
    {
        const KxlNames& n = kxlNames();
        switch (m_kind) {
        case Location: return n.location;
        case Album: return n.album;
        case Info: return n.info;
        case Tempo: return n.tempo;
        case Loudness: return n.loudness;
        case LoopInfo: break;
        }
        return n.loopInfo;
    }

    bool wanted() const
    {
        const ContentEntryTrack& t = m_track;
        switch (m_kind) {
        case Location: return t.getLocationId() != 0;
        case Album: return t.getTrackCount() > 0 || t.getTrackNumber() > 0 || !t.getAlbum().empty();
        case Info: return t.hasInfoValues();
        case Tempo: return t.getBpm() > 0.0f || t.getBpmQuality() > 0.0f;
        case Loudness: return t.hasPeakDb() || t.hasPerceivedDb();
        case LoopInfo: return t.getAttr53State() >= 0;
        }
        return false;
    }

    void writeAttributes(SaxNodeAttributes& attributes) override
    {
        const KxlNames& n = kxlNames();
        const ContentEntryTrack& t = m_track;
        AttributeWriter w(attributes);
        switch (m_kind) {
        case Location: {
            // A copy: a write passes over every track once, and the registry
            // keeps no FileName it was not asked for.
            const FileName file = LocationRegistry::instance().copyLocation(t.getLocationId());
            String name;
            file.getFileName(name, true);
            attributes.setAttribute(n.locationDir, convertPathForm(true, kCurrentVersion, file.directoryPart()));
            attributes.setAttribute(n.file, convertPathForm(true, kCurrentVersion, name));
            attributes.setAttribute(n.volume, convertPathForm(true, kCurrentVersion, file.volume()));
            attributes.setAttribute(n.volumeId, t.getVolumeId());
            break;
        }
        case Album:
            if (t.getTrackCount() > 0) w.integer(n.ofTracks, t.getTrackCount());
            if (t.getTrackNumber() > 0) w.integer(n.track, t.getTrackNumber());
            w.text(n.albumTitle, t.getAlbum());
            break;
        case Info:
            if (t.getBitrate() != 0) w.integer(n.bitrate, t.getBitrate());
            w.text(n.genre, t.getGenre());
            w.text(n.label, t.getLabel());
            w.text(n.comment, t.getComment());
            w.text(n.keyLyrics, t.getKeyLyrics());
            w.text(n.rating, t.getRating());
            w.text(n.remixer, t.getRemixer());
            w.text(n.producer, t.getProducer());
            if (!t.getCoverArtId().empty()) w.text(n.coverArtId, replaced(t.getCoverArtId(), u'\\', u'/'));
            w.text(n.mix, t.getMix());
            w.text(n.catalogNo, t.getCatalogNumber());
            w.text(n.key, t.getKey());
            if (t.getPlayCount() > 0) w.integer(n.playCount, t.getPlayCount());
            if (t.getPlayTime() >= 0) w.integer(n.playTime, t.getPlayTime());
            if (t.getRanking() >= 0) w.integer(n.ranking, t.getRanking());
            w.date(n.importDate, t.getImportDatePacked());
            w.date(n.lastPlayed, t.getLastPlayedPacked());
            w.date(n.releaseDate, t.getReleaseDatePacked());
            if (t.getFlags() != 0) w.integer(n.flags, int32_t(t.getFlags()));
            if (t.getFileSize() >= 0) w.integer(n.fileSize, t.getFileSize());
            if (t.getLastPlayedTime() >= 0) w.integer(n.lastPlayedTime, t.getLastPlayedTime());
            w.text(n.beatportId, t.getBeatportId());
            w.text(n.subgenre, t.getSubgenre());
            if (t.getColor() >= 0) w.integer(n.color, t.getColor());
            w.text(n.vinylTrack, t.getVinylTrack());
            w.text(n.isrc, t.getIsrc());
            break;
        case Tempo:
            if (t.getBpmTransientCoherence() > 0.0f) w.real(n.bpmTransient, t.getBpmTransientCoherence());
            if (t.getBpm() > 0.0f) w.real(n.bpm, t.getBpm());
            if (t.getBpmQuality() > 0.0f) w.real(n.bpmQuality, t.getBpmQuality() * 100.0f);
            break;
        case Loudness:
            if (t.hasPeakDb()) w.real(n.peakDb, t.getPeakDb());
            if (t.hasPerceivedDb()) w.real(n.perceivedDb, t.getPerceivedDb());
            if (t.hasAnalyzedDb()) w.real(n.analyzedDb, t.getAnalyzedDb());
            break;
        case LoopInfo:
            w.text(n.originalTitle, t.getAttr51Text());
            if (!t.getAttr52Key().isNull()) w.key(n.originalTrackId, t.getAttr52Key());
            if (t.getAttr49() > 0.0f) w.real(n.originalLoopSize, t.getAttr49());
            if (t.getAttr50() >= 0.0f) w.real(n.originalLoopStart, t.getAttr50());
            // An integer in the float form: whole numbers below 1,000,000
            // print as plain integers.
            w.real(n.sampleTypeInfo, float(t.getAttr53State()));
            break;
        }
    }

private:
    const Kind m_kind;
    const ContentEntryTrack& m_track;
};

} // namespace

// ---- ENTRY, read ---------------------------------------------------------------------------

ContentEntryTrackReadWrapper::ContentEntryTrackReadWrapper(const SmartPtr<ContentEntryTrack>& track,
                                                           const SmartPtr<ContentCollectionMgr>& manager,
                                                           ContentCollectionMgr::CommitHandle* commit,
                                                           int32_t version, bool readContext)
    : m_track(track), m_manager(manager), m_commit(commit), m_version(version), m_readContext(readContext)
{
}

ContentEntryTrackReadWrapper::ContentEntryTrackReadWrapper(const SmartPtr<ContentEntryTrack>& track,
                                                           int32_t version, bool readContext,
                                                           const SmartPtr<ContentList>& list)
    : m_track(track), m_list(list), m_version(version), m_readContext(readContext)
{
}

ContentEntryTrackReadWrapper::~ContentEntryTrackReadWrapper() = default;

const String& ContentEntryTrackReadWrapper::nodeName() const { return kxlNames().entry; }

void ContentEntryTrackReadWrapper::readAttributes(SaxNodeAttributes& attributes)
{
    if (!m_track) return;
    const KxlNames& n = kxlNames();
    ContentEntryTrack& t = *m_track;
    t.reset();
    Reader r(attributes);
    if (r.has(n.modifiedDate)) t.setModifiedDate(parseDateText(r.value));
    if (r.has(n.modifiedTime)) t.setModifiedTime(r.value.toInt());
    if (r.has(n.audioId)) {
        ByteKey256 key;
        // Some writers dropped the final padding: once more with it.
        if (!decodeKey(r.value, key) && !decodeKey(r.value + u"==", key))
            throw std::runtime_error("could not read TrackID");
        t.setAudioId(key);
    }
    if (r.has(n.title)) t.setTitle(r.value);
    if (r.has(n.artist)) t.setArtist(r.value);
}

SaxNodeRead* ContentEntryTrackReadWrapper::childNode(const char16_t* name)
{
    const KxlNames& n = kxlNames();
    if (!m_track) return SaxSerializationHelper::createDummyNode(name);
    ContentEntryTrack& t = *m_track;
    if (n.cueV2 == name) return &t.appendCueForReading();
    if (n.location == name) return new TrackLocationReadWrapper(t, m_version);
    if (n.album == name) return new TrackAlbumReadWrapper(t, m_version);
    if (n.info == name) return new TrackInfoReadWrapper(t, m_version);
    if (n.tempo == name) return new TrackTempoReadWrapper(t, m_version);
    if (n.loudness == name) return new TrackLoudnessReadWrapper(t, m_version);
    if (n.loopInfo == name) return new LoopInfoReadWrapper(t, m_version);
    // Cue points and loops of older files.
    if (n.cue == name) return new CueV9ReadWrapper(t);
    if (n.loops == name) return new LoopsV9ReadWrapper(t);
    return SaxSerializationHelper::createDummyNode(name);
}

void ContentEntryTrackReadWrapper::endElement()
{
    if (m_track) {
        ContentEntryTrack& t = *m_track;
        if (m_version <= kLastVersionWithoutBpmLock) t.setBpmLocked(t.getBpmQuality() >= 1.0f);
        uint8_t flags = 0;
        if (m_readContext) {
            t.setUnitFloat(1.0f);
            flags = ContentCollectionMgr::CommitTouch;
        }
        // The track was made for this element alone: the collection may keep
        // it rather than a copy.
        if (m_manager && m_commit)
            m_manager->applyChange(*m_commit, m_track, flags | ContentCollectionMgr::CommitAdopt);
        else if (m_list)
            m_list->insertEntry(m_track, -1, false, false, nullptr, flags);
    }
    delete this;
}

void ContentEntryTrackReadWrapper::abortElement() { delete this; }

// ---- ENTRY, written ------------------------------------------------------------------------

const String& ContentEntryTrackWriteWrapper::nodeName() const { return kxlNames().entry; }

void ContentEntryTrackWriteWrapper::writeAttributes(SaxNodeAttributes& attributes)
{
    const KxlNames& n = kxlNames();
    const ContentEntryTrack& t = *m_track;
    AttributeWriter w(attributes);
    w.date(n.modifiedDate, t.getModifiedDate());
    if (t.getModifiedTime() > 0) w.integer(n.modifiedTime, t.getModifiedTime());
    if (!t.getAudioId().isNull()) w.key(n.audioId, t.getAudioId());
    w.text(n.title, t.getTitle());
    w.text(n.artist, t.getArtist());
}

void ContentEntryTrackWriteWrapper::writeChildren(SaxWriter& writer)
{
    ContentEntryTrack& t = *m_track;
    for (ChildWriteNode::Kind kind : {ChildWriteNode::Location, ChildWriteNode::Album, ChildWriteNode::Info,
                                      ChildWriteNode::Tempo, ChildWriteNode::Loudness, ChildWriteNode::LoopInfo}) {
        ChildWriteNode child(kind, t);
        if (child.wanted()) writer.writeNode(&child);
    }
    for (int32_t i = 0; i < t.getCueCount(); ++i) {
        ContentEntryTrackCueWriter cue(*t.getCue(i));
        writer.writeNode(&cue);
    }
}

} // namespace KxlSax
