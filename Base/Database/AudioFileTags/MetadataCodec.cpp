#include "Base/Database/AudioFileTags/MetadataCodec.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <map>
#include <utility>
#include <variant>
#include <vector>

#include "Base/Analysis/TransientsFile.h"
#include "Base/Database/AudioFileTags/CoverArtManager.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Utils/Log.h"
#include "libs/gp/BinaryStream.h"
#include "libs/uia/Picture.h"

using Hcy::GP::String;
using Hcy::UIA::Picture;

static_assert(std::endian::native == std::endian::little,
              "the block's words and pixels are copied as little-endian memory");

namespace {

constexpr const char* kCheckSource = "..\\Base\\Database\\AudioFileTags\\MetadataCodec";

constexpr uint32_t kHeaderBytes = 12;
constexpr uint32_t kIdBytes = 256;
// The cover's largest cached size; a block holds no larger picture.
constexpr uint32_t kMaxCoverWidth = 186;
constexpr uint32_t kMaxCoverHeight = 125;
constexpr uint8_t kCoverVersion = 8;
constexpr uint8_t kLegacyCoverVersion = 7;
// Cue records: the smallest record each version can hold, so that a count
// can be checked before any cue is read. Versions 3 and 4 begin with the
// record version, which alone may end the list.
constexpr uint64_t kCueRecordMinV1 = 4 + 4 + 4 + 8 + 8 + 4;
constexpr uint64_t kCueRecordMinV3 = 4;

constexpr uint32_t kSRMD = metadataChunkId("SRMD");
constexpr uint32_t kHDR = metadataChunkId("HDR ");
constexpr uint32_t kDATA = metadataChunkId("DATA");
constexpr uint32_t kLOOP = metadataChunkId("LOOP");

enum class Kind {
    Container, // no own data
    Version,
    Checksum,
    Text,
    Int,
    Float,
    Key,     // u32 256, then the 256 bytes
    Ignored, // known, carries nothing
    Cues,
    Transients,
    Cover,
};

using Track = ContentEntryTrack;

// The one rule of a chunk's form that the writer and the reader share: a
// chunk of these kinds begins with its own data, and any children follow
// it. The reader reads the data first and looks for children after it, so
// the writer never writes a child of such a chunk without the data before
// it (writeChunk); the containers and the chunks that carry nothing hold
// their children only.
bool ownDataComesFirst(Kind kind)
{
    return kind != Kind::Container && kind != Kind::Ignored;
}

// An id chunk is a length word of 256 and the id's bytes. Another length is
// a form neither side knows: the reader keeps such a chunk as read, whole,
// and the writer writes it back as it was (unless the track has an id of
// its own to write by then).
bool isKnownKeyLength(uint32_t length) { return length == kIdBytes; }

// One row of the chunk registry: where the chunk lives, what it carries and
// how the track gives and takes it. The getters answer false when the track
// has nothing to write (the write condition).
struct ChunkRule {
    uint32_t id;
    uint32_t parent;
    Kind kind;
    bool (*getText)(const Track&, String&) = nullptr;
    void (*setText)(Track&, const String&) = nullptr;
    bool (*getInt)(const Track&, int32_t&) = nullptr;
    void (*setInt)(Track&, int32_t) = nullptr;
    bool (*getFloat)(const Track&, float&) = nullptr;
    void (*setFloat)(Track&, float) = nullptr;
    bool (*getKey)(const Track&, const ByteKey256*&) = nullptr;
    void (*setKey)(Track&, const ByteKey256&) = nullptr;
};

ChunkRule container(const char (&id)[5], uint32_t parent) { return {metadataChunkId(id), parent, Kind::Container}; }
ChunkRule plain(const char (&id)[5], uint32_t parent, Kind kind) { return {metadataChunkId(id), parent, kind}; }

// ---- the chunk table ---------------------------------------------------------
// One row per known chunk; the write condition of each field is its getter's
// answer.

#define TEXT_CHUNK(ID, PARENT, GET, SET)                                                     \
    ChunkRule                                                                                \
    {                                                                                        \
        metadataChunkId(ID), PARENT, Kind::Text,                                             \
            [](const Track& t, String& v) {                                                  \
                v = t.GET();                                                                 \
                return !v.empty();                                                           \
            },                                                                               \
            [](Track& t, const String& v) { t.SET(v); }                                      \
    }
#define INT_CHUNK(ID, PARENT, GET, SET, COND)                                                \
    ChunkRule                                                                                \
    {                                                                                        \
        metadataChunkId(ID), PARENT, Kind::Int, nullptr, nullptr,                            \
            [](const Track& t, int32_t& v) {                                                 \
                v = int32_t(t.GET());                                                        \
                return COND;                                                                 \
            },                                                                               \
            [](Track& t, int32_t v) { t.SET(v); }                                            \
    }
#define FLOAT_CHUNK(ID, PARENT, GET, SET, COND)                                              \
    ChunkRule                                                                                \
    {                                                                                        \
        metadataChunkId(ID), PARENT, Kind::Float, nullptr, nullptr, nullptr, nullptr,        \
            [](const Track& t, float& v) {                                                   \
                v = t.GET();                                                                 \
                return COND;                                                                 \
            },                                                                               \
            [](Track& t, float v) { t.SET(v); }                                              \
    }
#define LEVEL_CHUNK(ID, HAS, GET, SET)                                                       \
    ChunkRule                                                                                \
    {                                                                                        \
        metadataChunkId(ID), kDATA, Kind::Float, nullptr, nullptr, nullptr, nullptr,         \
            [](const Track& t, float& v) {                                                   \
                v = t.GET();                                                                 \
                return t.HAS();                                                              \
            },                                                                               \
            [](Track& t, float v) { t.SET(v); }                                              \
    }

const std::vector<ChunkRule>& chunkTable()
{
    static const std::vector<ChunkRule> table = {
        container("SRMD", 0),
        container("HDR ", kSRMD),
        plain("VRSN", kHDR, Kind::Version),
        plain("CHKS", kHDR, Kind::Checksum),
        INT_CHUNK("FMOD", kHDR, getModifiedDate, setModifiedDate, v > 0),
        container("DATA", kSRMD),
        TEXT_CHUNK("TIT2", kDATA, getTitle, setTitle),
        TEXT_CHUNK("TPE1", kDATA, getArtist, setArtist),
        TEXT_CHUNK("TALB", kDATA, getAlbum, setAlbum),
        TEXT_CHUNK("TCON", kDATA, getGenre, setGenre),
        TEXT_CHUNK("LABL", kDATA, getLabel, setLabel),
        TEXT_CHUNK("COMM", kDATA, getComment, setComment),
        TEXT_CHUNK("USLT", kDATA, getKeyLyrics, setKeyLyrics),
        TEXT_CHUNK("COM2", kDATA, getRating, setRating),
        TEXT_CHUNK("TPE4", kDATA, getRemixer, setRemixer),
        TEXT_CHUNK("PROD", kDATA, getProducer, setProducer),
        TEXT_CHUNK("TMIX", kDATA, getMix, setMix),
        TEXT_CHUNK("CTLG", kDATA, getCatalogNumber, setCatalogNumber),
        TEXT_CHUNK("TCOM", kDATA, getAttribute18Text, setAttribute18Text),
        TEXT_CHUNK("TIT1", kDATA, getAttribute19Text, setAttribute19Text),
        // A track has a key exactly when its key text is set.
        TEXT_CHUNK("TKEY", kDATA, getKey, setKey),
        TEXT_CHUNK("BPID", kDATA, getBeatportId, setBeatportId),
        TEXT_CHUNK("SGNR", kDATA, getSubgenre, setSubgenre),
        TEXT_CHUNK("VTRK", kDATA, getVinylTrack, setVinylTrack),
        TEXT_CHUNK("TSRC", kDATA, getIsrc, setIsrc),
        ChunkRule{metadataChunkId("AUID"), kDATA, Kind::Key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                  [](const Track& t, const ByteKey256*& v) {
                      v = &t.getAudioId();
                      return !v->isNull();
                  },
                  [](Track& t, const ByteKey256& v) { t.setAudioId(v); }},
        LEVEL_CHUNK("PKDB", hasPeakDb, getPeakDb, setPeakDb),
        LEVEL_CHUNK("PCDB", hasPerceivedDb, getPerceivedDb, setPerceivedDb),
        LEVEL_CHUNK("ANDB", hasAnalyzedDb, getAnalyzedDb, setAnalyzedDb),
        FLOAT_CHUNK("BPMT", kDATA, getBpmTransientCoherence, setBpmTransientCoherence, v > 0.0f),
        FLOAT_CHUNK("HBPM", kDATA, getBpm, setAttr24Float, v > 0.0f),
        // A quality above 1 from an older writer is taken as 1.
        ChunkRule{metadataChunkId("BPMQ"), kDATA, Kind::Float, nullptr, nullptr, nullptr, nullptr,
                  [](const Track& t, float& v) {
                      v = t.getBpmQuality();
                      return v > 0.0f;
                  },
                  [](Track& t, float v) { t.setUnitFloat(v > 1.0f ? 1.0f : v); }},
        INT_CHUNK("BITR", kDATA, getBitrate, setBitrate, v != 0),
        INT_CHUNK("TLEN", kDATA, getPlayTime, setPlayTime, v >= 0),
        plain("PCNT", kDATA, Kind::Ignored),
        INT_CHUNK("RANK", kDATA, getRanking, setRanking, v >= 0),
        INT_CHUNK("TRCK", kDATA, getTrackNumber, setTrackNumber, v > 0),
        INT_CHUNK("TNMO", kDATA, getTrackCount, setTrackCount, v > 0),
        plain("LPTM", kDATA, Kind::Ignored),
        plain("LPDT", kDATA, Kind::Ignored),
        INT_CHUNK("COLR", kDATA, getColor, setColor, v >= 0),
        INT_CHUNK("FLGS", kDATA, getFlags, setFlags, v != 0),
        INT_CHUNK("IPDT", kDATA, getImportDatePacked, setImportDatePacked, v > 0),
        INT_CHUNK("RLDT", kDATA, getReleaseDatePacked, setReleaseDatePacked, v > 0),
        plain("CUEP", kDATA, Kind::Cues),
        plain("TRNS", kDATA, Kind::Transients),
        plain("ARTW", kDATA, Kind::Cover),
        container("LOOP", kDATA),
        TEXT_CHUNK("OTTL", kLOOP, getAttr51Text, setAttr51Text),
        FLOAT_CHUNK("OLSZ", kLOOP, getAttr49, setAttr49Float, v > 0.0f),
        FLOAT_CHUNK("OLST", kLOOP, getAttr50, setAttr50Float, v >= 0.0f),
        ChunkRule{metadataChunkId("OTID"), kLOOP, Kind::Key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                  [](const Track& t, const ByteKey256*& v) {
                      v = &t.getAttr52Key();
                      return !v->isNull();
                  },
                  [](Track& t, const ByteKey256& v) { t.setAttr52Key(v); }},
        INT_CHUNK("SMPT", kLOOP, getAttr53State, setAttr53State, v >= 0),
    };
    return table;
}

#undef TEXT_CHUNK
#undef INT_CHUNK
#undef FLOAT_CHUNK
#undef LEVEL_CHUNK

} // namespace

// ---- the registry ------------------------------------------------------------

namespace {

struct Registry {
    std::map<uint32_t, const ChunkRule*> rules;
    // Known children by parent id (0: the root's only chunk, SRMD), in
    // ascending id order: the order they are written in.
    std::map<uint32_t, std::vector<uint32_t>> children;

    const ChunkRule* find(uint32_t id) const
    {
        auto it = rules.find(id);
        return it == rules.end() ? nullptr : it->second;
    }
    const std::vector<uint32_t>& childrenOf(uint32_t id) const
    {
        static const std::vector<uint32_t> none;
        auto it = children.find(id);
        return it == children.end() ? none : it->second;
    }
    bool isChild(uint32_t parent, uint32_t id) const
    {
        const std::vector<uint32_t>& list = childrenOf(parent);
        return std::binary_search(list.begin(), list.end(), id);
    }
};

std::atomic<const Registry*> g_registry{nullptr};

const Registry* buildRegistry()
{
    auto registry = new Registry;
    for (const ChunkRule& rule : chunkTable()) {
        registry->rules.emplace(rule.id, &rule);
        registry->children[rule.parent].push_back(rule.id);
    }
    for (auto& [parent, list] : registry->children) std::sort(list.begin(), list.end());
    return registry;
}

// ---- writing -------------------------------------------------------------------

// The block is built in memory and handed to the caller's stream in one
// write: the size and count words are patched in place, and the checksum is
// taken from the finished bytes.
class BlockWriter {
public:
    size_t size() const { return m_bytes.size(); }
    const std::vector<uint8_t>& bytes() const { return m_bytes; }
    std::vector<uint8_t>& bytes() { return m_bytes; }
    void truncate(size_t size) { m_bytes.resize(size); }

    void raw(const void* data, size_t count)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        m_bytes.insert(m_bytes.end(), p, p + count);
    }
    void u8(uint8_t v) { m_bytes.push_back(v); }
    void u32(uint32_t v) { raw(&v, 4); }
    void i32(int32_t v) { raw(&v, 4); }
    void f32(float v) { raw(&v, 4); }
    void f64(double v) { raw(&v, 8); }
    void text(const String& v)
    {
        u32(uint32_t(v.size()));
        raw(v.data(), v.size() * 2);
    }
    void patch32(size_t at, uint32_t v) { std::memcpy(m_bytes.data() + at, &v, 4); }

private:
    std::vector<uint8_t> m_bytes;
};

struct EncodeContext {
    EncodeContext(const Registry& r, const Track& t, uint32_t f) : registry(r), track(t), flags(f) {}

    const Registry& registry;
    const Track& track;
    uint32_t flags;
    int32_t version = MetadataCodec::kBlockVersion;
    // Where this encode's CHKS value lies; -1 until CHKS is written.
    int64_t checksumPosition = -1;
    BlockWriter out;
};

void writeCues(BlockWriter& out, const Track::CueVector& cues)
{
    out.u32(uint32_t(cues.size()));
    for (const ContentEntryTrackCue& cue : cues) {
        out.u32(1);
        out.text(cue.getName());
        out.i32(cue.getDisplayOrder());
        out.i32(cue.getType());
        out.f64(cue.getStart());
        out.f64(cue.getLength());
        out.i32(cue.getRepeats());
        out.i32(cue.getHotcue());
    }
}

void writeTransients(EncodeContext& c)
{
    if (c.flags & kMetadataWithoutTransients) return;
    const ByteKey256& audioId = c.track.getAudioId();
    if (audioId.isNull()) return;
    TransientList lists[TransientList::kBands];
    if (!readTransientsFile(audioId, lists, nullptr)) return;
    Hcy::GP::MemoryStream form;
    if (!form.memory().allocateGrowing(Hcy::GP::StorageModeReadWrite, 4096, 1.0f)) return;
    form.setByteOrder(Hcy::GP::ByteOrderLittleEndian);
    serializeTransients(form, lists, true);
    if (form.memory().hasFailed()) return;
    c.out.raw(form.memory().data(), form.memory().position());
}

void writeCover(EncodeContext& c)
{
    if (c.flags & kMetadataWithoutCoverArt) return;
    const String& id = c.track.getCoverArtId();
    CoverArtManager* covers = CoverArtManager::instance();
    if (id.empty() || !covers || !covers->hasCover(id)) return;
    const CoverPicture picture = covers->loadStoredPicture(id, 0);
    if (!picture || !picture->hasPixels() || picture->width() < 1 || picture->height() < 1) return;
    c.out.u8(kCoverVersion);
    c.out.u32(uint32_t(picture->width()));
    c.out.u32(uint32_t(picture->height()));
    c.out.text(toPortableCoverId(id));
    // Rows follow each other without a gap: the ARGB words top row first,
    // each stored little-endian (blue byte first).
    c.out.raw(picture->pixels(), size_t(picture->width()) * size_t(picture->height()) * 4);
}

// The chunk's own data. Without `always`, a field the track has no value
// for writes nothing; with it (children must follow), the field is written
// as the track holds it whenever its kind has a form for that: an empty
// text, the number as it is, the id as it is. False when nothing was
// written.
bool writeOwnData(EncodeContext& c, const ChunkRule& rule, bool always)
{
    BlockWriter& out = c.out;
    const size_t before = out.size();
    switch (rule.kind) {
    case Kind::Container:
    case Kind::Ignored:
        break;
    case Kind::Version:
        out.i32(c.version);
        break;
    case Kind::Checksum:
        // 0 while the sum is taken; patched once the block is complete.
        c.checksumPosition = int64_t(out.size());
        out.u32(0);
        break;
    case Kind::Text: {
        String v;
        if (rule.getText(c.track, v) || always) out.text(v);
        break;
    }
    case Kind::Int: {
        int32_t v = 0;
        if (rule.getInt(c.track, v) || always) out.i32(v);
        break;
    }
    case Kind::Float: {
        float v = 0.0f;
        if (rule.getFloat(c.track, v) || always) out.f32(v);
        break;
    }
    case Kind::Key: {
        const ByteKey256* v = nullptr;
        if ((rule.getKey(c.track, v) || always) && v) {
            out.u32(kIdBytes);
            out.raw(v->data(), kIdBytes);
        }
        break;
    }
    case Kind::Cues:
        writeCues(out, c.track.getCues());
        break;
    case Kind::Transients:
        writeTransients(c);
        break;
    case Kind::Cover:
        writeCover(c);
        break;
    }
    return out.size() > before;
}

// Writes the chunk and everything below it; the bytes written (0 when the
// chunk had nothing to carry and was taken back).
uint32_t writeChunk(EncodeContext& c, uint32_t id)
{
    const ChunkRule* rule = c.registry.find(id);
    if (!rule) return 0;
    BlockWriter& out = c.out;
    const size_t start = out.size();
    out.u32(id);
    out.u32(0);
    out.u32(0);

    // The chunks a decode kept below this one: those of newer writers, and
    // known chunks of a form the reader did not know (kept as read).
    const Track::MetadataChunkMap& preserved = c.track.getMetadataChunks();
    const auto firstPreserved = preserved.lower_bound({id, 0});
    bool anyPreserved = false;
    for (auto it = firstPreserved; it != preserved.end() && it->first.first == id; ++it)
        anyPreserved = anyPreserved || !it->second.empty();

    bool own = writeOwnData(c, *rule, false);
    // Children follow the own data where the reader looks for them.
    if (!own && anyPreserved && ownDataComesFirst(rule->kind)) own = writeOwnData(c, *rule, true);
    const bool childrenFit = own || !ownDataComesFirst(rule->kind);
    uint32_t payload = uint32_t(out.size() - start - kHeaderBytes);
    uint32_t count = 0;
    std::vector<uint32_t> written;
    for (uint32_t child : c.registry.childrenOf(id)) {
        const uint32_t bytes = writeChunk(c, child);
        if (bytes == 0) continue;
        ++count;
        payload += bytes;
        written.push_back(child);
    }
    // Kept chunks after the known ones; a known chunk kept as read only when
    // the track wrote none of that id itself. A chunk whose own data has no
    // form to write (no transients, no picture) cannot hold them.
    if (childrenFit) {
        for (auto it = firstPreserved; it != preserved.end() && it->first.first == id; ++it) {
            if (it->second.empty()) continue;
            if (std::find(written.begin(), written.end(), it->first.second) != written.end()) continue;
            out.raw(it->second.data(), it->second.size());
            payload += uint32_t(it->second.size());
            ++count;
        }
    }
    if (payload == 0) {
        out.truncate(start);
        return 0;
    }
    out.patch32(start + 4, payload);
    out.patch32(start + 8, count);
    return payload + kHeaderBytes;
}

uint32_t sumBytes(const uint8_t* data, size_t count)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < count; ++i) sum += data[i];
    return sum;
}

// The sum over [8, 8 + SRMD's payload size) of a whole block in memory.
uint32_t blockSum(const uint8_t* block, size_t size)
{
    if (size < 8) return 0;
    uint32_t n = 0;
    std::memcpy(&n, block + 4, 4);
    const size_t end = std::min(size, size_t(8) + size_t(n));
    return sumBytes(block + 8, end - 8);
}
uint32_t blockSum(const std::vector<uint8_t>& block) { return blockSum(block.data(), block.size()); }

// ---- reading -------------------------------------------------------------------

// Reads from [pos, end) of the block. Every read checks what remains first;
// a read past the end marks the reader failed and reads nothing.
class BlockReader {
public:
    BlockReader(const uint8_t* data, size_t pos, size_t end) : m_data(data), m_pos(pos), m_end(end) {}

    size_t position() const { return m_pos; }
    size_t end() const { return m_end; }
    uint64_t remaining() const { return m_end - m_pos; }
    bool failed() const { return m_failed; }
    void skipTo(size_t pos) { m_pos = pos; }

    bool take(void* out, uint64_t count)
    {
        if (m_failed || count > remaining()) return fail();
        if (count) std::memcpy(out, m_data + m_pos, size_t(count));
        m_pos += size_t(count);
        return true;
    }
    bool skip(uint64_t count)
    {
        if (m_failed || count > remaining()) return fail();
        m_pos += size_t(count);
        return true;
    }
    bool u8(uint8_t& v) { return take(&v, 1); }
    bool u32(uint32_t& v) { return take(&v, 4); }
    bool i32(int32_t& v) { return take(&v, 4); }
    bool f32(float& v) { return take(&v, 4); }
    bool f64(double& v) { return take(&v, 8); }
    bool text(String& v)
    {
        uint32_t units = 0;
        if (!u32(units)) return false;
        if (uint64_t(units) * 2 > remaining()) return fail();
        v.resize(units);
        return take(v.data(), uint64_t(units) * 2);
    }
    const uint8_t* here() const { return m_data + m_pos; }

private:
    bool fail()
    {
        m_failed = true;
        return false;
    }

    const uint8_t* m_data;
    size_t m_pos;
    size_t m_end;
    bool m_failed = false;
};

using FieldValue = std::variant<String, int32_t, float, ByteKey256>;

// Everything a block carries, held until the whole block has been read and
// checked: only then does any of it reach the track.
struct DecodedBlock {
    std::vector<std::pair<const ChunkRule*, FieldValue>> fields;
    bool hasCues = false;
    Track::CueVector cues;
    bool hasCoverId = false;
    String coverId;
    Track::MetadataChunkMap preserved;
    bool hasTransients = false;
    TransientList transients[TransientList::kBands];
    std::unique_ptr<Picture> cover;
};

// The bytes a file of the track's size (FILESIZE, bytes) holds at most.
uint64_t fileBytesBound(int64_t bytes) { return bytes < 0 ? 0 : uint64_t(bytes); }

struct DecodeContext {
    DecodeContext(const Registry& r, uint32_t f, const uint8_t* b, size_t size, uint64_t limit)
        : registry(r), flags(f), block(b), blockSize(size), payloadLimit(limit)
    {
    }

    const Registry& registry;
    uint32_t flags;
    const uint8_t* block; // the whole block, the caller's
    size_t blockSize;
    uint64_t payloadLimit;
    int32_t version = MetadataCodec::kBlockVersion;
    bool checksumSeen = false;
    DecodedBlock decoded;
};

bool readCues(DecodeContext& c, BlockReader& in)
{
    uint32_t count = 0;
    if (!in.u32(count)) return false;
    // Versions 1 and 2 wrote no record version and no hot cue.
    const bool oldRecords = c.version < 3;
    if (uint64_t(count) * (oldRecords ? kCueRecordMinV1 : kCueRecordMinV3) > in.remaining()) return false;
    c.decoded.hasCues = true;
    c.decoded.cues.clear();
    // The count is bounded by the chunk's bytes (checked above).
    c.decoded.cues.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        if (!oldRecords) {
            uint32_t recordVersion = 0;
            if (!in.u32(recordVersion)) return false;
            // A newer record's layout is unknown: the list ends here and the
            // chunk's remaining bytes are skipped.
            if (recordVersion > 1) break;
        }
        String name;
        int32_t displayOrder = 0, type = 0, repeats = -1, hotcue = ContentEntryTrackCue::kNoHotcue;
        double start = 0.0, length = 0.0;
        if (!in.text(name) || !in.i32(displayOrder) || !in.i32(type) || !in.f64(start) || !in.f64(length) ||
            !in.i32(repeats))
            return false;
        if (!oldRecords && !in.i32(hotcue)) return false;
        // Version 1 stored the type one higher (wrapping, as the word did).
        if (c.version == 1) type = int32_t(uint32_t(type) - 1);
        ContentEntryTrackCue cue;
        cue.setName(name);
        cue.setDisplayOrder(displayOrder);
        cue.setType(type);
        // The record refuses negative positions: the default 0 stays.
        cue.setStart(start);
        cue.setLength(length);
        cue.setRepeats(repeats);
        cue.setHotcue(hotcue);
        c.decoded.cues.push_back(cue);
    }
    return true;
}

bool readTransients(DecodeContext& c, BlockReader& in)
{
    if (c.flags & kMetadataWithoutTransients) return true;
    // The stream form checks its counts against what its storage holds:
    // the storage is this chunk's remaining payload.
    Hcy::GP::MemoryStorage window;
    window.attach(Hcy::GP::StorageModeRead, const_cast<uint8_t*>(in.here()), uint32_t(in.remaining()));
    Hcy::GP::Stream stream(&window);
    stream.setByteOrder(Hcy::GP::ByteOrderLittleEndian);
    TransientList lists[TransientList::kBands];
    if (!serializeTransients(stream, lists, false) || window.hasFailed()) return false;
    if (!in.skip(window.position())) return false;
    c.decoded.hasTransients = true;
    for (int32_t i = 0; i < TransientList::kBands; ++i) c.decoded.transients[i] = std::move(lists[i]);
    return true;
}

bool readCover(DecodeContext& c, BlockReader& in)
{
    if (c.flags & kMetadataWithoutCoverArt) return true;
    uint8_t version = 0;
    if (!in.u8(version)) return false;
    // Pictures of version 6 and older are of a form no longer read.
    if (version <= CoverArtManager::kLastUnreadVersion) return true;
    uint32_t width = 0, height = 0;
    String stored;
    if (!in.u32(width) || !in.u32(height) || !in.text(stored)) return false;
    // No writer puts a larger picture here; such a picture is not taken.
    if (width < 1 || height < 1 || width > kMaxCoverWidth || height > kMaxCoverHeight) return true;
    const uint64_t pixelBytes = uint64_t(width) * uint64_t(height) * 4;
    if (pixelBytes > in.remaining()) return false;
    const String id = version == kLegacyCoverVersion ? fromLegacyCoverId(stored) : fromPortableCoverId(stored);
    c.decoded.hasCoverId = true;
    c.decoded.coverId = id;
    c.decoded.cover.reset();
    CoverArtManager* covers = CoverArtManager::instance();
    if (covers && covers->hasCover(id)) return true;
    auto picture = std::make_unique<Picture>();
    if (!picture->resize(int32_t(width), int32_t(height), true)) return false;
    if (!in.take(picture->pixels(), pixelBytes)) return false;
    c.decoded.cover = std::move(picture);
    return true;
}

bool readChecksum(DecodeContext& c, BlockReader& in)
{
    const size_t at = in.position();
    uint32_t stored = 0;
    if (!in.u32(stored)) return false;
    // The writer summed with 0 in the value's place: leave its own bytes
    // out where they lie in the summed range.
    uint32_t expected = blockSum(c.block, c.blockSize);
    uint32_t n = 0;
    std::memcpy(&n, c.block + 4, 4);
    const uint64_t rangeEnd = uint64_t(8) + n;
    for (size_t i = at; i < at + 4; ++i)
        if (i >= 8 && i < rangeEnd) expected -= c.block[i];
    if (stored != expected) return false;
    c.checksumSeen = true;
    return true;
}

bool readOwnData(DecodeContext& c, const ChunkRule& rule, BlockReader& in)
{
    switch (rule.kind) {
    case Kind::Container:
    case Kind::Ignored:
        return true;
    case Kind::Version: {
        uint32_t version = 0;
        if (!in.u32(version)) return false;
        if (version > uint32_t(MetadataCodec::kBlockVersion)) {
            c.version = -1;
            return false;
        }
        c.version = int32_t(version);
        return true;
    }
    case Kind::Checksum:
        return readChecksum(c, in);
    case Kind::Text: {
        String v;
        if (!in.text(v)) return false;
        c.decoded.fields.emplace_back(&rule, std::move(v));
        return true;
    }
    case Kind::Int: {
        int32_t v = 0;
        if (!in.i32(v)) return false;
        c.decoded.fields.emplace_back(&rule, v);
        return true;
    }
    case Kind::Float: {
        float v = 0.0f;
        if (!in.f32(v)) return false;
        c.decoded.fields.emplace_back(&rule, v);
        return true;
    }
    case Kind::Key: {
        uint32_t length = 0;
        if (!in.u32(length)) return false;
        // Another length: readChunk kept the chunk as read before this.
        if (!isKnownKeyLength(length)) return true;
        uint8_t bytes[kIdBytes];
        if (!in.take(bytes, kIdBytes)) return false;
        ByteKey256 key;
        for (uint32_t i = 0; i < kIdBytes; ++i) key.setByte(i, bytes[i]);
        c.decoded.fields.emplace_back(&rule, key);
        return true;
    }
    case Kind::Cues:
        return readCues(c, in);
    case Kind::Transients:
        return readTransients(c, in);
    case Kind::Cover:
        return readCover(c, in);
    }
    return false;
}

// Reads one chunk at the reader's position, which must lie wholly inside
// the reader's range; the reader is left after it.
bool readChunk(DecodeContext& c, BlockReader& in, uint32_t parent)
{
    uint32_t id = 0, size = 0, count = 0;
    if (!in.u32(id) || !in.u32(size) || !in.u32(count)) return false;
    if (size > c.payloadLimit || size > in.remaining()) return false;
    const size_t chunkStart = in.position() - kHeaderBytes;
    const size_t payloadEnd = in.position() + size;

    if (!c.registry.isChild(parent, id)) {
        // The root must be SRMD; elsewhere an unknown chunk is kept whole
        // (the first of a parent's chunks with the same id).
        if (parent == 0) return false;
        auto& slot = c.decoded.preserved[{parent, id}];
        if (slot.empty())
            slot.assign(c.block + chunkStart, c.block + payloadEnd);
        in.skipTo(payloadEnd);
        return true;
    }

    const ChunkRule& rule = *c.registry.find(id);
    // A known chunk of a form this reader does not know (an id of another
    // length): where its own data ends and its children begin is unknown,
    // so it is kept whole, as read, and written back as it was.
    if (rule.kind == Kind::Key) {
        uint32_t length = kIdBytes;
        if (size >= 4) std::memcpy(&length, c.block + in.position(), 4);
        if (!isKnownKeyLength(length)) {
            auto& slot = c.decoded.preserved[{parent, id}];
            if (slot.empty()) slot.assign(c.block + chunkStart, c.block + payloadEnd);
            in.skipTo(payloadEnd);
            return true;
        }
    }
    BlockReader payload(c.block, in.position(), payloadEnd);
    if (!readOwnData(c, rule, payload) || payload.failed()) return false;
    // Every child holds at least its header.
    if (uint64_t(count) * kHeaderBytes > payload.remaining()) return false;
    for (uint32_t i = 0; i < count; ++i)
        if (!readChunk(c, payload, id)) return false;
    in.skipTo(payloadEnd);
    return true;
}

void applyField(Track& track, const ChunkRule& rule, const FieldValue& value)
{
    switch (rule.kind) {
    case Kind::Text: rule.setText(track, std::get<String>(value)); break;
    case Kind::Int: rule.setInt(track, std::get<int32_t>(value)); break;
    case Kind::Float: rule.setFloat(track, std::get<float>(value)); break;
    case Kind::Key: rule.setKey(track, std::get<ByteKey256>(value)); break;
    default: break;
    }
}

void applyBlock(DecodedBlock& d, int32_t version, Track& track, HeldMetadataFiles& held)
{
    for (const auto& [rule, value] : d.fields) applyField(track, *rule, value);
    if (d.hasCoverId) track.setCoverArtId(d.coverId);
    if (d.hasCues) {
        track.clearCues();
        for (const ContentEntryTrackCue& cue : d.cues) track.insertCue(cue, false);
        track.assignFreeHotcues();
    }
    track.getMetadataChunks() = std::move(d.preserved);
    track.setMetadataVersion(version);

    held.clear();
    held.hasTransients = d.hasTransients;
    for (int32_t i = 0; i < TransientList::kBands; ++i) held.transients[i] = std::move(d.transients[i]);
    if (d.cover) {
        held.cover = std::move(d.cover);
        held.coverArtId = d.coverId;
    }
}

} // namespace

// ---- public entries --------------------------------------------------------------

void MetadataCodec::init()
{
    if (g_registry.load(std::memory_order_acquire)) {
        RTCheck("MetadataCodec::init called twice", kCheckSource, __LINE__);
        return;
    }
    g_registry.store(buildRegistry(), std::memory_order_release);
}

void MetadataCodec::shutdown()
{
    const Registry* registry = g_registry.exchange(nullptr, std::memory_order_acq_rel);
    if (!registry) {
        RTCheck("MetadataCodec::shutdown without init", kCheckSource, __LINE__);
        return;
    }
    delete registry;
}

bool MetadataCodec::isInitialised()
{
    return g_registry.load(std::memory_order_acquire) != nullptr;
}

HeldMetadataFiles::HeldMetadataFiles() = default;
HeldMetadataFiles::~HeldMetadataFiles() = default;

void HeldMetadataFiles::clear()
{
    hasTransients = false;
    for (TransientList& list : transients) list.resize(0);
    cover.reset();
    coverArtId.clear();
}

int32_t encodeTrackMetadata(Hcy::GP::Stream& stream, const SmartPtr<ContentEntryTrack>& track, uint32_t flags)
{
    const Registry* registry = g_registry.load(std::memory_order_acquire);
    if (!registry) {
        RTCheck("MetadataCodec used before init", kCheckSource, __LINE__);
        return 1;
    }
    if (!track) return 1;
    EncodeContext c(*registry, *track, flags);
    writeChunk(c, kSRMD);
    if (c.checksumPosition >= 0) c.out.patch32(size_t(c.checksumPosition), blockSum(c.out.bytes()));
    stream.setByteOrder(Hcy::GP::ByteOrderLittleEndian);
    stream.write(c.out.bytes().data(), uint32_t(c.out.size()));
    return 0;
}

namespace {

// The decode of a whole block of `size` bytes (header and payload) in
// memory, its sizes checked against the file size already.
int32_t decodeBlock(const Registry& registry, const uint8_t* block, size_t size, const SmartPtr<ContentEntryTrack>& track,
                    uint32_t flags, HeldMetadataFiles* held)
{
    DecodeContext c(registry, flags, block, size, fileBytesBound(track->getFileSize()));
    // One list for the fields: a block names each field once.
    c.decoded.fields.reserve(chunkTable().size());
    BlockReader in(block, 0, size);
    if (!readChunk(c, in, 0) || !c.checksumSeen) return 1;

    HeldMetadataFiles local;
    HeldMetadataFiles& files = held ? *held : local;
    applyBlock(c.decoded, c.version, *track, files);
    if (!held) commitHeldMetadataFiles(local, *track);
    return 0;
}

// The registry, or null after an RTCheck.
const Registry* decodingRegistry()
{
    const Registry* registry = g_registry.load(std::memory_order_acquire);
    if (!registry) RTCheck("MetadataCodec used before init", kCheckSource, __LINE__);
    return registry;
}

// The block's whole size from its header (kHeaderBytes at `header`): 0
// when the payload is larger than the file that carries the block (no chunk
// can be) or the whole does not fit 32 bits.
uint64_t checkedBlockBytes(const uint8_t* header, int64_t fileSize)
{
    uint32_t payload = 0;
    std::memcpy(&payload, header + 4, 4);
    const uint64_t blockBytes = uint64_t(kHeaderBytes) + payload;
    if (uint64_t(payload) > fileBytesBound(fileSize) || blockBytes > UINT32_MAX) return 0;
    return blockBytes;
}

} // namespace

int32_t decodeTrackMetadata(Hcy::GP::Stream& stream, const SmartPtr<ContentEntryTrack>& track, uint32_t flags,
                            HeldMetadataFiles* held)
{
    if (held) held->clear();
    const Registry* registry = decodingRegistry();
    if (!registry) return 1;
    if (!track || !stream.storage()) return 1;
    // No chunk can be larger than the file that carries the block; a track
    // whose file size is unknown cannot vouch for any.
    const int64_t fileSize = track->getFileSize();
    if (fileSize < 0) return 1;

    stream.setByteOrder(Hcy::GP::ByteOrderLittleEndian);
    stream.seek(0, Hcy::GP::SeekFromStart);
    uint8_t header[kHeaderBytes];
    if (stream.read(header, kHeaderBytes) != kHeaderBytes) return 1;
    // Both bounds before anything is allocated.
    const uint64_t blockBytes = checkedBlockBytes(header, fileSize);
    const int64_t available = Hcy::GP::storageSize64(*stream.storage());
    if (blockBytes == 0 || available < 0 || blockBytes > uint64_t(available)) return 1;
    std::vector<uint8_t> block(static_cast<size_t>(blockBytes));
    stream.seek(0, Hcy::GP::SeekFromStart);
    if (stream.read(block.data(), uint32_t(blockBytes)) != blockBytes) return 1;
    return decodeBlock(*registry, block.data(), block.size(), track, flags, held);
}

int32_t decodeTrackMetadata(const uint8_t* bytes, size_t size, const SmartPtr<ContentEntryTrack>& track,
                            uint32_t flags, HeldMetadataFiles* held)
{
    if (held) held->clear();
    const Registry* registry = decodingRegistry();
    if (!registry) return 1;
    if (!track || !bytes) return 1;
    const int64_t fileSize = track->getFileSize();
    if (fileSize < 0 || size < kHeaderBytes) return 1;
    const uint64_t blockBytes = checkedBlockBytes(bytes, fileSize);
    if (blockBytes == 0 || blockBytes > size) return 1;
    return decodeBlock(*registry, bytes, size_t(blockBytes), track, flags, held);
}

void commitHeldMetadataFiles(HeldMetadataFiles& held, ContentEntryTrack& track)
{
    if (held.cover) {
        CoverArtManager* covers = CoverArtManager::instance();
        String storedId;
        if (covers && covers->storePicture(*held.cover, storedId) && track.getCoverArtId() == held.coverArtId)
            track.setCoverArtId(storedId);
    }
    // Under the id the track holds now. That may be the block's own id (a
    // new file takes it), and a tag may name the id of any track: lists from
    // a tag never replace a file that is there, the analysis made here of
    // the track that has the id.
    if (held.hasTransients && !track.getAudioId().isNull())
        writeTransientsFile(track.getAudioId(), held.transients, TransientsWrite::KeepExisting);
    held.clear();
}

uint32_t computeBlockChecksum(Hcy::GP::Stream& stream)
{
    const int64_t position = stream.position();
    if (position < 0) return 0;
    stream.seek(0, Hcy::GP::SeekFromStart);
    uint8_t words[8];
    uint32_t sum = 0;
    if (stream.read(words, 8) == 8) {
        uint32_t n = 0;
        std::memcpy(&n, words + 4, 4);
        uint8_t buffer[4096];
        while (n > 0) {
            const uint32_t want = std::min<uint32_t>(n, sizeof buffer);
            const uint32_t got = stream.read(buffer, want);
            sum += sumBytes(buffer, got);
            if (got < want) break;
            n -= got;
        }
    }
    stream.seek(int32_t(position), Hcy::GP::SeekFromStart);
    return sum;
}

void writeZeroBytes(Hcy::GP::Stream& stream, uint32_t n)
{
    static const uint8_t zeros[4096] = {};
    while (n > 0) {
        const uint32_t step = std::min<uint32_t>(n, sizeof zeros);
        if (stream.write(zeros, step) != step) return;
        n -= step;
    }
}

void swapForByteOrder(int32_t byteOrder, uint32_t& value)
{
    if (byteOrder != Hcy::GP::ByteOrderLittleEndian)
        value = (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

namespace {
String replacedUnits(String text, char16_t from, char16_t to)
{
    std::replace(text.begin(), text.end(), from, to);
    return text;
}
} // namespace

String toPortableCoverId(const String& id)
{
    return replacedUnits(id, u'\\', u'/');
}

String fromPortableCoverId(const String& id)
{
    return replacedUnits(id, u'/', u'\\');
}

String fromLegacyCoverId(const String& id)
{
    return replacedUnits(id, u':', u'\\');
}
