#include "Base/Database/AudioFileTags/TagLibId3v2FileTag.h"

#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/popularimeterframe.h>
#include <taglib/privateframe.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfilestream.h>
#include <taglib/unknownframe.h>
#include <taglib/unsynchronizedlyricsframe.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Base/Analysis/Id3Genres.h"
#include "Base/Database/AudioFileTags/TagFileAccess.h"
#include "Base/Database/AudioFileTags/TagFileSave.h"
#include "Base/Database/AudioFileTags/TagLibText.h"
#include "Base/Database/AudioFileTags/TagReadProtocol.h"
#include "Base/Database/AudioFileTags/TagReadStream.h"
#include "Base/Database/ContentEntryTrack.h"
#include "libs/gp/PosixIo.h"
#include "libs/gp/FileSystem.h"

using Hcy::GP::String;
namespace ID3v2 = TagLib::ID3v2;

namespace {

// ---- file access --------------------------------------------------------------------

std::unique_ptr<TagLib::IOStream> defaultOpener(const std::string& nativePath)
{
    // Only a regular file, opened without waiting: a named pipe under an
    // audio file's name would hold TagLib's own open for good. A file that
    // cannot be opened for writing is read; the save then fails.
    int fd = Hcy::GP::openRegularFile(nativePath.c_str(), O_RDWR);
    bool readOnly = false;
    if (fd < 0 && errno != EINVAL) {
        fd = Hcy::GP::openRegularFile(nativePath.c_str(), O_RDONLY);
        readOnly = true;
    }
    // A stream of no file: closed from the start.
    if (fd < 0) return std::make_unique<TagReadStream>(std::string());
    return std::make_unique<TagLib::FileStream>(fd, readOnly);
}

std::atomic<TagFileOpener> g_opener{nullptr};

// One file of either kind, opened with its audio properties at average
// accuracy. The stream outlives the file object that reads it.
struct OpenedFile {
    std::unique_ptr<TagLib::IOStream> stream;
    std::unique_ptr<TagLib::MPEG::File> mpeg;
    std::unique_ptr<TagLib::RIFF::AIFF::File> aiff;

    TagLib::File* file() const
    {
        return mpeg ? static_cast<TagLib::File*>(mpeg.get()) : static_cast<TagLib::File*>(aiff.get());
    }
    // The file's ID3v2 tag, made in memory when it has none.
    ID3v2::Tag* id3v2() const { return mpeg ? mpeg->ID3v2Tag(true) : aiff ? aiff->tag() : nullptr; }
    // The generic tag: for MP3 the ID3v2 tag with the ID3v1 or APE tag the
    // file has; for AIFF the ID3v2 tag itself.
    TagLib::Tag* generic() const { return mpeg ? mpeg->tag() : aiff ? aiff->tag() : nullptr; }
    // The MP3's tag types on disk when it was opened, ID3v2 always.
    int mpegTagTypes = TagLib::MPEG::File::ID3v2;
};

// TagLib's AIFF reader takes any file for an AIFF and appends its ID3 chunk
// to whatever the file holds: an MP3 or a WAV named .aiff would be damaged
// by the write. Only a FORM of type AIFF or AIFC is one.
bool isAiffForm(TagLib::IOStream& stream)
{
    stream.seek(0);
    const TagLib::ByteVector head = stream.readBlock(12);
    stream.seek(0);
    return head.size() == 12 && head.startsWith("FORM") && (head.mid(8, 4) == "AIFF" || head.mid(8, 4) == "AIFC");
}

// The chunks of an AIFF form in their order, as id and size, the ID3 chunk
// left out (the writer's own). False for a damaged form: a chunk that runs
// past the end of the file (a file cut short: its sound chunk claims more
// than is there) or bytes at its end too few for a chunk header. TagLib
// saved such a file without its sound chunk and called it done; the writer
// refuses it instead, the file unchanged.
using ChunkList = std::vector<std::pair<std::string, uint64_t>>;
bool aiffChunks(TagLib::IOStream& stream, ChunkList& chunks)
{
    chunks.clear();
    stream.seek(0, TagLib::IOStream::End);
    const int64_t length = stream.tell();
    stream.seek(0);
    const TagLib::ByteVector form = stream.readBlock(12);
    if (form.size() < 12) return false;
    // Bytes after the form are not the form's: left to whoever put them there.
    const int64_t end = std::min<int64_t>(length, 8 + int64_t(form.toUInt(4U, true)));
    int64_t at = 12;
    while (at < end) {
        if (end - at < 8) return false;
        stream.seek(long(at));
        const TagLib::ByteVector header = stream.readBlock(8);
        if (header.size() < 8) return false;
        const uint64_t size = header.toUInt(4U, true);
        if (uint64_t(end - at - 8) < size) return false;
        const std::string id(header.data(), 4);
        if (id != "ID3 " && id != "id3 ") chunks.emplace_back(id, size);
        // The pad byte after an odd size; one missing at the very end is
        // no damage.
        at += 8 + int64_t(size) + int64_t(size & 1);
    }
    stream.seek(0);
    return true;
}

// TagLib's file class of the kind on the stream, which `out` does not own.
bool attachFile(int32_t kind, TagLib::IOStream* stream, OpenedFile& out)
{
    if (!stream || !stream->isOpen()) return false;
    if (kind == TagLibId3v2FileTag::KindAiff && !isAiffForm(*stream)) return false;
    if (kind == TagLibId3v2FileTag::KindMpeg) {
        out.mpeg = std::make_unique<TagLib::MPEG::File>(stream, ID3v2::FrameFactory::instance(), true,
                                                        TagLib::AudioProperties::Average);
        if (out.mpeg->hasID3v1Tag()) out.mpegTagTypes |= TagLib::MPEG::File::ID3v1;
        if (out.mpeg->hasAPETag()) out.mpegTagTypes |= TagLib::MPEG::File::APE;
    } else if (kind == TagLibId3v2FileTag::KindAiff)
        out.aiff = std::make_unique<TagLib::RIFF::AIFF::File>(stream, true, TagLib::AudioProperties::Average);
    return out.file() != nullptr;
}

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

// A cleaned text, empty when the tag's text is.
String cleaned(const TagLib::String& text)
{
    String out = fromTag(text);
    if (!out.empty()) cleanTagText(out);
    return out;
}

// TagLib's integer conversion: an optional minus sign, then the decimal
// digits up to the first other character; 0 when there are none.
int32_t leadingInt(const std::string& text)
{
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > INT32_MAX) value = INT32_MAX;
    }
    return int32_t(negative ? -value : value);
}

// True when the text is a decimal int32 as printing it gives it: an
// optional minus sign, digits without a leading zero (but "0"), no sign on
// zero, no other character.
bool isPlainInt(const std::string& text, int32_t& value)
{
    size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
    const bool negative = i == 1;
    if (i == text.size() || text.size() - i > 10) return false;
    if (text[i] == '0' && (text.size() - i > 1 || negative)) return false;
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    if (negative) v = -v;
    if (v < INT32_MIN || v > INT32_MAX) return false;
    value = int32_t(v);
    return true;
}

std::string frameText(const ID3v2::Frame* frame) { return frame ? frame->toString().to8Bit(true) : std::string(); }

void addTextFrame(ID3v2::Tag* tag, const char* id, const TagLib::String& text)
{
    auto* frame = new ID3v2::TextIdentificationFrame(TagLib::ByteVector(id), TagLib::String::Latin1);
    frame->setText(text);
    tag->addFrame(frame);
}

// A text frame the mapping owns: every old frame removed, one new frame for
// a text.
void replaceTextFrame(ID3v2::Tag* tag, const char* id, const String& text)
{
    TagLibId3v2FileTag::removeFrames(tag, id);
    if (!text.empty()) addTextFrame(tag, id, toTag(text));
}

// Sets the field when the first frame of the id holds a text.
template <class Setter>
void readTextFrame(ID3v2::Tag* tag, const char* id, Setter set)
{
    const ID3v2::Frame* frame = TagLibId3v2FileTag::findFrame(tag, id);
    if (!frame) return;
    const TagLib::String text = frame->toString();
    if (!text.isEmpty()) set(cleaned(text));
}

// The count of a PCNT frame (a big-endian number of four bytes or more);
// 0 when it holds none.
unsigned int playCounterOf(const ID3v2::Frame* frame)
{
    const auto* unknown = dynamic_cast<const ID3v2::UnknownFrame*>(frame);
    const TagLib::ByteVector data = unknown ? unknown->data() : TagLib::ByteVector();
    uint64_t count = 0;
    for (unsigned int i = 0; i < data.size() && i < 8; ++i) count = count << 8 | uint8_t(data[i]);
    return unsigned(std::min<uint64_t>(count, UINT32_MAX));
}

// TagLib has no class of its own for the frame: it is made from its bytes
// (header of a version 4 tag; TagLib renders it for the tag's version).
void addPlayCounterFrame(ID3v2::Tag* tag, unsigned int count)
{
    TagLib::ByteVector bytes("PCNT", 4);
    bytes.append(TagLib::ByteVector::fromUInt(4U, true));
    bytes.append(char(0));
    bytes.append(char(0));
    bytes.append(TagLib::ByteVector::fromUInt(count, true));
    ID3v2::Header header;
    header.setMajorVersion(4);
    if (ID3v2::Frame* frame = ID3v2::FrameFactory::instance()->createFrame(bytes, &header)) tag->addFrame(frame);
}

// ---- field steps --------------------------------------------------------------------

void readGenre(ContentEntryTrack& track, ID3v2::Tag* tag, TagLib::Tag* generic)
{
    // The TCON frame's own text: TagLib's genre() turns every number it can
    // read into a name, also "017", where only the plain number is one.
    const ID3v2::Frame* frame = TagLibId3v2FileTag::findFrame(tag, "TCON");
    const std::string g = frame ? frameText(frame) : generic->genre().to8Bit(true);
    if (g.empty()) return;
    // Only the plain number of a genre is one ("17", not "017", "+17" or
    // "17 "): the text that printing its number gives back.
    int32_t n = 0;
    if (isPlainInt(g, n)) {
        const char16_t* name = id3v1GenreName(n);
        if (name[0] != 0) {
            track.setGenre(String(name));
            return;
        }
    }
    String text = Hcy::GP::W(g);
    cleanTagText(text);
    track.setGenre(text);
}

void readTrackNumber(ContentEntryTrack& track, ID3v2::Tag* tag)
{
    const ID3v2::Frame* frame = TagLibId3v2FileTag::findFrame(tag, "TRCK");
    if (!frame) return;
    const std::string text = frameText(frame);
    const size_t slash = text.find('/');
    const int32_t number = leadingInt(text.substr(0, slash));
    const int32_t count = slash == std::string::npos ? 0 : leadingInt(text.substr(slash + 1));
    if (number >= 0) track.setTrackNumber(number);
    if (count >= 0) track.setTrackCount(count);
}

void readReleaseDate(ContentEntryTrack& track, ID3v2::Tag* tag, TagLib::Tag* generic)
{
    TagLibId3v2FileTag::DateRecord date;
    TagLibId3v2FileTag::readRecordingDate(tag, date);
    const int32_t year = int32_t(generic->year());
    const auto plausible = [](int32_t y) { return y >= 1001 && y <= 2999; };
    if (plausible(date.year) && date.year == year) {
        const int32_t month = date.month >= 1 && date.month <= 12 ? date.month : 1;
        const int32_t day = date.day >= 1 && date.day <= 31 ? date.day : 1;
        track.setReleaseDate(day, month, date.year);
    } else if (plausible(year)) {
        // The generic year is the TDRC frame's own for an ID3v2 tag: a year
        // the frame's date is refused for ("999") is refused here too.
        track.setReleaseDate(1, 1, year);
    }
}

void writeTrackNumber(const ContentEntryTrack& track, ID3v2::Tag* tag, TagLib::Tag* generic)
{
    TagLibId3v2FileTag::removeFrames(tag, "TRCK");
    const int32_t number = track.getTrackNumber(), count = track.getTrackCount();
    if (number <= 0) {
        generic->setTrack(0);
        return;
    }
    char text[32];
    if (count > 0) std::snprintf(text, sizeof text, "%i/%i", number, count);
    else std::snprintf(text, sizeof text, "%i", number);
    addTextFrame(tag, "TRCK", TagLib::String(text));
}

void writeReleaseDate(const ContentEntryTrack& track, ID3v2::Tag* tag, TagLib::Tag* generic)
{
    if (track.getReleaseDatePacked() <= 0) {
        generic->setYear(0);
        return;
    }
    TagLibId3v2FileTag::removeFrames(tag, "TDRC");
    const UnpackedDate d = unpackDate(track.getReleaseDatePacked());
    char text[48];
    if (d.year == 0) std::snprintf(text, sizeof text, "0");
    else if (d.month > 0 && d.day > 0) std::snprintf(text, sizeof text, "%i-%.2i-%.2i", d.year, d.month, d.day);
    else std::snprintf(text, sizeof text, "%i", d.year);
    addTextFrame(tag, "TDRC", TagLib::String(text));
}

bool readTag(int32_t kind, const SmartPtr<ContentEntryTrack>& track, bool withTransients)
{
    OpenedFile opened;
    if (!openForReading(kind, track, opened)) return false;
    TagLib::File* file = opened.file();
    if (!file->isOpen() || !file->isValid() || !opened.generic() || !file->audioProperties()) return false;
    ID3v2::Tag* tag = opened.id3v2();
    TagLib::Tag* generic = opened.generic();
    if (!tag) return false;
    ContentEntryTrack& t = *track;

    TagReadProtocol protocol(track);

    const auto setIfText = [](const TagLib::String& text, auto set) {
        if (!text.isEmpty()) set(cleaned(text));
    };
    setIfText(generic->title(), [&](const String& v) { t.setTitle(v); });
    readTextFrame(tag, "TIT1", [&](const String& v) { t.setAttribute19Text(v); });
    setIfText(generic->album(), [&](const String& v) { t.setAlbum(v); });
    setIfText(generic->artist(), [&](const String& v) { t.setArtist(v); });
    const TagLib::AudioProperties* properties = file->audioProperties();
    if (properties->lengthInSeconds() >= 0) t.setPlayTime(properties->lengthInSeconds());
    if (properties->bitrate() > 0) t.setBitrate(bitrateFromKbps(properties->bitrate()));
    readTextFrame(tag, "TPUB", [&](const String& v) { t.setLabel(v); });
    readTextFrame(tag, "TCOM", [&](const String& v) { t.setAttribute18Text(v); });
    readTextFrame(tag, "TPE4", [&](const String& v) { t.setRemixer(v); });
    readTextFrame(tag, "TIPL", [&](const String& v) { t.setProducer(v); });
    readTrackNumber(t, tag);
    readGenre(t, tag, generic);

    if (const ID3v2::Frame* comment = TagLibId3v2FileTag::findFrame(tag, "COMM"))
        setIfText(comment->toString(), [&](const String& v) { t.setComment(v); });
    else
        t.setComment(String());
    if (const ID3v2::Frame* lyrics = TagLibId3v2FileTag::findFrame(tag, "USLT"))
        setIfText(lyrics->toString(), [&](const String& v) { t.setKeyLyrics(v); });
    else
        t.setKeyLyrics(String());

    if (const ID3v2::Frame* bpmFrame = TagLibId3v2FileTag::findFrame(tag, "TBPM")) {
        const uint32_t bpm = leadingDigits(frameText(bpmFrame));
        if (bpm != 0) {
            t.setAttr24Float(float(bpm));
            t.setUnitFloat(1.0f);
        }
    }
    readTextFrame(tag, "TKEY", [&](const String& v) { t.setKey(v == u"o" ? String(u"off") : v); });
    if (auto* popm = dynamic_cast<ID3v2::PopularimeterFrame*>(TagLibId3v2FileTag::findFrame(tag, "POPM"))) {
        t.setRanking(popm->rating());
        t.setPlayCount(int32_t(popm->counter() > INT32_MAX ? INT32_MAX : popm->counter()));
    } else if (const ID3v2::Frame* counter = TagLibId3v2FileTag::findFrame(tag, "PCNT")) {
        t.setPlayCount(int32_t(std::min<unsigned int>(playCounterOf(counter), INT32_MAX)));
    }
    readReleaseDate(t, tag, generic);

    const TagLib::ByteVector block =
        [&] {
            auto* priv = dynamic_cast<ID3v2::PrivateFrame*>(TagLibId3v2FileTag::findPrivateFrame(tag));
            return priv ? priv->data() : TagLib::ByteVector();
        }();
    protocol.applyPrivateBlock(reinterpret_cast<const uint8_t*>(block.data()), block.size(), withTransients);

    if (protocol.wantsEmbeddedCover()) {
        if (auto* apic = dynamic_cast<ID3v2::AttachedPictureFrame*>(TagLibId3v2FileTag::findFrame(tag, "APIC"))) {
            const TagLib::ByteVector picture = apic->picture();
            if (!picture.isEmpty() &&
                !protocol.offerEmbeddedCover(reinterpret_cast<const uint8_t*>(picture.data()), picture.size())) {
                // Some taggers' pictures are only recognised with their MIME
                // type in front, as the frame stores them.
                TagLib::ByteVector framed(apic->mimeType().to8Bit(false).c_str());
                framed.append(char(0));
                framed.append(picture);
                protocol.offerEmbeddedCover(reinterpret_cast<const uint8_t*>(framed.data()), framed.size());
            }
        }
    }
    return true;
}

// Changes the tag of the file TagLib reads from the stream and saves it.
bool editTag(int32_t kind, const SmartPtr<ContentEntryTrack>& track, bool withPrivateBlock, bool withTransients,
             TagLib::IOStream& stream)
{
    // A write never drops or shortens a chunk it does not own: a damaged
    // AIFF is refused, and a save that lost or changed any other chunk is
    // not kept.
    ChunkList chunksBefore;
    if (kind == TagLibId3v2FileTag::KindAiff && isAiffForm(stream) && !aiffChunks(stream, chunksBefore)) return false;
    OpenedFile opened;
    if (!attachFile(kind, &stream, opened)) return false;
    TagLib::File* file = opened.file();
    if (!file->isOpen() || !file->isValid()) return false;
    ID3v2::Tag* tag = opened.id3v2();
    TagLib::Tag* generic = opened.generic();
    if (!tag || !generic) return false;
    const ContentEntryTrack& t = *track;

    generic->setTitle(toTag(t.getTitle()));
    replaceTextFrame(tag, "TIT1", t.getAttribute19Text());
    generic->setAlbum(toTag(t.getAlbum()));
    generic->setArtist(toTag(t.getArtist()));
    replaceTextFrame(tag, "TPUB", t.getLabel());
    replaceTextFrame(tag, "TCOM", t.getAttribute18Text());
    replaceTextFrame(tag, "TPE4", t.getRemixer());
    replaceTextFrame(tag, "TIPL", t.getProducer());
    writeTrackNumber(t, tag, generic);
    TagLibId3v2FileTag::removeFrames(tag, "TKEY");
    if (!t.getKey().empty()) addTextFrame(tag, "TKEY", t.getKey() == u"off" ? TagLib::String("o") : toTag(t.getKey()));

    TagLibId3v2FileTag::removeFrames(tag, "COMM");
    if (!t.getComment().empty()) {
        auto* comment = new ID3v2::CommentsFrame(TagLib::String::Latin1);
        comment->setLanguage(TagLib::ByteVector("eng"));
        comment->setDescription(TagLib::String());
        comment->setText(toTag(t.getComment()));
        tag->addFrame(comment);
    } else {
        generic->setComment(TagLib::String());
    }
    TagLibId3v2FileTag::removeFrames(tag, "USLT");
    if (!t.getKeyLyrics().empty()) {
        auto* lyrics = new ID3v2::UnsynchronizedLyricsFrame(TagLib::String::Latin1);
        lyrics->setDescription(TagLib::String());
        lyrics->setText(toTag(t.getKeyLyrics()));
        tag->addFrame(lyrics);
    }
    generic->setGenre(toTag(t.getGenre()));
    writeReleaseDate(t, tag, generic);

    // Every owner's rating goes: the file shows one rating, ours. The play
    // counter is not the program's to write: the new frame keeps the one
    // the reader takes (the first frame's), where a counter of 0 wiped what
    // players had counted.
    const auto* counted = dynamic_cast<ID3v2::PopularimeterFrame*>(TagLibId3v2FileTag::findFrame(tag, "POPM"));
    const unsigned int playCounter =
        counted ? counted->counter() : playCounterOf(TagLibId3v2FileTag::findFrame(tag, "PCNT"));
    TagLibId3v2FileTag::removeFrames(tag, "POPM");
    if (t.getRanking() >= 0) {
        auto* popm = new ID3v2::PopularimeterFrame();
        popm->setEmail(TagLib::String(TagLibId3v2FileTag::kRatingOwner));
        popm->setRating(t.getRanking());
        popm->setCounter(playCounter);
        tag->addFrame(popm);
    } else if (playCounter > 0 && tag->frameList("PCNT").isEmpty()) {
        // Unrated: no rating frame, but the players' count stays, in the
        // play counter frame (which the reader falls back to).
        addPlayCounterFrame(tag, playCounter);
    }
    // A track without a tempo leaves the file's.
    if (t.getBpm() > 0.0f) {
        TagLibId3v2FileTag::removeFrames(tag, "TBPM");
        char text[32];
        std::snprintf(text, sizeof text, "%i", int32_t(t.getBpm() + 0.5f));
        addTextFrame(tag, "TBPM", TagLib::String(text));
    }

    TagLibId3v2FileTag::removePrivateFrames(tag);
    if (withPrivateBlock) {
        const std::vector<uint8_t> block = encodePaddedTrackMetadata(track, withTransients);
        if (!block.empty()) {
            auto* priv = new ID3v2::PrivateFrame();
            priv->setOwner(TagLib::String(TagLibId3v2FileTag::kPrivateOwner));
            priv->setData(TagLib::ByteVector(reinterpret_cast<const char*>(block.data()), uint32_t(block.size())));
            tag->addFrame(priv);
        }
    }

    if (opened.mpeg) {
        const ID3v2::Version version = tag->header()->majorVersion() == 3 ? ID3v2::v3 : ID3v2::v4;
        // The tag types the file has, so its ID3v1 or APE tag is written
        // too. TagLib keeps an ID3v1 tag in memory for every MP3 and the
        // combined tag's setters fill it: saved with every tag type, each
        // untagged file would gain one.
        return opened.mpeg->save(opened.mpegTagTypes, TagLib::File::StripOthers, version,
                                 TagLib::File::DoNotDuplicate);
    }
    if (!opened.aiff->save()) return false;
    ChunkList chunksAfter;
    return aiffChunks(stream, chunksAfter) && chunksAfter == chunksBefore;
}

bool writeTag(int32_t kind, const SmartPtr<ContentEntryTrack>& track, bool withPrivateBlock, bool withTransients)
{
    const std::string path = nativePathOf(track);
    if (path.empty()) return false;
    return saveTagFile(path, [&](TagLib::IOStream& copy) {
        return editTag(kind, track, withPrivateBlock, withTransients, copy);
    });
}

} // namespace

// ---- TagFileAccess.h ----------------------------------------------------------------

void setTagFileOpener(TagFileOpener opener) { g_opener.store(opener, std::memory_order_release); }

std::unique_ptr<TagLib::IOStream> openTagFile(const std::string& nativePath)
{
    const TagFileOpener opener = g_opener.load(std::memory_order_acquire);
    return opener ? opener(nativePath) : defaultOpener(nativePath);
}

std::unique_ptr<TagLib::IOStream> openTagFileForReading(const std::string& nativePath)
{
    const TagFileOpener opener = g_opener.load(std::memory_order_acquire);
    return opener ? opener(nativePath) : std::make_unique<TagReadStream>(nativePath);
}

// ---- TagLibId3v2FileTag -------------------------------------------------------------

bool TagLibId3v2FileTag::write(int32_t kind, const SmartPtr<ContentEntryTrack>& track, bool withPrivateBlock,
                               bool withTransients)
{
    return writeTag(kind, track, withPrivateBlock, withTransients);
}

bool TagLibId3v2FileTag::read(int32_t kind, const SmartPtr<ContentEntryTrack>& track, bool, bool withTransients)
{
    return readTag(kind, track, withTransients);
}

ID3v2::Frame* TagLibId3v2FileTag::findFrame(ID3v2::Tag* tag, const char* id)
{
    if (!tag) return nullptr;
    const ID3v2::FrameList& frames = tag->frameList(TagLib::ByteVector(id));
    const bool comments = std::strcmp(id, "COMM") == 0;
    for (ID3v2::Frame* frame : frames) {
        if (!comments) return frame;
        // A comment with a description is some program's note ("iTunNORM"
        // and the like), not the user's comment.
        auto* comment = dynamic_cast<ID3v2::CommentsFrame*>(frame);
        if (comment && comment->description().isEmpty()) return frame;
    }
    return nullptr;
}

ID3v2::Frame* TagLibId3v2FileTag::findPrivateFrame(ID3v2::Tag* tag)
{
    if (!tag) return nullptr;
    for (ID3v2::Frame* frame : tag->frameList("PRIV")) {
        auto* priv = dynamic_cast<ID3v2::PrivateFrame*>(frame);
        if (priv && priv->owner() == kPrivateOwner) return frame;
    }
    return nullptr;
}

void TagLibId3v2FileTag::removeFrames(ID3v2::Tag* tag, const char* id)
{
    if (!tag) return;
    // A copy: removing from the tag changes its own list.
    const ID3v2::FrameList frames = tag->frameList(TagLib::ByteVector(id));
    for (ID3v2::Frame* frame : frames) tag->removeFrame(frame, true);
}

void TagLibId3v2FileTag::removePrivateFrames(ID3v2::Tag* tag)
{
    if (!tag) return;
    const ID3v2::FrameList frames = tag->frameList("PRIV");
    for (ID3v2::Frame* frame : frames) {
        auto* priv = dynamic_cast<ID3v2::PrivateFrame*>(frame);
        if (priv && priv->owner() == kPrivateOwner) tag->removeFrame(frame, true);
    }
}

int32_t TagLibId3v2FileTag::readRecordingDate(ID3v2::Tag* tag, DateRecord& date)
{
    date = DateRecord();
    if (!tag) return -1;
    const ID3v2::FrameList& frames = tag->frameList("TDRC");
    if (frames.isEmpty()) return -1;
    const auto inRange = [](int32_t v, int32_t low, int32_t high) { return v >= low && v <= high; };
    for (const ID3v2::Frame* frame : frames) {
        const std::string text = frameText(frame);
        std::string parts[3];
        int32_t part = 0;
        for (char c : text) {
            if (c == 'T' || c == ':') break;
            if (c == '-') {
                if (++part == 3) break;
                continue;
            }
            parts[part] += c;
        }
        const int32_t year = leadingInt(parts[0]), month = leadingInt(parts[1]), day = leadingInt(parts[2]);
        // A frame counts only where it says more than the record.
        if (!inRange(year, 1001, 2999)) continue;
        if (!inRange(date.year, 1001, 2999)) date = {year, 0, 0};
        if (!inRange(month, 1, 12)) continue;
        if (!inRange(date.month, 1, 12)) date = {year, month, 0};
        if (!inRange(day, 1, 31)) continue;
        if (!inRange(date.day, 1, 31)) date = {year, month, day};
    }
    return 0;
}

// ---- the tag classes ----------------------------------------------------------------

int32_t ID3Tag::read(const SmartPtr<ContentEntryTrack>& track, bool skipPrivateBlock, bool withTransients)
{
    return TagLibId3v2FileTag::read(KindMpeg, track, skipPrivateBlock, withTransients) ? 0 : 1;
}

int32_t ID3Tag::write(const SmartPtr<ContentEntryTrack>& track, bool withPrivateBlock, bool withTransients, bool)
{
    return TagLibId3v2FileTag::write(KindMpeg, track, withPrivateBlock, withTransients) ? 0 : 1;
}

int32_t AIFFTag::read(const SmartPtr<ContentEntryTrack>& track, bool skipPrivateBlock, bool withTransients)
{
    return TagLibId3v2FileTag::read(KindAiff, track, skipPrivateBlock, withTransients) ? 0 : 1;
}

int32_t AIFFTag::write(const SmartPtr<ContentEntryTrack>& track, bool withPrivateBlock, bool withTransients, bool)
{
    return TagLibId3v2FileTag::write(KindAiff, track, withPrivateBlock, withTransients) ? 0 : 1;
}
