/*
 * Checks clipboard formats in both directions: blocks built by hand are read into a format object,
 * and blocks made by createHandle are taken apart byte by byte. Further tests follow such blocks
 * through a data object and its reader, and through the process's clipboard. The last test turns
 * paths into file URIs and back, one at a time and as lists. Format ids, drag type numbers and the
 * clipboard's content belong to the whole process, so tests that touch them can affect each other.
 */
#include "libs/uia/ClipBoardFormat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "libs/gp/FileType.h"
#include "libs/uia/DataObject.h"
#include "libs/uia/UriList.h"
#include "tests/support/TempDir.h"

using namespace Hcy::UIA;
using Hcy::GP::FileName;
using Hcy::GP::String;
using Hcy::GP::W;

namespace {

// Takes ints so that characters and values such as 0xD8 can stand in one list without a narrowing
// error; each is cut to its low byte.
MemoryBlock bytesOf(std::initializer_list<int> values)
{
    MemoryBlock block;
    for (int v : values) block.push_back(uint8_t(v));
    return block;
}

// Writes in the machine's own byte order. The block must already reach to at + 4, as nothing here
// makes it longer.
void putU32(MemoryBlock& block, size_t at, uint32_t value) { std::memcpy(block.data() + at, &value, 4); }

// Builds the 20 bytes in front of a file list: the list's offset from the block's start at byte 0,
// and at byte 16 whether its characters take two bytes. The words between stay zero. An offset of
// 20 puts the list right behind the header.
MemoryBlock fileDropHeader(uint32_t offset, bool wide)
{
    MemoryBlock block(20, 0);
    putU32(block, 0, offset);
    putU32(block, 16, wide ? 1 : 0);
    return block;
}

} // namespace

TEST(ClipBoardFormatTest, TextBlocksHoldUtf16WithOneZeroUnit)
{
    TextClipBoardFormat abc(u"abc");
    EXPECT_EQ(abc.formatId(), 13);
    const MemoryHandle block = abc.createHandle();
    ASSERT_TRUE(block);
    EXPECT_EQ(*block, bytesOf({0x61, 0, 0x62, 0, 0x63, 0, 0, 0}));

    // Reading stops at the first zero unit or at the end of the block, whichever comes first.
    // Units are whole pairs of bytes, low byte first: ten bytes give five characters, three bytes
    // give one.
    struct Case {
        MemoryBlock bytes;
        String text;
    } cases[] = {
        {bytesOf({'a', 0, 'b', 0, 'c', 0, 'd', 0, 'e', 0}), u"abcde"}, // no zero unit: byte count / 2
        {bytesOf({'a', 0, 0, 0, 'c', 0, 'd', 0, 'e', 0}), u"a"},       // zero unit second
        {bytesOf({'a', 0, 'b'}), u"a"},                                  // an odd byte is no unit
        {MemoryBlock(), u""},
        {bytesOf({0x3D, 0xD8, 0x00, 0xDE, 0, 0}), u"\U0001F600"},        // a surrogate pair stays whole
    };
    for (const Case& c : cases) {
        // Starts with a text so that a read which leaves it alone is noticed. The empty block
        // counts as a success and must clear "old".
        TextClipBoardFormat text(u"old");
        EXPECT_TRUE(text.readFromHandle(c.bytes));
        EXPECT_EQ(text.text(), c.text);
    }
}

TEST(ClipBoardFormatTest, FileListBlockHasTheFileDropLayout)
{
    FileListClipBoardFormat list({FileName(u"/a/b.wav"), FileName(u"/cd")});
    EXPECT_EQ(list.formatId(), 15);
    const MemoryHandle block = list.createHandle();
    ASSERT_TRUE(block);
    // The 22 is the header's 20 bytes plus the zero unit that closes the list. "/a/b.wav" takes 8
    // units and its zero, 18 bytes; "/cd" takes 3 and its zero, 8 bytes.
    ASSERT_EQ(block->size(), 48u); // 22 + 18 + 8
    uint32_t header[5];
    std::memcpy(header, block->data(), 20);
    EXPECT_EQ(header[0], 20u);
    EXPECT_EQ(header[1], 0u);
    EXPECT_EQ(header[2], 0u);
    EXPECT_EQ(header[3], 0u);
    EXPECT_EQ(header[4], 1u);
    // The lengths compared include each string's own zero unit. The second string therefore starts
    // at 20 + 18 = 38 and ends at 46, where the closing zero unit lies.
    EXPECT_EQ(std::memcmp(block->data() + 20, u"/a/b.wav", 18), 0);
    EXPECT_EQ(std::memcmp(block->data() + 38, u"/cd", 8), 0);
    EXPECT_EQ((*block)[46], 0);
    EXPECT_EQ((*block)[47], 0);

    FileListClipBoardFormat back;
    ASSERT_TRUE(back.readFromHandle(*block));
    ASSERT_EQ(back.files().size(), 2u);
    EXPECT_EQ(back.files()[0].fullPath(), u"/a/b.wav");
    EXPECT_EQ(back.files()[1].fullPath(), u"/cd");
}

TEST(ClipBoardFormatTest, FileListReadsEightBitListsMarksFoldersAndTypes)
{
    // Must come before the read: the last check compares the file's type with a registered one.
    Hcy::GP::registerStandardFileTypes();
    TestSupport::TempDir dir;
    const std::string folder = dir.path().string() + "/sub";
    // The folder has to exist on disk: its path goes into the block without a final slash and
    // comes back with one, marked as a folder. The file x.wav is not created, so its type comes
    // from the name alone.
    std::filesystem::create_directory(folder);
    MemoryBlock block = fileDropHeader(20, false);
    for (const std::string& path : {folder, dir.path().string() + "/x.wav"}) {
        block.insert(block.end(), path.begin(), path.end());
        block.push_back(0);
    }
    // Each string already has its own zero; this further one is the empty string that ends the
    // list.
    block.push_back(0);
    FileListClipBoardFormat list;
    ASSERT_TRUE(list.readFromHandle(block));
    ASSERT_EQ(list.files().size(), 2u);
    EXPECT_EQ(list.files()[0].fullPath(), Hcy::GP::toWideString(folder + "/"));
    EXPECT_EQ(list.files()[0].kind(), FileName::Folder);
    EXPECT_EQ(list.files()[1].fileType(), Hcy::GP::FileType::byIndex(Hcy::GP::FileType::Wav));
}

TEST(ClipBoardFormatTest, DamagedFileListsReadNothingPastTheBlock)
{
    // Each block lies in a buffer of its exact size: AddressSanitizer and
    // the checks below see any read past it.
    MemoryBlock shortHeader(12, 0);
    // The offset points 380 bytes behind the end of this 20-byte block, so the read has to fail
    // before it looks for a string.
    MemoryBlock offsetOutside = fileDropHeader(400, true);
    // Holds "/ok" with its zero unit and then "/cut" without one. Only the finished string counts,
    // and the read still succeeds.
    MemoryBlock cutString = fileDropHeader(20, true);
    for (char16_t c : std::u16string(u"/ok")) cutString.insert(cutString.end(), {uint8_t(c), 0});
    cutString.insert(cutString.end(), {0, 0});
    for (char16_t c : std::u16string(u"/cut")) cutString.insert(cutString.end(), {uint8_t(c), 0});
    // After "/one" and its zero unit a single byte is left over, which is half a unit and must not
    // be completed from behind the block.
    MemoryBlock oddCount = fileDropHeader(20, true);
    for (char16_t c : std::u16string(u"/one")) oddCount.insert(oddCount.end(), {uint8_t(c), 0});
    oddCount.insert(oddCount.end(), {0, 0, '/'});
    // A header claiming a vast list over a block of two strings.
    MemoryBlock claimsMuch = fileDropHeader(20, false);
    putU32(claimsMuch, 4, 0x7FFFFFFF);
    claimsMuch.insert(claimsMuch.end(), {'/', 'a', 0, '/', 'b', 0});

    // Begins with an entry because a failed read must also empty the list, not leave the former
    // files standing.
    FileListClipBoardFormat list({FileName(u"/stale")});
    EXPECT_FALSE(list.readFromHandle(shortHeader));
    EXPECT_TRUE(list.files().empty());
    EXPECT_FALSE(list.readFromHandle(offsetOutside));
    ASSERT_TRUE(list.readFromHandle(cutString));
    ASSERT_EQ(list.files().size(), 1u);
    EXPECT_EQ(list.files()[0].fullPath(), u"/ok");
    ASSERT_TRUE(list.readFromHandle(oddCount));
    ASSERT_EQ(list.files().size(), 1u);
    EXPECT_EQ(list.files()[0].fullPath(), u"/one");
    ASSERT_TRUE(list.readFromHandle(claimsMuch));
    EXPECT_EQ(list.files().size(), 2u);
    // The capacity shows that room was made for the strings found, not for the number written into
    // the header.
    EXPECT_LE(list.files().capacity(), 2u);
}

TEST(ClipBoardFormatTest, FormatIdsAndPayloadTypeIds)
{
    // These two names give the fixed ids that the text and file list formats report; other names
    // get ids from 0xC000 up, the same one each time they are asked for.
    EXPECT_EQ(registerClipboardFormat("halcyra.unicodetext"), 13);
    EXPECT_EQ(registerClipboardFormat("halcyra.filelist"), 15);
    const uint16_t a = registerClipboardFormat("test.format.a");
    EXPECT_GE(a, 0xC000);
    EXPECT_EQ(registerClipboardFormat("test.format.a"), a);
    EXPECT_NE(registerClipboardFormat("test.format.b"), a);
    EXPECT_EQ(clipboardFormatName(a), "test.format.a");

    const std::string& internal = InternalClipBoardFormat::formatName();
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(internal.rfind("halcyra.application.internalclipboardformat.", 0), 0u);
    EXPECT_EQ(InternalClipBoardFormat().formatId(), registerClipboardFormat(internal));

    // The process's first two names (no other test registers drag types).
    EXPECT_EQ(registerDragDataType("test.payload.first"), 1u);
    EXPECT_EQ(registerDragDataType("test.payload.second"), 2u);
    // A name already known gets its old number, not 3.
    EXPECT_EQ(registerDragDataType("test.payload.first"), 1u);
}

// The block holds the addresses themselves, not what they point to. They mean something only
// inside this process and only while the payload lives.
TEST(ClipBoardFormatTest, InternalFormatCarriesItsTwoAddresses)
{
    DragDropData payload(7);
    InternalClipBoardFormat format(&payload, nullptr);
    const MemoryHandle block = format.createHandle();
    ASSERT_TRUE(block);
    EXPECT_EQ(block->size(), 2 * sizeof(void*));
    InternalClipBoardFormat back;
    ASSERT_TRUE(back.readFromHandle(*block));
    EXPECT_EQ(back.payload(), &payload);
    EXPECT_EQ(back.sourceWindow(), nullptr);
    // Three bytes are fewer than two addresses need, so nothing may be taken from them.
    EXPECT_FALSE(back.readFromHandle(bytesOf({1, 2, 3})));
}

TEST(DataObjectTest, LookupReadersAndOwnership)
{
    auto object = std::make_shared<DETAIL::DirectDataObject>(TextClipBoardFormat(u"hi"));
    EXPECT_EQ(object->formats(), std::vector<uint16_t>{13});
    EXPECT_TRUE(object->queryGetData(13));
    EXPECT_FALSE(object->queryGetData(15));

    // A view never frees the stored block.
    const MemoryBlock* stored = object->getData(13).get();
    { MemoryHandle view = object->getData(13); }
    // Compares addresses, not contents: the object must still hold the very same block after the
    // view has gone.
    EXPECT_EQ(object->getData(13).get(), stored);

    // A block the object may not keep changes nothing.
    auto other = std::make_shared<MemoryBlock>(bytesOf({'x', 0, 0, 0}));
    // The last argument says whether the object may keep the block. With false the call is refused
    // and the stored block stays.
    EXPECT_FALSE(object->setData(13, other, false));
    EXPECT_EQ(object->getData(13).get(), stored);
    EXPECT_TRUE(object->setData(13, other, true));
    EXPECT_EQ(object->getData(13).get(), other.get());
    // A new id is added behind the others, while storing under 13 again replaced the block without
    // listing the id twice.
    EXPECT_TRUE(object->setData(0xC123, other, true));
    EXPECT_EQ(object->formats(), (std::vector<uint16_t>{13, 0xC123}));

    DataObjectReader reader(object);
    TextClipBoardFormat text;
    // The reader looks up the block by the format's own id, here 13, and lets the format read it.
    // The file list asks for 15, which the object lacks, and gets false.
    EXPECT_TRUE(reader.getData(text));
    EXPECT_EQ(text.text(), u"x");
    FileListClipBoardFormat list;
    EXPECT_FALSE(reader.getData(list));
    EXPECT_FALSE(reader.hasFormat(15));
}

TEST(DataObjectTest, ClipboardWithoutDisplayStaysInTheProcess)
{
    setClipboard(TextClipBoardFormat(u"kept"));
    TextClipBoardFormat text;
    ASSERT_TRUE(getClipboard(text));
    EXPECT_EQ(text.text(), u"kept");
    FileListClipBoardFormat list;
    EXPECT_FALSE(getClipboard(list));
    // Once ownership is gone the kept content is no longer offered, even to the process that set
    // it.
    DETAIL::clipboardOwnershipLost();
    EXPECT_FALSE(getClipboard(text));
}

TEST(UriListTest, PathsRoundTripAndOutsideInputIsChecked)
{
    // Any legal Linux name survives, bytes that are no UTF-8 included.
    const String odd = W("/tmp/a b%20c/<x>:\\*?#é") + Hcy::GP::pathFromNative(std::string("\xff\x80"));
    const std::string uri = DETAIL::fileUri(odd);
    // The name also contains a literal "%20", so the percent sign itself must be escaped;
    // otherwise it would come back as a space.
    EXPECT_EQ(uri.find_first_of(" ?#<>\\"), std::string::npos) << uri;
    String back;
    ASSERT_TRUE(DETAIL::pathFromFileUri(uri, back));
    EXPECT_EQ(back, odd);

    // Covers the accepted forms: an empty host, "localhost", this machine's name, and a single
    // slash without a host. Comments and blank lines give no path, and a line may end with or
    // without a carriage return.
    const std::string list = "# comment\r\nfile:///a%20b\r\nfile://localhost/c\r\n\r\nfile:/d\n"
                             "file://" + DETAIL::localHostName() + "/e\r\n";
    EXPECT_EQ(DETAIL::decodeUriList(list), (std::vector<String>{u"/a b", u"/c", u"/d", u"/e"}));

    struct Refused {
        const char* uri;
        const char* why;
    } refused[] = {
        {"http://example.org/x", "another scheme"},
        {"file://otherhost.example/x", "another machine"},
        {"file:///a%00b", "an encoded zero byte"},
        {"file:///a%G0", "a malformed escape"},
        {"file:///a%2", "a cut escape"},
        {"file:relative", "a relative path"},
        {"file://", "no path"},
    };
    for (const Refused& r : refused) {
        String path;
        EXPECT_FALSE(DETAIL::pathFromFileUri(r.uri, path)) << r.why;
    }
    // Slashes stay as they are, and the last line gets its line end too.
    EXPECT_EQ(DETAIL::encodeUriList({FileName(u"/x y"), FileName(u"/z/")}), "file:///x%20y\r\nfile:///z/\r\n");

    // A raw zero byte is refused as its escaped form is: the line is dropped, its neighbours stay.
    using namespace std::string_literals;
    String path;
    // The s suffix keeps the zero byte in the string; a plain literal would be cut there and look
    // like a valid URI.
    EXPECT_FALSE(DETAIL::pathFromFileUri("file:///a\0b"s, path));
    EXPECT_FALSE(DETAIL::pathFromFileUri("file://localhost/a\0"s, path));
    EXPECT_EQ(DETAIL::decodeUriList("file:///x\r\nfile:///a\0b\r\nfile:///y\n"s), (std::vector<String>{u"/x", u"/y"}));
}
