// The tag writers that save through TagLib (MP3, AIFF, FLAC, Ogg Vorbis,
// WMA) against a disk that fills, a flush or rename that fails and a file
// whose tag must grow: the user's file is either the old one byte for byte
// or the new one whole, and a failure is never answered as success.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <set>

#include <taglib/tfilestream.h>

#include "Base/Database/AudioFileTags/TagFileAccess.h"
#include "Mp4Atoms.h"
#include "XiphWmaFiles.h"
#include "libs/gp/PosixIo.h"
#include "tests/support/FileSizeLimit.h"

namespace {

using namespace TagFiles;
using namespace XiphWmaFiles;

enum class Kind { Mp3, Aiff, Flac, Ogg, Wma, Wav, Mp4 };

struct KindCase {
    Kind kind;
    const char* name;
    const char* extension;
};

const KindCase kKinds[] = {{Kind::Mp3, "MP3", ".mp3"},
                           {Kind::Aiff, "AIFF", ".aiff"},
                           {Kind::Flac, "FLAC", ".flac"},
                           {Kind::Ogg, "Ogg Vorbis", ".ogg"},
                           {Kind::Wma, "WMA", ".wma"}};
// The writers that rewrite the whole file themselves.
const KindCase kWholeFileKinds[] = {{Kind::Wav, "WAV", ".wav"}, {Kind::Mp4, "MP4", ".m4a"}};

void putLe32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b += char(uint8_t(v >> (8 * i)));
}

// A tenth of a second of 16-bit stereo PCM in a WAVE form.
Bytes waveAudio()
{
    Bytes fmt = "fmt ";
    putLe32(fmt, 16);
    fmt += Bytes("\x01\x00\x02\x00", 4);
    putLe32(fmt, 44100);
    putLe32(fmt, 44100 * 4);
    fmt += Bytes("\x04\x00\x10\x00", 4);
    Bytes data = "data";
    putLe32(data, 4410 * 4);
    for (uint32_t i = 0; i < 4410 * 4; ++i) data += char(uint8_t(i * 7));
    Bytes b = "RIFF";
    putLe32(b, uint32_t(4 + fmt.size() + data.size()));
    return b + "WAVE" + fmt + data;
}

std::unique_ptr<TagLib::IOStream> readOnlyOpener(const std::string& path)
{
    return std::make_unique<TagLib::FileStream>(path.c_str(), true);
}

std::set<std::string> folderContents(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

mode_t modeOf(const fs::path& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

int64_t decodedFrames(Kind kind, const fs::path& path)
{
    switch (kind) {
    case Kind::Flac: return decodeFlacFrames(path);
    case Kind::Ogg: return decodeOggFrames(path);
    case Kind::Wma: return decodeWmaFrames(path);
    default: return -1;
    }
}

class TagFileSaveTest : public TagFileFixture {
protected:
    fs::path make(Kind kind, const std::string& stem = "t")
    {
        const fs::path path = dir.path() / (stem + extensionOf(kind));
        switch (kind) {
        case Kind::Mp3: dir.write(path.filename().string(), mp3Audio()); break;
        case Kind::Aiff: dir.write(path.filename().string(), aiffAudio()); break;
        case Kind::Flac: writeFlacFile(path); break;
        case Kind::Ogg: dir.write(path.filename().string(), oggAudio()); break;
        case Kind::Wma: writeWmaFile(path); break;
        case Kind::Wav: dir.write(path.filename().string(), waveAudio()); break;
        case Kind::Mp4: {
            static const Bytes m4a = Mp4Atoms::m4aAudio(data.path(), false);
            dir.write(path.filename().string(), m4a);
            break;
        }
        }
        return path;
    }
    static std::string extensionOf(Kind kind)
    {
        for (const KindCase& k : kKinds)
            if (k.kind == kind) return k.extension;
        for (const KindCase& k : kWholeFileKinds)
            if (k.kind == kind) return k.extension;
        return std::string();
    }
    // A tag far larger than any padding a file comes with: the save has to
    // move the audio.
    TrackPtr grown(const fs::path& file)
    {
        TrackPtr t = trackAt(file);
        t->setTitle(W("Title Ł"));
        t->setArtist(W("Artist"));
        t->setComment(String(20000, u'c'));
        t->setRanking(153);
        return t;
    }
};

// A disk that fills while the tag is written, a flush or a rename that
// fails: the write answers 1, the file keeps every byte, nothing is left
// beside it, and the next write succeeds.
TEST_F(TagFileSaveTest, AFailedSaveLeavesTheFileAsItWasAndSaysSo)
{
    Hcy::GP::FileReplaceCalls failRename, failFlush;
    failRename.rename = [](const char*, const char*) {
        errno = EXDEV;
        return -1;
    };
    failFlush.fsync = [](int) {
        errno = EIO;
        return -1;
    };
    const struct {
        const char* name;
        const Hcy::GP::FileReplaceCalls* calls;
    } failures[] = {{"disk full", nullptr}, {"rename", &failRename}, {"flush", &failFlush}};
    for (const KindCase& k : kKinds) {
        for (const auto& f : failures) {
            SCOPED_TRACE(std::string(k.name) + ", " + f.name);
            const fs::path file = make(k.kind);
            const Bytes original = readBytes(file);
            const std::set<std::string> before = folderContents(dir.path());
            TrackPtr t = grown(file);
            {
                std::optional<TestSupport::FileSizeLimit> full;
                if (!f.calls) {
                    // Room for the old file and a little more, not for the
                    // grown tag.
                    full.emplace(rlim_t(original.size() + 512));
                    ASSERT_TRUE(full->ok());
                }
                Hcy::GP::setFileReplaceCalls(f.calls);
                EXPECT_EQ(writeTrackTags(*t, true, true, false), 1);
                Hcy::GP::setFileReplaceCalls(nullptr);
            }
            EXPECT_TRUE(readBytes(file) == original) << "the file was changed";
            EXPECT_EQ(folderContents(dir.path()), before);

            EXPECT_EQ(writeTrackTags(*t, true, true, false), 0);
            EXPECT_EQ(folderContents(dir.path()), before);
            TrackPtr back = readBack(file);
            EXPECT_EQ(back->getTitle(), W("Title Ł"));
            EXPECT_EQ(back->getComment(), String(20000, u'c'));
            fs::remove(file);
        }
    }
}

// A save that succeeds replaces the file whole: its mode stays, the audio
// after the tag is the old audio byte for byte (MP3, AIFF) or decodes to
// every frame with its checksum (FLAC, Ogg, WMA).
TEST_F(TagFileSaveTest, ASavedFileKeepsItsModeAndItsAudio)
{
    for (const KindCase& k : kKinds) {
        SCOPED_TRACE(k.name);
        const fs::path file = make(k.kind);
        ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
        const Bytes original = readBytes(file);
        const int64_t frames = decodedFrames(k.kind, file);
        TrackPtr t = grown(file);
        EXPECT_EQ(writeTrackTags(*t, true, true, false), 0);
        EXPECT_EQ(modeOf(file), mode_t(0640));
        const Bytes written = readBytes(file);
        EXPECT_GT(written.size(), original.size());
        if (k.kind == Kind::Mp3) {
            // The tone has no tag: the new tag is put in front of it.
            EXPECT_TRUE(written.size() >= original.size() &&
                        written.compare(written.size() - original.size(), original.size(), original) == 0);
        } else if (k.kind == Kind::Aiff) {
            // The form's chunks stay where they were; the ID3 chunk follows.
            EXPECT_EQ(written.substr(12, original.size() - 12), original.substr(12));
        } else {
            EXPECT_EQ(decodedFrames(k.kind, file), frames);
        }
        fs::remove(file);
    }
}

// A track whose name is a symbolic link: the file it points to gets the
// tag, the link stays a link, and the copy is made beside the file. A file
// the program may not write is never replaced, by any writer.
TEST_F(TagFileSaveTest, ALinkStaysALinkAndAFileThatMayNotBeWrittenStays)
{
    TestSupport::TempDir music;
    std::vector<KindCase> all(std::begin(kKinds), std::end(kKinds));
    all.insert(all.end(), std::begin(kWholeFileKinds), std::end(kWholeFileKinds));
    for (const KindCase& k : all) {
        SCOPED_TRACE(k.name);
        const fs::path file = make(k.kind, "real");
        const fs::path link = music.path() / (std::string("link") + k.extension);
        fs::create_symlink(file, link);
        TrackPtr t = grown(link);
        EXPECT_EQ(writeTrackTags(*t, true, true, false), 0);
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(folderContents(music.path()), std::set<std::string>{link.filename().string()});
        EXPECT_EQ(readBack(file)->getTitle(), W("Title Ł"));

        const Bytes before = readBytes(file);
        setTagFileOpener(&readOnlyOpener);
        t->setComment(W("Not to be written"));
        EXPECT_EQ(writeTrackTags(*t, true, true, false), 1);
        setTagFileOpener(nullptr);
        EXPECT_TRUE(readBytes(file) == before) << "a file that may not be written was replaced";
        fs::remove(link);
        fs::remove(file);
    }
}

} // namespace
