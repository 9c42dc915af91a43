// What a CD drive answers is outside input: a burned disc's TOC and CD-Text
// are whatever its maker wrote, and a flaky drive hands back short or
// garbled answers. Valid answers are made here (tracks with data tracks and a
// second session, the full TOC, CD-Text in several blocks with CRCs,
// double-byte text, tab markers, texts running across packs, INQUIRY data),
// damaged, and fed to the parsers and, through a drive backend of the test's
// own, to the preparing of a drive slot. Every answer must be taken without a
// crash or a read out of bounds (the AddressSanitizer build runs this), and
// what comes out must hold together.

#include "Base/Audio/Streams/CdDriveAccess.h"
#include "Base/Audio/Streams/CdDriveBackend.h"
#include "Base/Audio/Streams/CdReaderThread.h"
#include "Base/Audio/Streams/CdScsiCommands.h"
#include "Base/Audio/Streams/CdToc.h"
#include "libs/gp/CriticalSection.h"
#include "tests/support/MutationSeries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

using Hcy::GP::String;
using Hcy::GP::W;
using MutationSeries::Bytes;

namespace {

constexpr int32_t kMaxFrames = 255 * kCdFramesPerMinute + 255 * kCdFramesPerSecond + 255;

// ---- the answers of one disc in one drive ----------------------------------------

// kCdTextRetold: a flaky drive's CD-Text header on the second asking, when
// it tells another length than on the first.
enum Answer : size_t { kToc, kFullToc, kCdText, kInquiry, kCapabilities, kCdTextRetold, kAnswers };

struct Answers {
    Bytes parts[kAnswers];
};

// The answers travel through the mutation series as one byte string: each
// answer behind its 4-byte length.
Bytes pack(const Answers& a)
{
    Bytes out;
    for (const Bytes& part : a.parts) {
        Bytes size(4, '\0');
        MutationSeries::setWord(size, 0, uint32_t(part.size()), true);
        out += size + part;
    }
    return out;
}

Answers unpack(const Bytes& bytes)
{
    Answers a;
    size_t at = 0;
    for (Bytes& part : a.parts) {
        if (at + 4 > bytes.size()) break;
        const size_t size = std::min<size_t>(MutationSeries::word(bytes, at, true), bytes.size() - at - 4);
        part = bytes.substr(at + 4, size);
        at += 4 + size;
    }
    return a;
}

const uint8_t* data(const Bytes& b) { return reinterpret_cast<const uint8_t*>(b.data()); }

void put16(Bytes& b, size_t at, size_t value)
{
    b[at] = char(value >> 8);
    b[at + 1] = char(value);
}

// READ TOC format 0: header (length, first, last track), then 8-byte
// descriptors (reserved, ADR/control, track, reserved, 0, M, S, F).
Bytes tocAnswer(const std::vector<int32_t>& lengths, const std::vector<int32_t>& dataTracks)
{
    Bytes b(4, '\0');
    b[2] = 1;
    b[3] = char(lengths.size());
    int32_t at = kCdPregapFrames;
    auto descriptor = [&](int32_t track, bool isData, int32_t frames) {
        const uint32_t msf = packMsf(frames);
        const char d[8] = {0, char(0x10 | (isData ? kCdControlData : 0)), char(track), 0, 0, char(msf & 0xFF),
                           char((msf >> 8) & 0xFF), char(msf >> 16)};
        b.append(d, 8);
    };
    for (size_t i = 0; i < lengths.size(); ++i) {
        const bool isData = std::find(dataTracks.begin(), dataTracks.end(), int32_t(i) + 1) != dataTracks.end();
        // A second session starts behind the first one's lead-out and run-in.
        if (isData && i > 0) at += 11400;
        descriptor(int32_t(i) + 1, isData, at);
        at += lengths[i];
    }
    descriptor(kCdLeadOutTrack, false, at);
    put16(b, 0, b.size() - 2);
    return b;
}

// READ TOC format 2 of a disc of two sessions: per session the points A0
// (first track), A1 (last track), A2 (lead-out) and its tracks.
Bytes fullTocAnswer(int32_t audioTracks, int32_t sessionOneLeadOut, int32_t dataStart, int32_t discLeadOut)
{
    Bytes b(4, '\0');
    b[2] = 1;
    b[3] = 2;
    auto descriptor = [&](int32_t session, int32_t point, int32_t frames, int32_t pminTrack) {
        const uint32_t msf = packMsf(frames);
        const bool pointIsTrack = point <= kCdMaxTracks;
        const char d[11] = {char(session), 0x10,
                            0,             char(point),
                            0,             0,
                            0,             0,
                            char(pointIsTrack || point == 0xA2 ? (msf & 0xFF) : uint32_t(pminTrack)),
                            char(pointIsTrack || point == 0xA2 ? ((msf >> 8) & 0xFF) : 0u),
                            char(pointIsTrack || point == 0xA2 ? (msf >> 16) : 0u)};
        b.append(d, 11);
    };
    descriptor(1, 0xA0, 0, 1);
    descriptor(1, 0xA1, 0, audioTracks);
    descriptor(1, 0xA2, sessionOneLeadOut, 0);
    descriptor(2, 0xA0, 0, audioTracks + 1);
    descriptor(2, 0xA1, 0, audioTracks + 1);
    descriptor(2, 0xA2, discLeadOut, 0);
    descriptor(2, audioTracks + 1, dataStart, 0);
    put16(b, 0, b.size() - 2);
    return b;
}

// The CRC a CD-Text pack carries: CRC-16/CCITT of its first 16 bytes,
// inverted, big-endian.
uint16_t packCrc(const char* p)
{
    uint16_t crc = 0;
    for (int i = 0; i < 16; ++i) {
        crc ^= uint16_t(uint8_t(p[i]) << 8);
        for (int bit = 0; bit < 8; ++bit) crc = uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return uint16_t(~crc);
}

// Packs of one block: for each pack type its texts (entry 0 the disc, then
// the tracks), each ended by a 0 byte (by two in a double-byte block), the
// stream cut into 12-byte packs that name the track their first text byte
// belongs to and how far into that text they start.
struct CdTextWriter {
    Bytes packs;
    int32_t sequence = 0;

    void block(int32_t number, bool doubleByte, uint8_t type, const std::vector<std::string>& texts)
    {
        Bytes stream;
        std::vector<int32_t> owner, position;
        for (size_t t = 0; t < texts.size(); ++t) {
            const std::string text = texts[t] + (doubleByte ? std::string(2, '\0') : std::string(1, '\0'));
            for (size_t i = 0; i < text.size(); ++i) {
                stream += text[i];
                owner.push_back(int32_t(t));
                position.push_back(int32_t(std::min<size_t>(i, 15)));
            }
        }
        while (stream.size() % 12) {
            stream += '\0';
            owner.push_back(owner.back());
            position.push_back(position.back());
        }
        for (size_t at = 0; at < stream.size(); at += 12) {
            char p[18] = {char(type), char(owner[at]), char(sequence++),
                          char((doubleByte ? 0x80 : 0) | (number << 4) | position[at])};
            std::copy_n(stream.data() + at, 12, p + 4);
            const uint16_t crc = packCrc(p);
            p[16] = char(crc >> 8);
            p[17] = char(crc);
            packs.append(p, 18);
        }
    }
    // The size information of a block: three packs of type 0x8F, binary.
    // `code`: the block's character code (0x00 ISO-8859-1, 0x01 ASCII, 0x80 MS-JIS).
    void sizeInfo(int32_t number, int32_t tracks, int32_t blocks, uint8_t code = 0x01)
    {
        char info[36] = {char(code), 1, char(tracks), 0, 10, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0,
                         char(sequence + 2), 0, 0, 0, char(blocks - 1 >= 1 ? 3 : 0), 0, 0, 0, 0x09, 0x07, 0, 0};
        for (int32_t n = 0; n < 3; ++n) {
            char p[18] = {char(0x8F), char(n), char(sequence++), char(number << 4)};
            std::copy_n(info + n * 12, 12, p + 4);
            const uint16_t crc = packCrc(p);
            p[16] = char(crc >> 8);
            p[17] = char(crc);
            packs.append(p, 18);
        }
    }
    Bytes answer() const
    {
        Bytes b(4, '\0');
        b += packs;
        put16(b, 0, b.size() - 2);
        return b;
    }
};

Bytes inquiryAnswer(const char* vendor, const char* product)
{
    Bytes b(36, ' ');
    b[0] = 5; // CD-ROM
    b[4] = 31;
    for (size_t i = 0; i < 8 && vendor[i]; ++i) b[8 + i] = vendor[i];
    for (size_t i = 0; i < 16 && product[i]; ++i) b[16 + i] = product[i];
    b.replace(32, 4, "1.00");
    return b;
}

Bytes capabilitiesAnswer()
{
    Bytes b(28, '\0');
    b[1] = 26;
    b[8] = 0x2A;
    b[9] = 0x18;
    return b;
}

std::vector<std::string> names(const char* prefix, int32_t tracks)
{
    std::vector<std::string> n{std::string(prefix) + " of the disc"};
    for (int32_t t = 1; t <= tracks; ++t) n.push_back(std::string(prefix) + " " + std::to_string(t));
    return n;
}

struct Fixture {
    std::string name;
    Bytes bytes;
};

std::vector<Fixture> fixtures()
{
    std::vector<Fixture> out;
    auto add = [&](std::string name, const Answers& a) { out.push_back({std::move(name), pack(a)}); };
    {
        // Twelve tracks, CD-Text in an English and a German block; the
        // German performers repeat with tab markers; texts longer than a pack.
        Answers a;
        std::vector<int32_t> lengths;
        for (int32_t t = 0; t < 12; ++t) lengths.push_back(4500 + t * 1013);
        a.parts[kToc] = tocAnswer(lengths, {});
        CdTextWriter w;
        w.block(0, false, 0x80, names("A rather long title that runs over several packs", 12));
        w.block(0, false, 0x81, names("Band", 12));
        w.block(0, false, 0x85, {"", "Composer \xE9t\xE9"});
        w.sizeInfo(0, 12, 2, 0x00);
        w.block(1, false, 0x80, names("Titel", 12));
        std::vector<std::string> same(13, "\t");
        same[0] = same[1] = "Kapelle";
        w.block(1, false, 0x81, same);
        w.sizeInfo(1, 12, 2);
        a.parts[kCdText] = w.answer();
        a.parts[kInquiry] = inquiryAnswer("PLEXTOR ", "CD-R PX-W4824A");
        a.parts[kCapabilities] = capabilitiesAnswer();
        add("twelve tracks in two languages", a);
    }
    {
        // An enhanced CD: ten audio tracks, the data track in a second session.
        Answers a;
        std::vector<int32_t> lengths(10, 9000);
        lengths.push_back(60000);
        a.parts[kToc] = tocAnswer(lengths, {11});
        const int32_t sessionOneLeadOut = kCdPregapFrames + 10 * 9000;
        const int32_t dataStart = sessionOneLeadOut + 11400;
        a.parts[kFullToc] = fullTocAnswer(10, sessionOneLeadOut, dataStart, dataStart + 60000);
        CdTextWriter w;
        w.block(0, false, 0x80, names("Song", 10));
        w.block(0, false, 0x81, names("Singer", 10));
        w.sizeInfo(0, 10, 1);
        a.parts[kCdText] = w.answer();
        a.parts[kInquiry] = inquiryAnswer("TOSHIBA ", "DVD-ROM SD-M1612");
        add("enhanced", a);
    }
    {
        // The most tracks a disc holds, a title each.
        Answers a;
        a.parts[kToc] = tocAnswer(std::vector<int32_t>(99, 2700), {});
        CdTextWriter w;
        w.block(0, false, 0x80, names("T", 99));
        a.parts[kCdText] = w.answer();
        a.parts[kInquiry] = inquiryAnswer("MATSHITA", "CD-RW CW-8124");
        a.parts[kCapabilities] = capabilitiesAnswer();
        add("99 tracks", a);
    }
    {
        // Mixed mode: the data track first, audio behind it.
        Answers a;
        a.parts[kToc] = tocAnswer({30000, 6000, 7000, 8000, 9000}, {1});
        a.parts[kInquiry] = inquiryAnswer("NEC     ", "CD-ROM DRIVE:464");
        add("mixed mode", a);
    }
    {
        // One track with a double-byte (Shift-JIS) block beside a narrow one.
        Answers a;
        a.parts[kToc] = tocAnswer({20000}, {});
        CdTextWriter w;
        w.block(0, false, 0x80, {"Album", "Track"});
        w.block(7, true, 0x80, {"\x83\x41\x83\x8B\x83\x6F\x83\x80", "\x8B\xC8"});
        a.parts[kCdText] = w.answer();
        a.parts[kInquiry] = inquiryAnswer("HP      ", "CD-Writer+ 9100");
        a.parts[kCapabilities] = capabilitiesAnswer();
        add("one track, double-byte text", a);
    }
    {
        // MS-JIS text alone, as its size information says.
        Answers a;
        a.parts[kToc] = tocAnswer({20000}, {});
        CdTextWriter w;
        w.block(0, true, 0x80, {"\x83\x41\x83\x8B\x83\x6F\x83\x80", "\x8B\xC8"});
        w.sizeInfo(0, 1, 1, 0x80);
        a.parts[kCdText] = w.answer();
        a.parts[kInquiry] = inquiryAnswer("HP      ", "CD-Writer+ 9100");
        add("one track, MS-JIS text", a);
    }
    return out;
}

// ---- how a drive backend passes the answers on -------------------------------------

// Reads a format 0 answer the way a pass-through backend hands it on: the
// header's track numbers and the descriptors in their order, as far as
// both the answer and its header's length reach.
bool rawTocOf(const Answers& a, CdRawToc& raw)
{
    const Bytes& b = a.parts[kToc];
    if (b.size() < 4) return false;
    raw = CdRawToc{};
    raw.firstTrack = uint8_t(b[2]);
    raw.lastTrack = uint8_t(b[3]);
    const size_t end = std::min(b.size(), (size_t(uint8_t(b[0])) << 8 | uint8_t(b[1])) + 2);
    bool anyData = false;
    for (size_t at = 4; at + 8 <= end; at += 8) {
        const uint8_t control = uint8_t(b[at + 1]) & 0x0F;
        anyData = anyData || (control & kCdControlData);
        raw.add(uint8_t(b[at + 2]), control, makeMsf(uint8_t(b[at + 5]), uint8_t(b[at + 6]), uint8_t(b[at + 7])));
    }
    if (anyData) raw.firstSessionLeadOut = CdScsi::firstSessionLeadOut(data(a.parts[kFullToc]),
                                                                        uint32_t(a.parts[kFullToc].size()));
    return true;
}

class AnswersDrive final : public CdDriveBackend {
public:
    Answers answers;
    int32_t readsOutside = 0;

    std::vector<std::string> listDrives() override { return {"/dev/sr0"}; }
    std::unique_ptr<CdDevice> open(const std::string&, int32_t& error) override
    {
        error = kCdOk;
        return std::make_unique<Device>(*this);
    }
    bool eject(const std::string&) override { return true; }

private:
    class Device final : public CdDevice {
    public:
        explicit Device(AnswersDrive& drive) : m_drive(drive) {}
        bool runCommand(const CdScsi::CommandBlock& block, uint8_t* out, uint32_t size) override
        {
            Bytes answer;
            if (block.bytes[0] == 0x12) answer = m_drive.answers.parts[kInquiry];
            if (block.bytes[0] == 0x5A) answer = m_drive.answers.parts[kCapabilities];
            if (block.bytes[0] == 0x43 && block.bytes[2] == 5) {
                answer = m_drive.answers.parts[kCdText];
                const Bytes& retold = m_drive.answers.parts[kCdTextRetold];
                if (size > 4 && answer.size() >= 2 && retold.size() >= 2) answer.replace(0, 2, retold.substr(0, 2));
            }
            if (answer.empty()) return false;
            // A drive transfers its answer, as much as was allocated.
            std::fill_n(out, size, uint8_t(0));
            std::copy_n(answer.data(), std::min<size_t>(size, answer.size()), out);
            return true;
        }
        int32_t readToc(CdRawToc& toc) override
        {
            return rawTocOf(m_drive.answers, toc) ? kCdOk : kCdTocReadFailed;
        }
        bool readCdText(std::vector<uint8_t>& answer) override { return readCdTextAnswer(*this, answer); }
        int32_t readSectors(int32_t lba, uint32_t count, uint32_t sectorBytes, uint8_t* out) override
        {
            // The whole transfer is written, as a drive's DMA would.
            std::fill_n(out, size_t(count) * sectorBytes, uint8_t(lba));
            return kCdOk;
        }

    private:
        AnswersDrive& m_drive;
    };
};

class Sink final : public CdDriveAccess::SectorSink {
public:
    void sectors(int32_t, int32_t, const uint8_t* bytes, uint32_t size) override
    {
        for (uint32_t i = 0; bytes && i < size; i += kCdSectorBytes) sum += bytes[i];
    }
    uint32_t sum = 0;
};

// ---- what must hold --------------------------------------------------------------

// Whole UTF-16: no 0 unit and every surrogate in a pair.
void expectWholeText(const String& text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        ASSERT_NE(c, 0) << "at " << i;
        if (c >= 0xD800 && c <= 0xDBFF) {
            ASSERT_TRUE(i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) << "at " << i;
            ++i;
        } else {
            ASSERT_FALSE(c >= 0xDC00 && c <= 0xDFFF) << "at " << i;
        }
    }
}

// A built TOC holds together: at most 99 tracks; a track that plays lies
// on the disc after its pre-gap, is no data track and ends before the
// descriptor behind it begins (the next track, the data session or the
// lead-out).
void expectTocHoldsTogether(const CdRawToc& raw, const CdToc& toc)
{
    ASSERT_GE(toc.trackCount, 0);
    ASSERT_LE(toc.trackCount, std::min(raw.lastTrack, kCdMaxTracks));
    for (int32_t i = 0; i < toc.trackCount; ++i) {
        SCOPED_TRACE("track index " + std::to_string(i));
        const int32_t start = msfToFrames(toc.start[size_t(i)]);
        const int32_t length = toc.lengthSectors(i);
        ASSERT_GE(length, 0);
        ASSERT_LE(start, kMaxFrames);
        if (length == 0) continue;
        EXPECT_FALSE(raw.descriptors[size_t(i)].control & kCdControlData) << "a data track plays as audio";
        EXPECT_LE(start + length, msfToFrames(toc.start[size_t(i) + 1])) << "runs into what follows it";
    }
}

void expectTextHoldsTogether(const CdToc& toc, int32_t trackCount, size_t packs)
{
    if (!toc.text) return;
    size_t total = 0;
    for (int32_t type = 0; type < CdTextTable::kTypes; ++type)
        for (int32_t entry = 0; entry < CdTextTable::kEntries; ++entry) {
            const std::string& text = toc.text->entries[size_t(type)][size_t(entry)];
            total += text.size();
            if (entry > trackCount) {
                ASSERT_TRUE(text.empty()) << "a text for track " << entry << " the disc lacks";
            }
            ASSERT_EQ(text.find('\0'), std::string::npos);
        }
    ASSERT_LE(total, packs * 12);
}

// Feeds one disc's answers to the parsers on their own, then to a drive
// slot through the backend; true when the slot has tracks.
bool exercise(const Answers& a, AnswersDrive& drive)
{
    CdRawToc raw;
    CdToc toc;
    const bool built = rawTocOf(a, raw) && buildCdToc(raw, toc);
    if (built) expectTocHoldsTogether(raw, toc);
    if (testing::Test::HasFatalFailure()) return false;

    const Bytes& text = a.parts[kCdText];
    for (int32_t tracks : {built ? toc.trackCount : 0, kCdMaxTracks}) {
        CdToc texts;
        parseCdText(data(text), text.size(), tracks, texts);
        expectTextHoldsTogether(texts, tracks, text.size() / 18);
    }

    const Bytes& inquiry = a.parts[kInquiry];
    const CdScsi::InquiryData id = CdScsi::parseInquiry(data(inquiry), uint32_t(inquiry.size()));
    EXPECT_EQ(CdScsi::vendorOf(id).size(), 8u);
    const int32_t leadOut = CdScsi::firstSessionLeadOut(data(a.parts[kFullToc]), uint32_t(a.parts[kFullToc].size()));
    EXPECT_GE(leadOut, -1);
    EXPECT_LE(leadOut, kMaxFrames);

    // The same answers through a drive slot.
    drive.answers = a;
    CdDriveAccess::setCdDriveLetter(0, W("/dev/sr0"));
    const int32_t count = CdDriveAccess::prepareCdDrive(0, true);
    EXPECT_EQ(count, built ? toc.trackCount : 0);
    const CdDriveAccess::DriveInfo info = CdDriveAccess::driveInfo(0);
    EXPECT_GE(int32_t(info.read.kind), 0);
    EXPECT_LE(int32_t(info.read.kind), 3);
    for (int32_t track = -1; track <= count; ++track) {
        int32_t seconds = -1;
        const bool known = CdDriveAccess::getCdTrackLengthSeconds(0, track, seconds);
        EXPECT_EQ(known, track >= 0 && track < count);
        if (known) {
            EXPECT_EQ(seconds, msfToRoundedSeconds(toc.length[size_t(track)]));
        }
        for (int32_t type : {-1, 0, 1, 5, 15, 16}) {
            const String name = CdDriveAccess::getCdTrackText(W("/dev/sr0"), track, type);
            expectWholeText(name);
            if (track < 0 || track >= count || type < 0 || type > 15) {
                EXPECT_TRUE(name.empty());
            }
        }
        CdDriveAccess::TrackInfo place;
        if (CdDriveAccess::trackInfo(0, track, place)) {
            Sink sink;
            Hcy::GP::CriticalSectionGuard held(CdReaderRequests::requestLock());
            CdDriveAccess::readSectors(0, place.firstSector,
                                       place.firstSector + std::min(place.lengthSectors, 2 * CdDriveAccess::kSectorsPerRead),
                                       sink);
        }
    }
    for (int32_t type : {0, 1, 15}) expectWholeText(CdDriveAccess::getCdDiscText(W("/dev/sr0"), type));
    return count > 0;
}

// ---- the damage ----------------------------------------------------------------

uint8_t damagedByte(std::mt19937& rng)
{
    static constexpr uint8_t kValues[] = {0, 1, 2, 59, 60, 74, 75, 98, 99, 100, 0x7F, 0x80, 0xA0, 0xAA, 0xC8, 0xFF};
    return rng() % 2 ? kValues[rng() % std::size(kValues)] : uint8_t(rng());
}

void damage(Answers& a, std::mt19937& rng)
{
    const size_t which = rng() % 8 < 3 ? kToc : rng() % 8 < 5 ? kCdText : rng() % kAnswers;
    Bytes& b = a.parts[which];
    switch (rng() % 4) {
    case 0: MutationSeries::mutateAnywhere(b, rng); break;
    case 1:
        // A length in the header larger or smaller than the data.
        if (b.size() >= 2) put16(b, 0, std::max<int64_t>(0, int64_t(b.size()) - 2 + int64_t(rng() % 64) - 32));
        if (b.size() >= 2 && rng() % 4 == 0) put16(b, 0, rng() % 2 ? 0xFFFF : 0);
        break;
    case 2:
        // A field of a record: track numbers, addresses, pack types, tracks
        // and sequence numbers, block and size bytes, first/last numbers.
        if (which == kToc && b.size() >= 12) {
            const size_t d = 4 + 8 * (rng() % ((b.size() - 4) / 8));
            const size_t fields[] = {1, 2, 5, 6, 7};
            if (d + 8 <= b.size()) b[d + fields[rng() % 5]] = char(damagedByte(rng));
            if (rng() % 3 == 0) b[2 + rng() % 2] = char(damagedByte(rng));
        } else if (which == kCdText && b.size() >= 22) {
            const size_t p = 4 + 18 * (rng() % ((b.size() - 4) / 18));
            if (p + 18 <= b.size()) {
                if (rng() % 3 == 0) {
                    // A text without its 0 byte.
                    for (size_t i = 4; i < 16; ++i)
                        if (b[p + i] == 0) b[p + i] = 'x';
                } else {
                    b[p + rng() % 18] = char(damagedByte(rng));
                }
            }
        } else if (which == kFullToc && b.size() >= 15) {
            const size_t d = 4 + 11 * (rng() % ((b.size() - 4) / 11));
            if (d + 11 <= b.size()) b[d + rng() % 11] = char(damagedByte(rng));
        } else if (!b.empty()) {
            b[rng() % b.size()] = char(damagedByte(rng));
        }
        break;
    default: {
        // Records repeated, swapped or dropped.
        const size_t record = which == kToc ? 8 : which == kCdText ? 18 : which == kFullToc ? 11 : 1;
        if (b.size() < 4 + 2 * record) break;
        const size_t n = (b.size() - 4) / record;
        const size_t i = 4 + record * (rng() % n), j = 4 + record * (rng() % n);
        const Bytes ri = b.substr(i, record), rj = b.substr(j, record);
        switch (rng() % 3) {
        case 0: b.insert(i, ri); break;
        case 1:
            b.replace(i, record, rj);
            b.replace(j, record, ri);
            break;
        default: b.erase(i, record); break;
        }
        break;
    }
    }
    // Now and then a second answer is damaged as well, or the drive tells
    // another CD-Text length on the second asking.
    if (rng() % 4 == 0) MutationSeries::mutateAnywhere(a.parts[rng() % kAnswers], rng);
    if (rng() % 8 == 0) {
        a.parts[kCdTextRetold] = Bytes(2, '\0');
        put16(a.parts[kCdTextRetold], 0, rng() % 2 ? 0xFFFF : rng() % 0x10000);
    }
}

class CdAnswersMutationTest : public ::testing::Test {
protected:
    void SetUp() override { setCdDriveBackend(&drive); }
    void TearDown() override
    {
        stopCdReader();
        setCdDriveBackend(nullptr);
    }
    AnswersDrive drive;
};

} // namespace

TEST_F(CdAnswersMutationTest, ValidAnswersGiveTheirTracksAndTexts)
{
    std::map<std::string, int32_t> expected = {{"twelve tracks in two languages", 12},
                                               {"enhanced", 10},
                                               {"99 tracks", 99},
                                               {"mixed mode", 5},
                                               {"one track, double-byte text", 1},
                                               {"one track, MS-JIS text", 1}};
    for (const Fixture& f : fixtures()) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(exercise(unpack(f.bytes), drive), true);
        EXPECT_EQ(CdDriveAccess::getCdTrackCount(W("/dev/sr0")), expected[f.name]);
        if (f.name == "enhanced") {
            // The last audio track ends with its session, less the trim.
            int32_t seconds = 0;
            ASSERT_TRUE(CdDriveAccess::getCdTrackLengthSeconds(0, 9, seconds));
            EXPECT_EQ(seconds, (9000 - kCdSessionEndTrim + 37) / 75);
            EXPECT_EQ(CdDriveAccess::getCdTrackText(W("/dev/sr0"), 9, 1), W("Singer 10"));
        }
        if (f.name == "one track, double-byte text") {
            // The narrow block 0 is read; the double-byte block 7 is another language.
            EXPECT_EQ(CdDriveAccess::getCdDiscText(W("/dev/sr0"), 0), W("Album"));
        }
        if (f.name == "one track, MS-JIS text") {
            EXPECT_EQ(CdDriveAccess::getCdDiscText(W("/dev/sr0"), 0), String(u"\u30A2\u30EB\u30D0\u30E0"));
            EXPECT_EQ(CdDriveAccess::getCdTrackText(W("/dev/sr0"), 0, 0), String(u"\u66F2"));
        }
        if (f.name == "99 tracks") {
            EXPECT_EQ(CdDriveAccess::getCdTrackText(W("/dev/sr0"), 97, 0), W("T 98"));
        }
        if (f.name == "twelve tracks in two languages") {
            // The first block only: the German one appended to it gave
            // "... packs 12Titel 12". Its ISO-8859-1 text is read as such.
            EXPECT_EQ(CdDriveAccess::getCdTrackText(W("/dev/sr0"), 11, 0),
                      W("A rather long title that runs over several packs 12"));
            EXPECT_EQ(CdDriveAccess::getCdTrackText(W("/dev/sr0"), 0, 5), W("Composer \u00E9t\u00E9"));
        }
    }
}

// The smallest damaged TOCs the series found, each a fault once: the track
// before an enhanced CD's data track took its length from the first
// session's end even when it was a data track itself, or when that end lay
// past the data track's start, and so played data as audio.
TEST(CdAnswersDamagedToc, TheTrackBeforeTheDataSessionNeverPlaysData)
{
    struct Case {
        const char* name;
        std::vector<bool> dataTracks; // per track
        int32_t sessionEnd;           // the first session's lead-out the drive gave
        int32_t tracks;               // the count built
        std::vector<int32_t> lengths; // in sectors, per track of the count
    };
    // Tracks of 4500 frames from 00:02:00: track 3 starts at 9150.
    const Case cases[] = {
        {"a second data track before the last", {false, true, true}, 9150 + 4500, 2, {4500, 0}},
        {"the session ending behind the data track's start", {false, false, true}, 9150 + 11400, 2, {4500, 4500}},
        {"the session ending on the data track's start", {false, false, true}, 9150 + kCdSessionEndTrim, 2,
         {4500, 4500}},
        {"the session ending before the data track", {false, false, true}, 8150, 2,
         {4500, 8150 - kCdSessionEndTrim - 4650}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CdRawToc raw;
        raw.firstTrack = 1;
        raw.lastTrack = int32_t(c.dataTracks.size());
        for (size_t i = 0; i < c.dataTracks.size(); ++i)
            raw.add(uint8_t(i + 1), c.dataTracks[i] ? kCdControlData : 0, packMsf(kCdPregapFrames + 4500 * int32_t(i)));
        raw.add(kCdLeadOutTrack, 0, packMsf(kCdPregapFrames + 4500 * int32_t(c.dataTracks.size())));
        raw.firstSessionLeadOut = c.sessionEnd;
        CdToc toc;
        ASSERT_TRUE(buildCdToc(raw, toc));
        expectTocHoldsTogether(raw, toc);
        ASSERT_EQ(toc.trackCount, c.tracks);
        for (int32_t i = 0; i < c.tracks; ++i) EXPECT_EQ(toc.lengthSectors(i), c.lengths[size_t(i)]) << i;
    }
}

// The CD-Text answer is read into a buffer of the size its header tells
// and never taken as longer than that buffer, however the drive's header
// changes between the two askings.
TEST_F(CdAnswersMutationTest, TheCdTextAnswerHoldsNoMoreThanItsBuffer)
{
    CdTextWriter w;
    w.block(0, false, 0x80, {"Disc", "One", "Two"});
    const Bytes whole = w.answer(); // 4 + 2 packs
    struct Case {
        const char* name;
        Bytes answer;
        int32_t retold; // the header on the second asking, -1: the same
        bool read;
        size_t size;
        const char* trackTwo;
    };
    Bytes tellsMore = whole;
    put16(tellsMore, 0, 0xFFFF);
    Bytes tellsNothing = whole;
    put16(tellsNothing, 0, 2);
    Bytes onePack = whole;
    put16(onePack, 0, 4 + 18 - 2);
    const Case cases[] = {
        {"whole", whole, -1, true, whole.size(), "Two"},
        {"telling 64 KiB of 40 bytes", tellsMore, -1, true, 0xFFFF, "Two"},
        {"telling no packs", tellsNothing, -1, false, 0, ""},
        {"no answer", Bytes(), -1, false, 0, ""},
        {"one pack, then 64 KiB on the second asking", onePack, 0xFFFF, true, 4 + 18, "Two"},
        {"all, then one pack on the second asking", whole, 4 + 18 - 2, true, whole.size(), "Two"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drive.answers = Answers{};
        drive.answers.parts[kCdText] = c.answer;
        if (c.retold >= 0) {
            drive.answers.parts[kCdTextRetold] = Bytes(2, '\0');
            put16(drive.answers.parts[kCdTextRetold], 0, size_t(c.retold));
        }
        int32_t error = 0;
        std::unique_ptr<CdDevice> device = drive.open("/dev/sr0", error);
        std::vector<uint8_t> answer;
        ASSERT_EQ(readCdTextAnswer(*device, answer), c.read);
        ASSERT_EQ(answer.size(), c.size);
        CdToc toc;
        parseCdText(answer.data(), answer.size(), 2, toc);
        EXPECT_EQ(toc.text ? toc.text->entries[0][2] : std::string(), c.trackTwo);
    }
}

TEST_F(CdAnswersMutationTest, DamagedAnswersAreTakenWithoutHarm)
{
    std::mt19937 rng(MutationSeries::seed());
    std::vector<Fixture> files = fixtures();
    MutationSeries::runSeries(
        files, rng, MutationSeries::count(3000), 10, 50,
        [](const Fixture&, Bytes& bytes, std::mt19937& r) {
            Answers a = unpack(bytes);
            damage(a, r);
            bytes = pack(a);
        },
        [&](const Bytes& bytes, int32_t) {
            MutationSeries::dumpForHunt(bytes);
            return exercise(unpack(bytes), drive);
        });
}
