#include "Base/Database/AudioFileTags/WMATag.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "Base/Database/AudioFileTags/TagReadProtocol.h"
#include "Base/Database/AudioFileTags/WmaHeaderEditor.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Utils/ByteKey256.h"
#include "libs/gp/FileSystem.h"

using Hcy::GP::String;

namespace {

using Bytes = std::vector<uint8_t>;

// The value when the attribute exists with the type.
bool getAttribute(WmaHeaderEditor& editor, const char* name, WmaAttributeType type, Bytes& value)
{
    WmaAttributeType found = WmaAttributeType::Binary;
    return editor.getAttributeByName(name, found, value) && found == type;
}

// UTF-16LE units up to the first zero.
String textOf(const uint8_t* bytes, size_t length, size_t* consumed = nullptr)
{
    String out;
    size_t i = 0;
    for (; i + 1 < length; i += 2) {
        const char16_t unit = char16_t(bytes[i] | (bytes[i + 1] << 8));
        if (unit == 0) {
            i += 2;
            break;
        }
        out.push_back(unit);
    }
    if (consumed) *consumed = std::min(i, length);
    return out;
}

bool getStringAttribute(WmaHeaderEditor& editor, const char* name, String& text)
{
    Bytes value;
    if (!getAttribute(editor, name, WmaAttributeType::String, value)) return false;
    text = textOf(value.data(), value.size());
    return true;
}

// The picture data of a "WM/Picture" descriptor (type byte, DWORD data
// length, MIME type and description zero-terminated, data), checked
// against the value's length.
bool getPictureAttribute(WmaHeaderEditor& editor, Bytes& picture)
{
    Bytes value;
    if (!getAttribute(editor, "WM/Picture", WmaAttributeType::Binary, value) || value.size() < 5) return false;
    const uint32_t length = uint32_t(value[1]) | (uint32_t(value[2]) << 8) | (uint32_t(value[3]) << 16) |
                            (uint32_t(value[4]) << 24);
    size_t at = 5, used = 0;
    textOf(value.data() + at, value.size() - at, &used); // MIME type
    at += used;
    textOf(value.data() + at, value.size() - at, &used); // description
    at += used;
    if (length == 0 || length > value.size() - at) return false;
    picture.assign(value.begin() + long(at), value.begin() + long(at + length));
    return true;
}

std::string narrow(const String& text) { return Hcy::GP::toUtf8(text); }

Bytes stringValue(const String& text)
{
    Bytes out;
    out.reserve(text.size() * 2 + 2);
    for (char16_t c : text) {
        out.push_back(uint8_t(c & 0xFF));
        out.push_back(uint8_t(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

uint32_t dwordOf(const Bytes& value)
{
    return uint32_t(value[0]) | (uint32_t(value[1]) << 8) | (uint32_t(value[2]) << 16) | (uint32_t(value[3]) << 24);
}

// A number attribute as the reader takes it: a STRING's leading digits, or
// a DWORD (the form most taggers write a track number in). False when the
// name has neither.
bool getNumberAttribute(WmaHeaderEditor& editor, const char* name, uint32_t& number, bool* isDword = nullptr)
{
    String text;
    if (getStringAttribute(editor, name, text)) {
        number = leadingDigits(narrow(text));
        if (isDword) *isDword = false;
        return true;
    }
    Bytes value;
    if (getAttribute(editor, name, WmaAttributeType::Dword, value) && value.size() == 4) {
        number = dwordOf(value);
        if (isDword) *isDword = true;
        return true;
    }
    return false;
}

// A STRING of the text, deleted when it is empty. A value the reader reads
// as this text already stays as it is, with any further values of the name
// (a genre of two values read as its first and not changed keeps both);
// any other text replaces every value of the name.
bool setOrDeleteString(WmaHeaderEditor& editor, const char* name, const String& text)
{
    if (text.empty()) return WMATagLinux::deleteAttribute(editor, name);
    String present;
    if (getStringAttribute(editor, name, present) && present == text) return true;
    const Bytes value = stringValue(text);
    return WMATagLinux::setAttribute(editor, name, int32_t(WmaAttributeType::String), value.data(), value.size());
}

// A number as a STRING, or as a DWORD where the file keeps the name as one;
// a value the reader reads as this number already stays as it is.
bool setOrDeleteNumber(WmaHeaderEditor& editor, const char* name, bool present, int64_t number)
{
    if (!present) return WMATagLinux::deleteAttribute(editor, name);
    uint32_t stored = 0;
    bool isDword = false;
    if (getNumberAttribute(editor, name, stored, &isDword) && int64_t(stored) == number) return true;
    if (isDword && number >= 0 && number <= int64_t(UINT32_MAX)) {
        const uint32_t v = uint32_t(number);
        const uint8_t bytes[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        return WMATagLinux::setAttribute(editor, name, int32_t(WmaAttributeType::Dword), bytes, 4);
    }
    char text[32];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(number));
    const Bytes value = stringValue(Hcy::GP::W(text));
    return WMATagLinux::setAttribute(editor, name, int32_t(WmaAttributeType::String), value.data(), value.size());
}

} // namespace

// ---- attribute operations -----------------------------------------------------------

bool WMATagLinux::setAttribute(WmaHeaderEditor& editor, const std::string& name, int32_t type, const uint8_t* value,
                               size_t length)
{
    // One value replaces every value of the name: the first is changed (the
    // one the reader reads), the others go. A second genre left behind came
    // back as the genre after the first was written.
    const std::vector<uint16_t> indices = editor.getAttributeIndices(name);
    if (indices.empty()) return editor.addAttribute(name, WmaAttributeType(type), value, length);
    bool ok = editor.modifyAttribute(indices.front(), WmaAttributeType(type), value, length);
    for (size_t i = 1; i < indices.size(); ++i) ok = editor.deleteAttribute(indices[i]) && ok;
    return ok;
}

bool WMATagLinux::deleteAttribute(WmaHeaderEditor& editor, const std::string& name)
{
    bool ok = true;
    for (uint16_t index : editor.getAttributeIndices(name)) ok = editor.deleteAttribute(index) && ok;
    return ok;
}

bool WMATagLinux::setOrDeleteAttribute(WmaHeaderEditor& editor, const std::string& name, const uint8_t* value,
                                       size_t length)
{
    if (value && length > 0) return setAttribute(editor, name, int32_t(WmaAttributeType::Binary), value, length);
    return deleteAttribute(editor, name);
}

std::unique_ptr<WmaHeaderEditor> WMATagLinux::openEditor(const SmartPtr<ContentEntryTrack>& track)
{
    if (!track) return nullptr;
    const Hcy::GP::FileName& location = track->getLocation();
    if (location.isEmpty()) return nullptr;
    std::unique_ptr<WmaHeaderEditor> editor = makeWmaHeaderEditor();
    if (!editor || !editor->open(Hcy::GP::pathToNative(location.fullPath()))) return nullptr;
    return editor;
}

// ---- reading ------------------------------------------------------------------------

int32_t WMATagLinux::read(const SmartPtr<ContentEntryTrack>& track, bool skipPrivateBlock, bool withTransients)
{
    std::unique_ptr<WmaHeaderEditor> editor = openEditor(track);
    if (!editor) return 1;
    ContentEntryTrack& t = *track;
    TagReadProtocol protocol(track);

    Bytes value;
    // The id holds 256 bytes: a longer value is not this program's and is
    // refused rather than cut.
    if (getAttribute(*editor, kAudioIdAttribute, WmaAttributeType::Binary, value) && value.size() <= ByteKey256::kSize) {
        ByteKey256 id;
        for (size_t i = 0; i < value.size(); ++i) id.setByte(uint32_t(i), value[i]);
        t.setAudioId(id);
    }

    if (!skipPrivateBlock) {
        if (getAttribute(*editor, kBlockAttribute, WmaAttributeType::Binary, value) && !value.empty() &&
            protocol.decodePrivateBlock(value.data(), value.size(), withTransients)) {
            // Set at once, so the merge takes it like the other values.
            t.setTagReserve(int32_t(std::min<size_t>(value.size(), INT32_MAX)));
        }

        if (getAttribute(*editor, "Duration", WmaAttributeType::Qword, value) && value.size() == 8) {
            uint64_t units = 0;
            for (size_t i = 8; i-- > 0;) units = (units << 8) | value[i];
            t.setPlayTime(int32_t(std::min<uint64_t>(units / 10'000'000, INT32_MAX)));
        }
        String text;
        if (getStringAttribute(*editor, "WM/AlbumTitle", text)) t.setAlbum(text);
        if (getStringAttribute(*editor, "Author", text)) t.setArtist(text);
        if (getAttribute(*editor, "Bitrate", WmaAttributeType::Dword, value) && value.size() == 4)
            t.setBitrate(int32_t(std::min<uint32_t>(uint32_t(value[0]) | (uint32_t(value[1]) << 8) |
                                                        (uint32_t(value[2]) << 16) | (uint32_t(value[3]) << 24),
                                                    INT32_MAX)));
        if (getStringAttribute(*editor, "Description", text)) t.setComment(text);
        if (getStringAttribute(*editor, "WM/Genre", text)) t.setGenre(text);
        if (getStringAttribute(*editor, "WM/Producer", text)) t.setProducer(text);
        if (getStringAttribute(*editor, "Title", text)) t.setTitle(text);
        if (getStringAttribute(*editor, "WM/Year", text)) {
            const uint32_t year = leadingDigits(narrow(text));
            // The attribute holds only the year: where the block holds a
            // date of that year, the block's day and month stand (1 January
            // would replace them in the merge, and every file the program
            // wrote would lose them).
            const int32_t blockDate = protocol.decodedReleaseDate();
            if (year != 0 && blockDate > 0 && uint32_t(unpackDate(blockDate).year) == year)
                t.setReleaseDatePacked(blockDate);
            else if (year != 0)
                t.setReleaseDate(1, 1, int32_t(std::min<uint32_t>(year, INT32_MAX)));
        }
        if (getStringAttribute(*editor, "WM/Publisher", text)) t.setLabel(text);
        if (getStringAttribute(*editor, "WM/InitialKey", text)) t.setKey(text);
        if (getStringAttribute(*editor, "WM/BeatsPerMinute", text)) {
            // Some taggers store tenths or hundredths of a beat: the value
            // is divided while it is above 200.
            double bpm = leadingDigits(narrow(text));
            if (bpm != 0) {
                while (bpm > 200) bpm /= 10;
                t.setAttr24Float(float(bpm));
                t.setUnitFloat(1.0f);
            }
        }
        uint32_t number = 0;
        if (getNumberAttribute(*editor, "WM/TrackNumber", number) && number != 0)
            t.setTrackNumber(int32_t(std::min<uint32_t>(number, INT32_MAX)));
        if (getAttribute(*editor, "WM/SharedUserRating", WmaAttributeType::Dword, value) && value.size() == 4) {
            const uint32_t rating = uint32_t(value[0]) | (uint32_t(value[1]) << 8) | (uint32_t(value[2]) << 16) |
                                    (uint32_t(value[3]) << 24);
            if (rating <= 255) t.setRanking(int32_t(rating));
        }

        Bytes picture;
        if (protocol.wantsEmbeddedCover() && getPictureAttribute(*editor, picture))
            protocol.offerEmbeddedCover(picture.data(), picture.size());
        protocol.mergePrivateBlock();
    }
    return editor->flush() ? 0 : 1;
}

// ---- writing ------------------------------------------------------------------------

int32_t WMATagLinux::write(const SmartPtr<ContentEntryTrack>& track, bool withPrivateBlock, bool withTransients, bool)
{
    std::unique_ptr<WmaHeaderEditor> editor = openEditor(track);
    if (!editor) return 1;
    const ContentEntryTrack& t = *track;
    bool ok = true;
    const auto step = [&ok](bool result) { ok = result && ok; };

    if (!withPrivateBlock) {
        step(deleteAttribute(*editor, kAudioIdAttribute));
    } else if (!t.getAudioId().isNull()) {
        step(setAttribute(*editor, kAudioIdAttribute, int32_t(WmaAttributeType::Binary), t.getAudioId().data(),
                          ByteKey256::kSize));
    }
    if (withPrivateBlock) {
        const Bytes block = encodePaddedTrackMetadata(track, withTransients);
        step(setOrDeleteAttribute(*editor, kBlockAttribute, block.data(), block.size()));
    } else {
        step(deleteAttribute(*editor, kBlockAttribute));
    }

    step(setOrDeleteString(*editor, "WM/AlbumTitle", t.getAlbum()));
    step(setOrDeleteString(*editor, "Author", t.getArtist()));
    step(setOrDeleteString(*editor, "Description", t.getComment()));
    step(setOrDeleteString(*editor, "WM/Genre", t.getGenre()));
    step(setOrDeleteString(*editor, "WM/Producer", t.getProducer()));
    step(setOrDeleteString(*editor, "Title", t.getTitle()));
    // The default rounding: a half goes to the even neighbour.
    const double bpm = t.getBpm() > 0.0f ? std::nearbyint(double(t.getBpm())) : 0.0;
    step(setOrDeleteNumber(*editor, "WM/BeatsPerMinute", t.getBpm() > 0.0f, int64_t(std::min(bpm, 1e9))));
    step(setOrDeleteString(*editor, "WM/Publisher", t.getLabel()));
    step(setOrDeleteString(*editor, "WM/InitialKey", t.getKey()));
    const int32_t packed = t.getReleaseDatePacked();
    step(setOrDeleteNumber(*editor, "WM/Year", packed > 0, packed > 0 ? unpackDate(packed).year : 0));
    step(setOrDeleteNumber(*editor, "WM/TrackNumber", t.getTrackNumber() >= 1, t.getTrackNumber()));
    if (t.getRanking() >= 0) {
        const uint32_t rating = uint32_t(t.getRanking());
        const uint8_t bytes[4] = {uint8_t(rating), uint8_t(rating >> 8), uint8_t(rating >> 16), uint8_t(rating >> 24)};
        step(setAttribute(*editor, "WM/SharedUserRating", int32_t(WmaAttributeType::Dword), bytes, 4));
    }
    const bool flushed = editor->flush();
    return flushed && ok ? 0 : 1;
}

// ---- WMATag -------------------------------------------------------------------------

WMATag::WMATag() : m_platform(std::make_unique<WMATagLinux>()) {}

WMATag::~WMATag() = default;

int32_t WMATag::read(const SmartPtr<ContentEntryTrack>& track, bool skipPrivateBlock, bool withTransients)
{
    return m_platform->read(track, skipPrivateBlock, withTransients);
}

int32_t WMATag::write(const SmartPtr<ContentEntryTrack>& track, bool withPrivateBlock, bool withTransients,
                      bool privateBlockOnly)
{
    return m_platform->write(track, withPrivateBlock, withTransients, privateBlockOnly);
}
