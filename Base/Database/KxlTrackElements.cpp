#include "Base/Database/KxlTrackElements.h"

#include <stdexcept>
#include <string>

#include "Base/Analysis/Id3Genres.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/KxlNames.h"
#include "Base/Database/KxlValueForms.h"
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

// One attribute's value, if the start tag has it.
class Reader {
public:
    explicit Reader(SaxNodeAttributes& attributes) : m_attributes(attributes) {}
    bool has(const String& name) { return m_attributes.getAttribute(name, value); }
    XmlValue value;

private:
    SaxNodeAttributes& m_attributes;
};

// The identifier form: Base64 of at most 256 bytes into a zeroed key.
bool decodeKey(const String& text, ByteKey256& out)
{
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
        value = value * 10 + uint64_t(text[i] - u'0');
        if (value > cap) value = cap; // the nearest limit, as the reading of numbers has it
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
            // Each part is decoded on its own: decoding the joined text would
            // read an empty folder's stand-in "/" and a name starting with
            // ":" as one escape.
            String text = unescapeKxlPath(volume, m_version);
            text += dir.empty() ? String(u"/") : unescapeKxlPath(dir, m_version);
            text += unescapeKxlPath(file, m_version);
            path.assign(text);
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

// A child element whose attributes the ENTRY writer has collected.
class ChildWriteNode : public SaxNodeWrite {
public:
    explicit ChildWriteNode(const String& name) : m_name(name) {}
    const String& nodeName() const override { return m_name; }
    void writeAttributes(SaxNodeAttributes& attributes) override
    {
        for (const auto& [name, value] : m_values) attributes.setAttribute(*name, value);
    }
    void add(const String& name, const String& value) { m_values.emplace_back(&name, value); }
    void addInt(const String& name, int64_t value) { add(name, Hcy::GP::wideFromNarrow(std::to_string(value))); }
    void addFloat(const String& name, float value) { add(name, makeFloatText(value)); }
    void addDate(const String& name, int32_t packed) { add(name, makeDateText(packed)); }
    // Writes the element when it holds an attribute.
    void writeTo(SaxWriter& writer)
    {
        if (!m_values.empty()) writer.writeNode(this);
    }

private:
    const String& m_name;
    std::vector<std::pair<const String*, String>> m_values;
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
        if (m_manager && m_commit)
            m_manager->applyChange(*m_commit, m_track, flags);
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
    if (t.getModifiedDate() > 0) attributes.setAttribute(n.modifiedDate, makeDateText(t.getModifiedDate()));
    XmlValue value;
    if (t.getModifiedTime() > 0) {
        value.setInt(t.getModifiedTime());
        attributes.setAttribute(n.modifiedTime, value);
    }
    if (!t.getAudioId().isNull()) {
        value.setBytes(t.getAudioId().data(), int32_t(ByteKey256::kSize));
        attributes.setAttribute(n.audioId, value);
    }
    if (!t.getTitle().empty()) attributes.setAttribute(n.title, t.getTitle());
    if (!t.getArtist().empty()) attributes.setAttribute(n.artist, t.getArtist());
}

void ContentEntryTrackWriteWrapper::writeChildren(SaxWriter& writer)
{
    const KxlNames& n = kxlNames();
    ContentEntryTrack& t = *m_track;

    if (t.getLocationId() != 0) {
        const FileName& file = t.getLocation();
        String name;
        file.getFileName(name, true);
        ChildWriteNode location(n.location);
        location.add(n.locationDir, escapeKxlPath(file.directoryPart()));
        location.add(n.file, escapeKxlPath(name));
        location.add(n.volume, escapeKxlPath(file.volume()));
        location.add(n.volumeId, t.getVolumeId());
        location.writeTo(writer);
    }

    ChildWriteNode album(n.album);
    if (t.getTrackCount() > 0) album.addInt(n.ofTracks, t.getTrackCount());
    if (t.getTrackNumber() > 0) album.addInt(n.track, t.getTrackNumber());
    if (!t.getAlbum().empty()) album.add(n.albumTitle, t.getAlbum());
    album.writeTo(writer);

    if (t.hasInfoValues()) {
        ChildWriteNode info(n.info);
        auto text = [&](const String& name, const String& value) {
            if (!value.empty()) info.add(name, value);
        };
        auto date = [&](const String& name, int32_t packed) {
            if (packed > 0) info.addDate(name, packed);
        };
        if (t.getBitrate() != 0) info.addInt(n.bitrate, t.getBitrate());
        text(n.genre, t.getGenre());
        text(n.label, t.getLabel());
        text(n.comment, t.getComment());
        text(n.keyLyrics, t.getKeyLyrics());
        text(n.rating, t.getRating());
        text(n.remixer, t.getRemixer());
        text(n.producer, t.getProducer());
        text(n.coverArtId, replaced(t.getCoverArtId(), u'\\', u'/'));
        text(n.mix, t.getMix());
        text(n.catalogNo, t.getCatalogNumber());
        text(n.key, t.getKey());
        if (t.getPlayCount() > 0) info.addInt(n.playCount, t.getPlayCount());
        if (t.getPlayTime() >= 0) info.addInt(n.playTime, t.getPlayTime());
        if (t.getRanking() >= 0) info.addInt(n.ranking, t.getRanking());
        date(n.importDate, t.getImportDatePacked());
        date(n.lastPlayed, t.getLastPlayedPacked());
        date(n.releaseDate, t.getReleaseDatePacked());
        if (t.getFlags() != 0) info.addInt(n.flags, int32_t(t.getFlags()));
        if (t.getFileSize() >= 0) info.addInt(n.fileSize, t.getFileSize());
        if (t.getLastPlayedTime() >= 0) info.addInt(n.lastPlayedTime, t.getLastPlayedTime());
        text(n.beatportId, t.getBeatportId());
        text(n.subgenre, t.getSubgenre());
        if (t.getColor() >= 0) info.addInt(n.color, t.getColor());
        text(n.vinylTrack, t.getVinylTrack());
        text(n.isrc, t.getIsrc());
        info.writeTo(writer);
    }

    if (t.getBpm() > 0.0f || t.getBpmQuality() > 0.0f) {
        ChildWriteNode tempo(n.tempo);
        if (t.getBpmTransientCoherence() > 0.0f) tempo.addFloat(n.bpmTransient, t.getBpmTransientCoherence());
        if (t.getBpm() > 0.0f) tempo.addFloat(n.bpm, t.getBpm());
        if (t.getBpmQuality() > 0.0f) tempo.addFloat(n.bpmQuality, t.getBpmQuality() * 100.0f);
        tempo.writeTo(writer);
    }

    if (t.hasPeakDb() || t.hasPerceivedDb()) {
        ChildWriteNode loudness(n.loudness);
        if (t.hasPeakDb()) loudness.addFloat(n.peakDb, t.getPeakDb());
        if (t.hasPerceivedDb()) loudness.addFloat(n.perceivedDb, t.getPerceivedDb());
        if (t.hasAnalyzedDb()) loudness.addFloat(n.analyzedDb, t.getAnalyzedDb());
        loudness.writeTo(writer);
    }

    if (t.getAttr53State() >= 0) {
        ChildWriteNode loop(n.loopInfo);
        if (t.hasOriginalTitle()) loop.add(n.originalTitle, t.getAttr51Text());
        if (!t.getAttr52Key().isNull()) {
            XmlValue id;
            id.setBytes(t.getAttr52Key().data(), int32_t(ByteKey256::kSize));
            loop.add(n.originalTrackId, id);
        }
        if (t.getAttr49() > 0.0f) loop.addFloat(n.originalLoopSize, t.getAttr49());
        if (t.getAttr50() >= 0.0f) loop.addFloat(n.originalLoopStart, t.getAttr50());
        // An integer in the float form: whole numbers below 1,000,000 print
        // as plain integers.
        loop.addFloat(n.sampleTypeInfo, float(t.getAttr53State()));
        loop.writeTo(writer);
    }

    for (int32_t i = 0; i < t.getCueCount(); ++i) writer.writeNode(t.getCue(i));
}

} // namespace KxlSax
