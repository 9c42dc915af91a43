/*
 * Checks how onset lists are stored, from the list container through the stream form to files on
 * disk, and how a detector's onsets become such lists. The helpers build the expected bytes by
 * hand, so the writer is compared with an independent layout and the reader can be given damaged
 * input. Most read tests fill the lists with marker values first, which shows whether a refused
 * read touched them. The file tests share one folder setting, which the fixture points at a
 * temporary directory before each test and clears afterwards.
 */
#include "Base/Analysis/TransientsFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Base/Analysis/LiveBeatDetector.h"
#include "Base/Analysis/TransientList.h"
#include "Base/Utils/ByteKey256.h"
#include "Base/Utils/Stripe/AnalysisFilePath.h"
#include "libs/gp/BinaryStream.h"
#include "libs/gp/FileName.h"
#include "tests/support/TempDir.h"

namespace TransientsFileTest {

using Bytes = std::vector<uint8_t>;
using Hcy::GP::FileName;

// Shifting the value out byte by byte fixes little-endian order whatever the host's own order is.
void put32(Bytes& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void putDouble(Bytes& out, double v)
{
    // Copying into an integer gives the exact bit pattern, which can then be shifted out like the
    // 32-bit words.
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(bits >> (8 * i)));
}

// A stream form: version, list count, then the lists as given.
Bytes streamForm(uint8_t version, uint32_t lists, const std::vector<std::vector<double>>& values)
{
    // The list count is written as passed and not taken from the values, so a test can announce
    // more or fewer lists than follow.
    Bytes out{version};
    put32(out, lists);
    for (const auto& list : values) {
        put32(out, uint32_t(list.size()));
        for (double v : list) putDouble(out, v);
    }
    return out;
}

void fill(TransientList& list, const std::vector<double>& values)
{
    list.resize(int32_t(values.size()));
    for (size_t i = 0; i < values.size(); ++i) list[int32_t(i)] = values[i];
}

std::vector<double> valuesOf(const TransientList& list)
{
    // An empty list returns a null pointer with count 0, which makes an empty range and so an
    // empty vector.
    return std::vector<double>(list.values(), list.values() + list.count());
}

// Reads the bytes through serializeTransients into `markers`; the stream's
// position afterwards goes to `position` when given.
bool readForm(Bytes bytes, TransientList* markers, uint32_t* position = nullptr)
{
    // The stream works on the by-value parameter's buffer, which stays alive until the read is
    // over; the caller's bytes are not involved.
    Hcy::GP::MemoryStream stream;
    stream.memory().attach(Hcy::GP::StorageModeRead, bytes.data(), uint32_t(bytes.size()));
    const bool read = serializeTransients(stream, markers, false);
    if (position) *position = stream.memory().position();
    return read;
}

Bytes writeForm(TransientList* markers)
{
    Hcy::GP::MemoryStream stream;
    stream.memory().allocate(Hcy::GP::StorageModeWrite, 0, 64);
    EXPECT_TRUE(serializeTransients(stream, markers, true));
    // The position after writing marks the end of the form, so spare room in the buffer is left
    // out of the result.
    return Bytes(stream.memory().data(), stream.memory().data() + stream.memory().position());
}

// Byte i is seed + 7 * i modulo 256, so the bytes differ along the id and a shifted or swapped
// copy would show. Ids of different seeds differ from the first byte on.
ByteKey256 idOf(uint8_t seed)
{
    ByteKey256 id;
    for (uint32_t i = 0; i < ByteKey256::kSize; ++i) id.setByte(i, uint8_t(seed + i * 7));
    return id;
}

Bytes fileBytes(const std::filesystem::path& path)
{
    // A file that cannot be opened yields an empty vector, which then fails the comparison with
    // the expected bytes.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::filesystem::path& path, const Bytes& bytes)
{
    // The path lookup used by these tests creates no folders, so the sub-folder has to be made
    // before the file can be opened.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST(TransientList, ResizeKeepsTheFirstValuesAndZeroesTheRest)
{
    TransientList list;
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.values(), nullptr);
    fill(list, {1.0, 2.0, 3.0});
    list.resize(5);
    EXPECT_EQ(valuesOf(list), (std::vector<double>{1.0, 2.0, 3.0, 0.0, 0.0}));
    list.resize(2);
    EXPECT_EQ(valuesOf(list), (std::vector<double>{1.0, 2.0}));
    TransientList copy = list;
    // Emptying the source after the copy proves that the copy owns its values.
    list.resize(0);
    EXPECT_EQ(list.values(), nullptr);
    // A negative size counts as zero instead of being turned into a huge unsigned one.
    list.resize(-4);
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(valuesOf(copy), (std::vector<double>{1.0, 2.0}));
    TransientList moved = std::move(copy);
    // A moved-from list must report itself empty, not keep a count for values it no longer holds.
    EXPECT_EQ(copy.count(), 0);
    EXPECT_EQ(moved.count(), 2);
}

TEST(TransientsStreamForm, WritesBothListsLowBandFirstLittleEndian)
{
    TransientList markers[2];
    fill(markers[0], {12.5, 1000.0});
    // The high band empty: its count alone.
    EXPECT_EQ(writeForm(markers), streamForm(1, 2, {{12.5, 1000.0}, {}}));

    TransientList back[2];
    // The old value shows that a stored empty list clears the target, unlike a list that is absent
    // from the stream.
    fill(back[1], {99.0});
    ASSERT_TRUE(readForm(writeForm(markers), back));
    EXPECT_EQ(valuesOf(back[0]), (std::vector<double>{12.5, 1000.0}));
    EXPECT_EQ(back[1].count(), 0);
}

TEST(TransientsStreamForm, ListCountsOtherThanTwo)
{
    const std::vector<double> low{5.0, 6.0}, high{7.0};
    struct Case {
        uint32_t lists;
        std::vector<std::vector<double>> stored;
        std::vector<double> low, high; // after reading into {8}, {9}
        // Version 1 byte, list count 4, then 4 per list plus 8 per onset: one list of two onsets
        // ends at 25, two lists of two and one onsets end at 37.
        size_t consumed;               // bytes read
    } cases[] = {
        // One list: the low band only, the high band as it was.
        {1, {low}, low, {9.0}, 1 + 4 + 4 + 16},
        // Five lists: two read, the stream left after the second.
        {5, {low, high, {1.0}, {2.0}, {3.0}}, low, high, 1 + 4 + (4 + 16) + (4 + 8)},
        // None, and a count that reads as negative: nothing.
        {0, {}, {8.0}, {9.0}, 5},
        {0x80000000u, {low, high}, {8.0}, {9.0}, 5},
    };
    for (const Case& c : cases) {
        TransientList markers[2];
        fill(markers[0], {8.0});
        fill(markers[1], {9.0});
        uint32_t position = 0;
        // Unusual list counts are not errors: the read succeeds even when it takes nothing.
        EXPECT_TRUE(readForm(streamForm(1, c.lists, c.stored), markers, &position)) << c.lists;
        EXPECT_EQ(valuesOf(markers[0]), c.low) << c.lists;
        EXPECT_EQ(valuesOf(markers[1]), c.high) << c.lists;
        EXPECT_EQ(position, c.consumed) << c.lists;
    }
}

TEST(TransientsStreamForm, RefusesOtherVersionsAndBrokenStreamsLeavingTheLists)
{
    // The whole form has 45 bytes; without the last 3 the high band's only onset is incomplete.
    Bytes truncated = streamForm(1, 2, {{1.0, 2.0, 3.0}, {4.0}});
    truncated.resize(truncated.size() - 3);
    // The second list still announces two onsets but holds one, so the failure comes after the
    // first list has been read in full.
    Bytes secondCut = streamForm(1, 2, {{1.0}, {4.0, 5.0}});
    secondCut.resize(secondCut.size() - 8);
    Bytes hugeCount{1};
    put32(hugeCount, 2);
    put32(hugeCount, 0xFFFFFFFFu); // 32 GiB of doubles announced, nothing there
    // 0x10000000 onsets of 8 bytes are 2^31 bytes, just beyond a signed 32-bit size, while a
    // single onset follows.
    Bytes bigCount{1};
    put32(bigCount, 1);
    put32(bigCount, 0x10000000u);
    putDouble(bigCount, 1.0);
    const Bytes cases[] = {
        streamForm(2, 2, {{1.0}, {2.0}}), // another version
        streamForm(0, 2, {{1.0}, {2.0}}),
        truncated,
        secondCut, // the low band was whole: still nothing taken
        hugeCount,
        bigCount,
        Bytes{1, 2, 0}, // the list count cut short
        Bytes{},
    };
    for (const Bytes& bytes : cases) {
        TransientList markers[2];
        fill(markers[0], {8.0});
        fill(markers[1], {9.0});
        EXPECT_FALSE(readForm(bytes, markers)) << bytes.size();
        EXPECT_EQ(valuesOf(markers[0]), std::vector<double>{8.0});
        EXPECT_EQ(valuesOf(markers[1]), std::vector<double>{9.0});
    }
}

// Gives each test its own data folder. Initialising with an empty name in TearDown makes later
// path lookups fail, so no test inherits a folder that is about to be deleted.
class TransientsFiles : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(initTransientsFolder(FileName(Hcy::GP::W(root.str())))); }
    void TearDown() override { initTransientsFolder(FileName()); }

    std::filesystem::path pathOf(const ByteKey256& id)
    {
        FileName path;
        // Passing false asks for the path alone, so looking it up leaves the disk unchanged.
        EXPECT_TRUE(transientsFilePath(id, path, false));
        return std::filesystem::path(Hcy::GP::toUtf8(path.fullPath()));
    }

    TestSupport::TempDir root;
};

TEST_F(TransientsFiles, FolderAndPathFollowTheAnalysisFileRule)
{
    EXPECT_TRUE(std::filesystem::is_directory(root / "Transients"));
    EXPECT_EQ(Hcy::GP::toUtf8(transientsFolder().fullPath()), root.str() + "/Transients/");

    const ByteKey256 id = idOf(3);
    const BlockDigest digest = blockDigest(id.data(), ByteKey256::kSize);
    char folder[8];
    // The sub-folder is the low seven bits of the first digest element in three digits, from 000
    // to 127: a value of 200 gives 200 & 127 = 72, hence "072".
    std::snprintf(folder, sizeof folder, "%03u", digest[0] & 127);
    EXPECT_EQ(pathOf(id), root / "Transients" / folder / Hcy::GP::toUtf8(encodeDigestName(digest)));
    // Without createFolders nothing is made on disk.
    EXPECT_FALSE(std::filesystem::exists(root / "Transients" / folder));

    // A data folder below a file cannot hold the folder.
    const auto blocker = root.write("file", "x");
    EXPECT_FALSE(initTransientsFolder(FileName(Hcy::GP::W(blocker.string()))));
    FileName path;
    // An empty data folder is refused, and from then on ids have no path at all.
    EXPECT_FALSE(initTransientsFolder(FileName()));
    EXPECT_FALSE(transientsFilePath(id, path, false));
}

TEST_F(TransientsFiles, WriteReadExistsDelete)
{
    const ByteKey256 id = idOf(9);
    TransientList markers[2];
    fill(markers[0], {10.0, 510.0, 1010.0});
    fill(markers[1], {260.0});
    EXPECT_FALSE(transientsFileExists(id));
    ASSERT_TRUE(writeTransientsFile(id, markers));
    EXPECT_TRUE(transientsFileExists(id));

    // File layout: kind byte 4, id length, id bytes, then the stream form. Here that is 1 + 4 +
    // 256 + 45 = 306 bytes.
    Bytes expected{4};
    put32(expected, 256);
    expected.insert(expected.end(), id.data(), id.data() + ByteKey256::kSize);
    const Bytes form = streamForm(1, 2, {{10.0, 510.0, 1010.0}, {260.0}});
    expected.insert(expected.end(), form.begin(), form.end());
    EXPECT_EQ(fileBytes(pathOf(id)), expected);

    TransientList back[2];
    ByteKey256 stored;
    ASSERT_TRUE(readTransientsFile(id, back, &stored));
    EXPECT_EQ(valuesOf(back[0]), valuesOf(markers[0]));
    EXPECT_EQ(valuesOf(back[1]), valuesOf(markers[1]));
    EXPECT_TRUE(stored.equals(id));
    // The stored id is an optional output; null skips it.
    EXPECT_TRUE(readTransientsFile(id, back, nullptr));

    // A shorter rewrite replaces the whole file and leaves nothing beside it.
    TransientList shorter[2];
    fill(shorter[1], {5.0});
    ASSERT_TRUE(writeTransientsFile(id, shorter));
    // The new file has 282 bytes against 306 before, so writing over the old one without
    // truncating would leave a tail behind.
    Bytes rewritten{4};
    put32(rewritten, 256);
    rewritten.insert(rewritten.end(), id.data(), id.data() + ByteKey256::kSize);
    const Bytes shortForm = streamForm(1, 2, {{}, {5.0}});
    rewritten.insert(rewritten.end(), shortForm.begin(), shortForm.end());
    EXPECT_EQ(fileBytes(pathOf(id)), rewritten);
    // A leftover temporary file in the sub-folder would raise this count to 2.
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(pathOf(id).parent_path())) files += entry.is_regular_file();
    EXPECT_EQ(files, 1u);

    EXPECT_TRUE(deleteTransientsFile(id));
    EXPECT_FALSE(transientsFileExists(id));
    // Deleting reports whether a file was removed, so the second call answers false.
    EXPECT_FALSE(deleteTransientsFile(id));
    EXPECT_FALSE(readTransientsFile(id, back, nullptr));
}

TEST_F(TransientsFiles, TheNullIdNeverReachesTheDisk)
{
    // A valid file at the null id's path is still not read.
    const ByteKey256 null;
    Bytes bytes{4};
    put32(bytes, 256);
    bytes.resize(bytes.size() + 256, 0);
    const Bytes form = streamForm(1, 2, {{1.0}, {2.0}});
    bytes.insert(bytes.end(), form.begin(), form.end());
    // The null id does get a path, so the refusal below comes from the reader and not from a
    // failed lookup.
    writeBytes(pathOf(null), bytes);
    TransientList markers[2];
    EXPECT_FALSE(readTransientsFile(null, markers, nullptr));
    EXPECT_EQ(markers[0].count(), 0);
}

TEST_F(TransientsFiles, DamagedFilesAreRefusedAndOtherVersionsReadAsNothing)
{
    const ByteKey256 id = idOf(21);
    // Builds a file with a valid id and removes `cut` bytes from its end; the clamp keeps the new
    // size from wrapping below zero.
    auto fileWith = [&](uint8_t kind, const Bytes& form, size_t cut) {
        Bytes bytes{kind};
        put32(bytes, 256);
        bytes.insert(bytes.end(), id.data(), id.data() + ByteKey256::kSize);
        bytes.insert(bytes.end(), form.begin(), form.end());
        bytes.resize(bytes.size() - std::min(cut, bytes.size()));
        return bytes;
    };
    // This form has 37 bytes. A cut of 37 leaves just the 261-byte header, and a cut of 137 ends
    // 156 bytes into the id.
    const Bytes good = streamForm(1, 2, {{1.0, 2.0}, {3.0}});
    struct Case {
        const char* name;
        Bytes bytes;
        // The expected result of the read. The lists keep their values either way: another version
        // counts as a successful read that brings nothing, although the bare stream reader returns
        // false for it.
        bool read;
    } cases[] = {
        {"stripe kind", fileWith(5, good, 0), false},
        {"cut in the id", fileWith(4, good, good.size() + 100), false},
        {"no stream form", fileWith(4, good, good.size()), false},
        {"cut in a list", fileWith(4, good, 4), false},
        {"count past the end",
         [&] {
             Bytes b = fileWith(4, streamForm(1, 1, {}), 0);
             // Announces the largest positive 32-bit count with no onset behind it.
             put32(b, 0x7FFFFFFF);
             return b;
         }(),
         false},
        {"empty", Bytes{}, false},
        {"other version", fileWith(4, streamForm(2, 2, {{1.0}, {3.0}}), 0), true},
    };
    for (const Case& c : cases) {
        writeBytes(pathOf(id), c.bytes);
        TransientList markers[2];
        fill(markers[0], {8.0});
        EXPECT_EQ(readTransientsFile(id, markers, nullptr), c.read) << c.name;
        EXPECT_EQ(valuesOf(markers[0]), std::vector<double>{8.0}) << c.name;
        EXPECT_EQ(markers[1].count(), 0) << c.name;
    }
}

TEST_F(TransientsFiles, AnUncreatableSubFolderWritesNothing)
{
    const ByteKey256 id = idOf(40);
    const std::filesystem::path path = pathOf(id);
    // A file where the sub-folder belongs.
    writeBytes(path.parent_path().parent_path() / "x", {});
    // With a regular file under the sub-folder's name, the directory cannot be created.
    std::ofstream(path.parent_path(), std::ios::binary) << "in the way";
    TransientList markers[2];
    fill(markers[0], {1.0});
    EXPECT_FALSE(writeTransientsFile(id, markers));
    // The failed write must not remove or replace the file in its way.
    EXPECT_TRUE(std::filesystem::is_regular_file(path.parent_path()));
    EXPECT_FALSE(transientsFileExists(id));
}

TEST(TransientMarkers, DetectorOnsetsInMilliseconds)
{
    LiveBeatDetector detector;
    detector.setSampleRate(48000);
    // Onsets are registered as sample positions: at 48000 Hz, 4800 becomes 4800 * 1000 / 48000 =
    // 100 ms.
    for (uint32_t p : {4800u, 48000u, 96000u}) detector.registerOnset(0, p);
    detector.registerOnset(1, 24000);
    TransientList markers[2];
    // Four old values against one new onset show that the list is replaced and shortened, not
    // appended to.
    fill(markers[1], {1.0, 2.0, 3.0, 4.0});
    buildTransientMarkers(detector, markers);
    EXPECT_EQ(valuesOf(markers[0]), (std::vector<double>{100.0, 1000.0, 2000.0}));
    EXPECT_EQ(valuesOf(markers[1]), (std::vector<double>{500.0}));
}

} // namespace TransientsFileTest
