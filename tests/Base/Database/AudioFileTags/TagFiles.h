#pragma once
// Audio files with tags for the tag classes' tests: an MP3 made by
// libmp3lame from a generated tone, AIFF files built byte by byte (FORM,
// COMM, SSND), an ID3v2.2 tag built byte by byte, and TagLib used beside the
// program's tag classes to put frames into fixtures and to read the written
// files back as the oracle. A fixture registers the program's tag classes
// for its own MP3, FLAC, Ogg Vorbis, WMA and MP4 types and the standard
// AIFF and WAV types, as the start-up does.

#include <gtest/gtest.h>
#include <taglib/aifffile.h>
#include <taglib/apetag.h>
#include <taglib/id3v1tag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/popularimeterframe.h>
#include <taglib/privateframe.h>
#include <taglib/textidentificationframe.h>
#include <taglib/unsynchronizedlyricsframe.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Base/Analysis/TransientsFile.h"
#include "Base/Database/AudioFileTags/AudioFileTag.h"
#include "Base/Database/AudioFileTags/CoverArtManager.h"
#include "Base/Database/AudioFileTags/MetadataCodec.h"
#include "Base/Database/AudioFileTags/TagLibId3v2FileTag.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/TagCodecs.h"
#include "libs/gp/FileType.h"
#include "tests/Base/Database/CollectionTestSupport.h"
#include "tests/support/EncodedAudio.h"
#include "tests/support/TempDir.h"

namespace TagFiles {

namespace fs = std::filesystem;
using Bytes = std::string;
using Hcy::GP::FileName;
using Hcy::GP::String;
using Hcy::GP::W;
using TrackPtr = SmartPtr<ContentEntryTrack>;
namespace ID3v2 = TagLib::ID3v2;

// Two seconds of a stereo tone at 128 kbit/s, made once.
inline const Bytes& mp3Audio()
{
    static const Bytes bytes = [] {
        TestSupport::Signal signal = TestSupport::tonesWithClicks(44100, 2, 2 * 44100, 0);
        TestSupport::addNoise(signal, 7);
        return TestSupport::encodeMp3(signal, TestSupport::Mp3Settings{}).bytes;
    }();
    return bytes;
}

inline void put16(Bytes& b, uint32_t v)
{
    b += char(v >> 8);
    b += char(v);
}
inline void put32(Bytes& b, uint32_t v)
{
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}

// FORM "AIFF" with a COMM chunk (stereo, 16 bits, 44.1 kHz as an 80-bit
// extended number) and an SSND chunk of `frames` frames of a ramp.
inline Bytes aiffAudio(uint32_t frames = 44100)
{
    Bytes comm;
    put16(comm, 2);
    put32(comm, frames);
    put16(comm, 16);
    // 44100 = 0xAC44 * 2^0: exponent 16383 + 15, mantissa 0xAC44 << 48.
    put16(comm, 0x400E);
    put32(comm, 0xAC440000);
    put32(comm, 0);
    Bytes ssnd;
    put32(ssnd, 0);
    put32(ssnd, 0);
    for (uint32_t i = 0; i < frames * 2; ++i) put16(ssnd, (i * 37) & 0xFFFF);
    Bytes body = "AIFF";
    body += "COMM";
    put32(body, uint32_t(comm.size()));
    body += comm;
    body += "SSND";
    put32(body, uint32_t(ssnd.size()));
    body += ssnd;
    Bytes file = "FORM";
    put32(file, uint32_t(body.size()));
    return file + body;
}

// An ID3v2.2 tag: three-letter frame ids with three-byte sizes, Latin-1.
inline Bytes id3v22Tag(const std::vector<std::pair<std::string, std::string>>& frames)
{
    Bytes body;
    for (const auto& [id, text] : frames) {
        body += id;
        const uint32_t size = uint32_t(text.size() + 1);
        body += char(size >> 16);
        body += char(size >> 8);
        body += char(size);
        body += char(0);
        body += text;
    }
    Bytes tag = "ID3";
    tag += char(2);
    tag += char(0);
    tag += char(0);
    const uint32_t size = uint32_t(body.size());
    for (int shift = 21; shift >= 0; shift -= 7) tag += char((size >> shift) & 0x7F);
    return tag + body;
}

inline Bytes readBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The major version of the ID3v2 tag at the file's start; 0 without one.
inline int id3Major(const fs::path& path)
{
    const Bytes b = readBytes(path);
    return b.size() > 10 && b.compare(0, 3, "ID3") == 0 ? b[3] : 0;
}

// ---- TagLib beside the program ---------------------------------------------------------

inline std::string utf8(const TagLib::String& s) { return s.to8Bit(true); }

// Edits the MP3's ID3v2 tag with TagLib and saves it as the version given
// (the file's other tags untouched).
inline void editMp3Tag(const fs::path& path, const std::function<void(ID3v2::Tag&)>& edit, int version = 4)
{
    TagLib::MPEG::File file(path.c_str());
    ASSERT_TRUE(file.isValid());
    edit(*file.ID3v2Tag(true));
    ASSERT_TRUE(file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone,
                          version == 3 ? ID3v2::v3 : ID3v2::v4, TagLib::File::DoNotDuplicate));
}

inline void addText(ID3v2::Tag& tag, const char* id, const std::string& text)
{
    auto* frame = new ID3v2::TextIdentificationFrame(TagLib::ByteVector(id), TagLib::String::UTF8);
    frame->setText(TagLib::String(text, TagLib::String::UTF8));
    tag.addFrame(frame);
}

// What TagLib reads from the written file.
struct OracleFrames {
    bool valid = false;
    int version = 0;
    std::vector<std::string> ids;                   // in the tag's order
    std::map<std::string, std::vector<std::string>> texts; // toString per id
    std::vector<std::pair<std::string, std::string>> comments; // (language, description)
    std::vector<std::pair<std::string, std::string>> popm;     // (owner, "rating/counter")
    std::vector<std::pair<std::string, size_t>> priv;          // (owner, data size)
    Bytes privateBlock;                                          // the first SORVANE4 data
    bool hasId3v1 = false, hasApe = false;
    std::string id3v1Title, apeTitle;
};

inline void collect(ID3v2::Tag* tag, OracleFrames& out)
{
    if (!tag) return;
    out.version = int(tag->header()->majorVersion());
    for (ID3v2::Frame* f : tag->frameList()) {
        const std::string id(f->frameID().data(), f->frameID().size());
        out.ids.push_back(id);
        out.texts[id].push_back(utf8(f->toString()));
        if (auto* c = dynamic_cast<ID3v2::CommentsFrame*>(f))
            out.comments.emplace_back(std::string(c->language().data(), c->language().size()), utf8(c->description()));
        if (auto* p = dynamic_cast<ID3v2::PopularimeterFrame*>(f))
            out.popm.emplace_back(utf8(p->email()), std::to_string(p->rating()) + "/" + std::to_string(p->counter()));
        if (auto* p = dynamic_cast<ID3v2::PrivateFrame*>(f)) {
            out.priv.emplace_back(utf8(p->owner()), size_t(p->data().size()));
            if (out.privateBlock.empty() && p->owner() == "SORVANE4")
                out.privateBlock.assign(p->data().data(), p->data().size());
        }
    }
}

inline OracleFrames oracleMp3(const fs::path& path)
{
    OracleFrames out;
    TagLib::MPEG::File file(path.c_str());
    out.valid = file.isValid();
    if (file.hasID3v2Tag()) collect(file.ID3v2Tag(), out);
    out.hasId3v1 = file.hasID3v1Tag();
    out.hasApe = file.hasAPETag();
    if (out.hasId3v1) out.id3v1Title = utf8(file.ID3v1Tag()->title());
    if (out.hasApe) out.apeTitle = utf8(file.APETag()->title());
    return out;
}

inline OracleFrames oracleAiff(const fs::path& path)
{
    OracleFrames out;
    TagLib::RIFF::AIFF::File file(path.c_str());
    out.valid = file.isValid();
    if (file.hasID3v2Tag()) collect(file.tag(), out);
    return out;
}

// ---- the fixture ------------------------------------------------------------------------

class TagFileFixture : public CollectionTest::CollectionFixture {
protected:
    void SetUp() override
    {
        CollectionFixture::SetUp();
        Hcy::GP::registerStandardFileTypes();
        m_batch = Hcy::GP::beginFileTypeRegistration();
        mp3Type = Hcy::GP::registerFileType(u"MP3 File", u"MP3 Files", u"mp3");
        flacType = Hcy::GP::registerFileType(u"FLAC File", u"FLAC Files", u"flac");
        oggType = Hcy::GP::registerFileType(u"Ogg Vorbis File", u"Ogg Vorbis Files", u"ogg");
        wmaType = Hcy::GP::registerFileType(u"WMA File", u"WMA Files", u"wma");
        mp4Type = Hcy::GP::registerFileType(u"MP4 File", u"MP4 Files", u"mp4");
        Hcy::GP::addFileTypeExtension(mp4Type, u"M4A");
        Hcy::GP::endFileTypeRegistration(m_batch);
        aiffType = Hcy::GP::FileType::byIndex(Hcy::GP::FileType::Aiff);
        wavType = Hcy::GP::FileType::byIndex(Hcy::GP::FileType::Wav);
        registerAudioFileTags(mp3Type, aiffType, flacType, oggType, wmaType, wavType, mp4Type);
        if (!MetadataCodec::isInitialised()) MetadataCodec::init();
        fs::create_directories(data.path() / "covers");
        ASSERT_TRUE(CoverArtManager::create(folderName(data.path() / "covers")));
        ASSERT_TRUE(initTransientsFolder(folderName(data.path())));
    }
    void TearDown() override
    {
        CoverArtManager::shutdown();
        MetadataCodec::shutdown();
        unregisterAudioFileTags(mp3Type, aiffType, flacType, oggType, wmaType, wavType, mp4Type);
        Hcy::GP::unregisterFileTypes(m_batch);
        CollectionFixture::TearDown();
    }

    static FileName folderName(const fs::path& path) { return FileName(Hcy::GP::pathFromNative(path.string()) + u"/"); }
    static FileName fileName(const fs::path& path) { return FileName(Hcy::GP::pathFromNative(path.string())); }

    fs::path mp3(const std::string& name = "t.mp3") const { return dir.write(name, mp3Audio()); }
    fs::path aiff(const std::string& name = "t.aiff") const { return dir.write(name, aiffAudio()); }

    // A track at the file, its size known (the private block's checks need
    // it), nothing marked.
    TrackPtr trackAt(const fs::path& path)
    {
        TrackPtr t = CollectionTest::makeTrack(&engine, fileName(path));
        t->setLocation(fileName(path), String());
        std::error_code ec;
        const auto size = fs::file_size(path, ec);
        t->setFileSize(ec ? 50'000'000 : int64_t(size));
        t->clearChangedAttributes();
        return t;
    }
    // A fresh track reading the file.
    TrackPtr readBack(const fs::path& path, int32_t* result = nullptr)
    {
        TrackPtr t = trackAt(path);
        const int32_t r = readTrackTags(*t, false, true);
        if (result) *result = r;
        return t;
    }

    TestSupport::TempDir data, dir;
    Hcy::GP::FileType* mp3Type = nullptr;
    Hcy::GP::FileType* aiffType = nullptr;
    Hcy::GP::FileType* flacType = nullptr;
    Hcy::GP::FileType* oggType = nullptr;
    Hcy::GP::FileType* wmaType = nullptr;
    Hcy::GP::FileType* wavType = nullptr;
    Hcy::GP::FileType* mp4Type = nullptr;

private:
    Hcy::GP::FileTypeRegistration m_batch;
};

} // namespace TagFiles
