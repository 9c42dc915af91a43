#include "Base/Database/AudioFileTags/TagLibXiphCommentTag.h"

#include <FLAC/metadata.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/tiostream.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "Base/Utils/Base91Codec.h"
#include "Base/Database/AudioFileTags/CoverArtManager.h"
#include "Base/Database/AudioFileTags/TagFileAccess.h"
#include "Base/Database/AudioFileTags/TagFileSave.h"
#include "Base/Database/AudioFileTags/TagLibText.h"
#include "Base/Database/AudioFileTags/TagReadProtocol.h"
#include "Base/Database/ContentEntryTrack.h"
#include "libs/gp/BinaryStream.h"
#include "libs/gp/FileSystem.h"

using Hcy::GP::String;
using TagLib::Ogg::XiphComment;

namespace {

// ---- file access --------------------------------------------------------------------

// One file of either kind, opened with its audio properties at average
// accuracy. The stream outlives the file object that reads it.
struct OpenedFile {
    std::unique_ptr<TagLib::IOStream> stream;
    std::unique_ptr<TagLib::Vorbis::File> vorbis;
    std::unique_ptr<TagLib::FLAC::File> flac;

    TagLib::File* file() const
    {
        return vorbis ? static_cast<TagLib::File*>(vorbis.get()) : static_cast<TagLib::File*>(flac.get());
    }
    // The file's comment; a FLAC file without one gets one in memory.
    XiphComment* comment() const { return vorbis ? vorbis->tag() : flac ? flac->xiphComment(true) : nullptr; }
};

// TagLib's file class of the kind on the stream, which `out` does not own.
// Both readers check the content: an Ogg page with a Vorbis header, or the
// "fLaC" marker (after an ID3v2 tag at most). Anything else is not valid
// and is never saved.
bool attachFile(int32_t kind, TagLib::IOStream* stream, OpenedFile& out)
{
    if (!stream || !stream->isOpen()) return false;
    if (kind == TagLibXiphCommentTag::KindVorbis)
        out.vorbis = std::make_unique<TagLib::Vorbis::File>(stream, true, TagLib::AudioProperties::Average);
    else if (kind == TagLibXiphCommentTag::KindFlac)
        out.flac = std::make_unique<TagLib::FLAC::File>(stream, TagLib::ID3v2::FrameFactory::instance(), true,
                                                        TagLib::AudioProperties::Average);
    return out.file() != nullptr;
}

// A read opens the file read-only through the cached stream (TagLib's own
// stream seeks and refills the same blocks many times a file).
bool openForReading(int32_t kind, const SmartPtr<ContentEntryTrack>& track, OpenedFile& out)
{
    const std::string path = nativePathOf(track);
    if (path.empty()) return false;
    out.stream = openTagFileForReading(path);
    return attachFile(kind, out.stream.get(), out);
}

// ---- texts and numbers --------------------------------------------------------------

TagLib::String toTag(const String& text) { return TagLib::String(Hcy::GP::toUtf8(text), TagLib::String::UTF8); }

String fromTag(const TagLib::String& text) { return fromTagLibText(text); }

// The leading integer as "%i" reads it (blanks first, a sign, a decimal,
// octal "0" or hex "0x" number); 0 when there is none.
int32_t leadingInt(const TagLib::String& text)
{
    const std::string s = text.to8Bit(true);
    errno = 0;
    const long value = std::strtol(s.c_str(), nullptr, 0);
    return int32_t(std::clamp<long>(value, INT32_MIN, INT32_MAX));
}

TagLib::String number(int32_t value) { return TagLib::String::number(value); }

// Removes every value of the field, then adds the text as its one value
// when it is not empty.
void replaceField(XiphComment& comment, const char* field, const String& text)
{
    comment.removeFields(field);
    if (!text.empty()) comment.addField(field, toTag(text), false);
}

// The date of a DATE or YEAR text: "2011", "2011-03" or "2011-03-07"
// (anything after the day, such as a time, ignored); a month or day missing
// or out of range counts as 1. A text without a year clears the date (the
// track's setter stores no date for a year outside 1..3000).
void readDate(ContentEntryTrack& track, const std::string& text)
{
    char* end = nullptr;
    const long year = std::strtol(text.c_str(), &end, 10);
    long parts[2] = {0, 0};
    for (long& part : parts) {
        if (*end != '-') break;
        const char* from = end + 1;
        part = std::strtol(from, &end, 10);
        if (end == from) break;
    }
    const int32_t month = parts[0] >= 1 && parts[0] <= 12 ? int32_t(parts[0]) : 1;
    const int32_t day = parts[1] >= 1 && parts[1] <= 31 ? int32_t(parts[1]) : 1;
    track.setReleaseDate(day, month, int32_t(std::clamp<long>(year, 0, INT32_MAX)));
}

// The total of tracks: TRACKTOTAL, else TOTALTRACKS, else what follows a
// "/" in TRACKNUMBER ("5/12"); 0 when none holds a positive number.
int32_t trackTotal(const XiphComment& comment)
{
    TagLib::String total = TagLibXiphCommentTag::firstFieldValue(comment, "TRACKTOTAL");
    if (total.isEmpty()) total = TagLibXiphCommentTag::firstFieldValue(comment, "TOTALTRACKS");
    if (total.isEmpty()) {
        const TagLib::String numberText = TagLibXiphCommentTag::firstFieldValue(comment, "TRACKNUMBER");
        const int slash = numberText.find("/");
        if (slash >= 0) total = numberText.substr(unsigned(slash) + 1);
    }
    return std::max(0, leadingInt(total));
}

// DATE holds the whole date when month and day are known, else the year;
// YEAR is removed, and both go without a date.
void writeDate(XiphComment& comment, int32_t packed)
{
    comment.removeFields("YEAR");
    comment.removeFields("DATE");
    if (packed <= 0) return;
    const UnpackedDate d = unpackDate(packed);
    if (d.year <= 0) return;
    char text[48];
    if (d.month > 0 && d.day > 0) std::snprintf(text, sizeof text, "%i-%.2i-%.2i", d.year, d.month, d.day);
    else std::snprintf(text, sizeof text, "%i", d.year);
    comment.addField("DATE", TagLib::String(text), false);
}

// ---- the private block --------------------------------------------------------------

// The padded block as basE91 characters; empty when it cannot be encoded.
TagLib::String encodeBlockText(const SmartPtr<ContentEntryTrack>& track, bool withTransients)
{
    std::vector<uint8_t> block = encodePaddedTrackMetadata(track, withTransients);
    if (block.empty() || block.size() > UINT32_MAX / 2) return TagLib::String();
    Hcy::GP::MemoryStorage in, out;
    in.attach(Hcy::GP::StorageModeRead, block.data(), uint32_t(block.size()));
    if (!out.allocateGrowing(Hcy::GP::StorageModeReadWrite, uint32_t(block.size() * 5 / 4 + 16), 1.0f))
        return TagLib::String();
    Base91Codec codec;
    const uint32_t characters = codec.encode(in, out);
    return TagLib::String(std::string(reinterpret_cast<const char*>(out.data()), characters), TagLib::String::Latin1);
}

// The bytes of a basE91 text (characters outside the alphabet skipped):
// on the stack for a block of the usual size, on the heap for a larger one.
class DecodedBlockText {
public:
    explicit DecodedBlockText(const TagLib::String& text)
    {
        // TagLib holds the text as wide units; the alphabet is ASCII, so
        // each unit's low byte is all the decoder looks at.
        const size_t count = text.size();
        if (count == 0) return;
        uint8_t* out = m_local;
        if (count + 1 > sizeof m_local) {
            m_heap.reset(new (std::nothrow) uint8_t[count + 1]);
            if (!m_heap) return;
            out = m_heap.get();
        }
        m_data = out;
        m_size = Base91Codec::decodeCharacters(text.toCWString(), count, out);
    }
    const uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }

private:
    uint8_t m_local[4096];
    std::unique_ptr<uint8_t[]> m_heap;
    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
};

// ---- reading and writing ------------------------------------------------------------

// hasPictures, when given, tells whether TagLib found a PICTURE block in a
// FLAC file.
bool readComment(int32_t kind, const SmartPtr<ContentEntryTrack>& track, bool skipPrivateBlock, bool withTransients,
                 bool* hasPictures = nullptr)
{
    OpenedFile opened;
    if (!openForReading(kind, track, opened)) return false;
    TagLib::File* file = opened.file();
    if (!file->isOpen() || !file->isValid()) return false;
    XiphComment* comment = opened.comment();
    if (!comment) return false;
    if (hasPictures) *hasPictures = opened.flac && !opened.flac->pictureList().isEmpty();
    ContentEntryTrack& t = *track;

    TagReadProtocol protocol(track);

    // A text read only when not empty, cleaned.
    const auto setIfText = [](const TagLib::String& text, auto set) {
        if (text.isEmpty()) return;
        String value = fromTag(text);
        cleanXiphText(value);
        set(value);
    };
    setIfText(comment->title(), [&](const String& v) { t.setTitle(v); });
    setIfText(comment->album(), [&](const String& v) { t.setAlbum(v); });
    setIfText(comment->artist(), [&](const String& v) { t.setArtist(v); });
    // The search for moved files matches by these three only.
    if (skipPrivateBlock) return true;

    // The field names are made once: each read would otherwise make every
    // name anew as a TagLib text. Made on first use, which is thread-safe;
    // reads only look them up.
    static const TagLib::String kOrganization("ORGANIZATION"), kPublisher("PUBLISHER"), kComment("COMMENT"),
        kDate("DATE"), kYear("YEAR"), kMixArtist("MIXARTIST"), kInitialKey("INITIALKEY"), kBpm("BPM"),
        kRating("RATING WMP"), kBlock(TagLibXiphCommentTag::kPrivateField);
    TagLib::String label = TagLibXiphCommentTag::firstFieldValue(*comment, kOrganization);
    if (label.isEmpty()) label = TagLibXiphCommentTag::firstFieldValue(*comment, kPublisher);
    setIfText(label, [&](const String& v) { t.setLabel(v); });
    if (const TagLib::AudioProperties* properties = file->audioProperties(); properties && properties->bitrate() > 0)
        t.setBitrate(bitrateFromKbps(properties->bitrate()));
    // TagLib reads the number unsigned; a negative text is no track number.
    const int32_t trackNumber = int32_t(comment->track());
    t.setTrackNumber(trackNumber < 0 ? 0 : trackNumber);
    t.setTrackCount(trackTotal(*comment));
    setIfText(TagLibXiphCommentTag::firstFieldValue(*comment, kComment), [&](const String& v) { t.setComment(v); });
    setIfText(comment->genre(), [&](const String& v) { t.setGenre(v); });

    // DATE is where this writer and most taggers put the date; YEAR is the
    // older field.
    TagLib::String date = TagLibXiphCommentTag::firstFieldValue(*comment, kDate);
    if (date.isEmpty()) date = TagLibXiphCommentTag::firstFieldValue(*comment, kYear);
    if (!date.isEmpty()) readDate(t, date.to8Bit(true));

    setIfText(TagLibXiphCommentTag::firstFieldValue(*comment, kMixArtist), [&](const String& v) { t.setRemixer(v); });
    setIfText(TagLibXiphCommentTag::firstFieldValue(*comment, kInitialKey), [&](const String& v) { t.setKey(v); });
    if (const TagLib::String bpm = TagLibXiphCommentTag::firstFieldValue(*comment, kBpm); !bpm.isEmpty())
        t.setAttr24Float(float(leadingInt(bpm)));
    if (const TagLib::String rating = TagLibXiphCommentTag::firstFieldValue(*comment, kRating); !rating.isEmpty())
        t.setRanking(leadingInt(rating));

    const TagLib::String blockText = TagLibXiphCommentTag::firstFieldValue(*comment, kBlock);
    if (!blockText.isEmpty()) {
        // The stored size is the decoded byte count, padding included.
        const DecodedBlockText block(blockText);
        protocol.applyPrivateBlock(block.data(), block.size(), withTransients);
    }
    return true;
}

// Changes the comment of the file TagLib reads from the stream and saves it.
bool editComment(int32_t kind, const SmartPtr<ContentEntryTrack>& track, bool withPrivateBlock, bool withTransients,
                 TagLib::IOStream& stream)
{
    OpenedFile opened;
    if (!attachFile(kind, &stream, opened)) return false;
    TagLib::File* file = opened.file();
    // A file that is not what its extension says stops here, never saved.
    if (!file->isOpen() || !file->isValid()) return false;
    XiphComment* comment = opened.comment();
    if (!comment) return false;
    const ContentEntryTrack& t = *track;

    comment->setTitle(toTag(t.getTitle()));
    comment->setAlbum(toTag(t.getAlbum()));
    comment->setArtist(toTag(t.getArtist()));
    // One label field: other taggers' PUBLISHER goes.
    comment->removeFields("PUBLISHER");
    replaceField(*comment, "ORGANIZATION", t.getLabel());
    comment->setTrack(unsigned(std::max(0, t.getTrackNumber())));
    // A number written with its total writes both: a total left from
    // before showed "5/12" after track 5 of 9 was written. Without a total
    // the file's stays (it is read as the track's).
    if (t.getTrackNumber() > 0 && t.getTrackCount() > 0) {
        comment->removeFields("TOTALTRACKS");
        comment->addField("TRACKTOTAL", number(t.getTrackCount()), true);
    }
    replaceField(*comment, "COMMENT", t.getComment());
    comment->setGenre(toTag(t.getGenre()));
    writeDate(*comment, t.getReleaseDatePacked());

    comment->removeFields("BPM");
    if (t.getBpm() > 0.0f) {
        // The default rounding: a half goes to the even neighbour.
        const double rounded = std::nearbyint(double(t.getBpm()));
        comment->addField("BPM", number(int32_t(std::min(rounded, double(INT32_MAX)))), false);
    }
    comment->removeFields("RATING WMP");
    if (t.getRanking() >= 0) comment->addField("RATING WMP", number(t.getRanking()), false);
    replaceField(*comment, "INITIALKEY", t.getKey());
    replaceField(*comment, "MIXARTIST", t.getRemixer());

    comment->removeFields(TagLibXiphCommentTag::kPrivateField);
    if (withPrivateBlock) {
        const TagLib::String text = encodeBlockText(track, withTransients);
        if (!text.isEmpty()) comment->addField(TagLibXiphCommentTag::kPrivateField, text, false);
    }
    return file->save();
}

bool writeComment(int32_t kind, const SmartPtr<ContentEntryTrack>& track, bool withPrivateBlock, bool withTransients)
{
    const std::string path = nativePathOf(track);
    if (path.empty()) return false;
    return saveTagFile(path, [&](TagLib::IOStream& copy) {
        return editComment(kind, track, withPrivateBlock, withTransients, copy);
    });
}

// ---- FLAC pictures ------------------------------------------------------------------

// libFLAC's metadata chain reads through these over the program's file
// storage.
size_t readCallback(void* buffer, size_t size, size_t count, FLAC__IOHandle handle)
{
    auto& file = *static_cast<Hcy::GP::FileStream*>(handle);
    if (size == 0 || count == 0) return 0;
    const size_t wanted = std::min<size_t>(size * count, UINT32_MAX / size * size);
    const uint32_t got = file.file().read(buffer, uint32_t(wanted));
    return got / size;
}

int seekCallback(FLAC__IOHandle handle, FLAC__int64 offset, int origin)
{
    auto& file = *static_cast<Hcy::GP::FileStream*>(handle);
    if (origin != SEEK_SET && origin != SEEK_CUR && origin != SEEK_END) return -1;
    const int ours = origin == SEEK_SET   ? Hcy::GP::SeekFromStart
                     : origin == SEEK_CUR ? Hcy::GP::SeekFromCurrent
                                          : Hcy::GP::SeekFromEnd;
    file.file().seek64(int64_t(offset), ours);
    return file.file().isGood() ? 0 : -1;
}

FLAC__int64 tellCallback(FLAC__IOHandle handle)
{
    return FLAC__int64(static_cast<Hcy::GP::FileStream*>(handle)->file().getPosition64());
}

void readFlacPictures(const SmartPtr<ContentEntryTrack>& track)
{
    Hcy::GP::FileStream file;
    if (!file.open(track->getLocation(), 1)) return;
    const auto chain =
        std::unique_ptr<FLAC__Metadata_Chain, void (*)(FLAC__Metadata_Chain*)>(FLAC__metadata_chain_new(),
                                                                               &FLAC__metadata_chain_delete);
    const auto iterator = std::unique_ptr<FLAC__Metadata_Iterator, void (*)(FLAC__Metadata_Iterator*)>(
        FLAC__metadata_iterator_new(), &FLAC__metadata_iterator_delete);
    if (!chain || !iterator) return;
    FLAC__IOCallbacks callbacks{};
    callbacks.read = &readCallback;
    callbacks.seek = &seekCallback;
    callbacks.tell = &tellCallback;
    // libFLAC checks every block's lengths against the block as it reads
    // the chain: a picture whose lengths reach past its block fails the
    // whole chain, and the track keeps no cover.
    if (!FLAC__metadata_chain_read_with_callbacks(chain.get(), &file, callbacks)) return;
    FLAC__metadata_iterator_init(iterator.get(), chain.get());
    do {
        const FLAC__StreamMetadata* block = FLAC__metadata_iterator_get_block(iterator.get());
        if (!block || block->type != FLAC__METADATA_TYPE_PICTURE) continue;
        const FLAC__StreamMetadata_Picture& picture = block->data.picture;
        if (!picture.data || picture.data_length == 0) continue;
        String id;
        if (storeEmbeddedCover(picture.data, picture.data_length, id)) track->setCoverArtId(id);
    } while (FLAC__metadata_iterator_next(iterator.get()));
}

} // namespace

// ---- TagLibXiphCommentTag -----------------------------------------------------------

bool TagLibXiphCommentTag::write(int32_t kind, const SmartPtr<ContentEntryTrack>& track, bool withPrivateBlock,
                                 bool withTransients)
{
    return writeComment(kind, track, withPrivateBlock, withTransients);
}

bool TagLibXiphCommentTag::read(int32_t kind, const SmartPtr<ContentEntryTrack>& track, bool skipPrivateBlock,
                                bool withTransients)
{
    return readComment(kind, track, skipPrivateBlock, withTransients);
}

TagLib::String TagLibXiphCommentTag::firstFieldValue(const XiphComment& comment, const char* field)
{
    return firstFieldValue(comment, TagLib::String(field));
}

TagLib::String TagLibXiphCommentTag::firstFieldValue(const XiphComment& comment, const TagLib::String& field)
{
    const TagLib::Ogg::FieldListMap& fields = comment.fieldListMap();
    const auto it = fields.find(field);
    if (it == fields.end()) return TagLib::String();
    for (const TagLib::String& value : it->second)
        if (!value.isEmpty()) return value;
    return TagLib::String();
}

void cleanXiphText(String& text)
{
    for (char16_t& c : text)
        if (c < 32) c = u' ';
    if (std::all_of(text.begin(), text.end(), [](char16_t c) { return c == u' '; })) text.clear();
}

// ---- the tag classes ----------------------------------------------------------------

int32_t VorbisTag::read(const SmartPtr<ContentEntryTrack>& track, bool skipPrivateBlock, bool withTransients)
{
    return TagLibXiphCommentTag::read(KindVorbis, track, skipPrivateBlock, withTransients) ? 0 : 1;
}

int32_t VorbisTag::write(const SmartPtr<ContentEntryTrack>& track, bool withPrivateBlock, bool withTransients, bool)
{
    return TagLibXiphCommentTag::write(KindVorbis, track, withPrivateBlock, withTransients) ? 0 : 1;
}

int32_t FLACTag::read(const SmartPtr<ContentEntryTrack>& track, bool skipPrivateBlock, bool withTransients)
{
    if (!track || track->getLocation().isEmpty()) return 1;
    bool hasPictures = false;
    if (!readComment(KindFlac, track, skipPrivateBlock, withTransients, &hasPictures)) return 1;
    // Embedded pictures are read once: a cover the track has stays. TagLib
    // has walked the blocks already: where it found no picture the chain
    // holds none either (a picture it cannot parse is one whose lengths
    // break its block, which fails libFLAC's chain too), and the second
    // pass over the file is saved.
    if (!track->getCoverArtId().empty() || !hasPictures) return 0;
    readFlacPictures(track);
    return 0;
}

int32_t FLACTag::write(const SmartPtr<ContentEntryTrack>& track, bool withPrivateBlock, bool withTransients, bool)
{
    return TagLibXiphCommentTag::write(KindFlac, track, withPrivateBlock, withTransients) ? 0 : 1;
}
