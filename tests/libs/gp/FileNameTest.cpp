/*
 * Checks how FileName splits path text into volume, directory, name, extension and container part,
 * and how its setters put those parts together again. Each test that uses FileName runs on a
 * fixture that registers the standard file types first, because the expectations compare type
 * pointers fetched through FileType::byIndex. The larger tests are tables: a loop builds a name
 * from each row, compares its parts or results with the expected columns, and traces the row so
 * that a failure can be traced back to it. The last test needs no file types and walks single path
 * components with PathComponentIterator.
 */
#include "libs/gp/FileName.h"
#include "libs/gp/FileType.h"
#include "tests/libs/gp/GpTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Hcy::GP;

namespace {

// GoogleTest builds a new fixture for each test, so the registry is filled before every test body
// and shut down after it. A type pointer from one test must not be kept for another.
class FileNameTest : public ::testing::Test {
protected:
    void SetUp() override { registerStandardFileTypes(); }
    void TearDown() override { shutdownFileTypes(); }
};

using TestSupport::u8;

} // namespace

TEST_F(FileNameTest, SplitsPathsIntoParts)
{
    struct Case {
        std::string path;
        const char* directory;
        const char* name;
        const char* extension;
        // Written as plain numbers: 0 for the empty path, 1 for a path with a file name, 2 for a
        // path that ends in a slash.
        int32_t kind;
        bool relative;
        // Expected result of assignChecked. It is false for the rows that have a file name but no
        // directory, while the empty path passes.
        bool strict;
    };
    // The last dot of the file name starts the extension, so "a.b.wav" gives "a.b" and ".wav". A
    // dot at the very front belongs to the name, as in ".profile", and a dot at the end leaves "."
    // as the extension. Dots in the directory do not count, as "/a.dir/file" shows.
    const Case cases[] = {
        {"/Music/a.b.wav", "/Music/", "a.b", ".wav", 1, false, true},
        {"Music/x.wav", "Music/", "x", ".wav", 1, true, true},
        {"x.wav", "", "x", ".wav", 1, true, false},             // no directory: checks fail
        {"/Music/.profile", "/Music/", ".profile", "", 1, false, true},
        {"/Music/b.", "/Music/", "b", ".", 1, false, true},
        {"/Music/", "/Music/", "", "", 2, false, true},
        {"/", "/", "", "", 2, false, true},
        {"/a.dir/file", "/a.dir/", "file", "", 1, false, true},
        {"//server/share/x.mp3", "//server/share/", "x", ".mp3", 1, false, true},
        // A backslash is a file name character, not a separator.
        {"C:\\Music\\x.wav", "", "C:\\Music\\x", ".wav", 1, true, false},
        {"/a/we<ird>:na*me\\x.mp3", "/a/", "we<ird>:na*me\\x", ".mp3", 1, false, true},
        // Plain text never splits at "<": only the container API does.
        {"/data/archive.bin<Item<Sub", "/data/", "archive", ".bin<Item<Sub", 1, false, true},
        {"/Musik/Ärzte – 日本.flac", "/Musik/", "Ärzte – 日本", ".flac", 1, false, true},
        {"", "", "", "", 0, false, true},
    };
    for (const Case& c : cases) {
        FileName f;
        // A false result does not undo the assignment: the rows that fail the check still expect
        // all their parts below.
        bool strict = f.assignChecked(W(c.path));
        SCOPED_TRACE(c.path);
        EXPECT_EQ(strict, c.strict);
        EXPECT_EQ(u8(f.fullPath()), c.path);   // every legal name round-trips
        // None of these texts yields a volume, not even the one starting with "C:". Here a volume
        // has to be set through setVolume.
        EXPECT_TRUE(f.volume().empty());
        EXPECT_EQ(u8(f.directoryPart()), c.directory);
        EXPECT_EQ(u8(f.namePart()), c.name);
        EXPECT_EQ(u8(f.extension()), c.extension);
        EXPECT_EQ(f.kind(), c.kind);
        EXPECT_EQ(f.isRelative(), c.relative);
        EXPECT_TRUE(f.containerPart().empty());
        // The parts must add up to the input with nothing lost or doubled, for example "/Music/" +
        // "a.b" + ".wav".
        EXPECT_EQ(u8(f.volume() + f.directoryPart() + f.namePart() + f.extension()), c.path);
        // The plain constructor must reach the same value as assignChecked, also for the rows
        // where the check fails.
        FileName plain(W(c.path));
        EXPECT_TRUE(plain.equals(f));
    }
}

TEST_F(FileNameTest, KindsCarryTheirTypes)
{
    FileName folder(W("/Music/"));
    // A folder has its type as soon as the path is assigned, unlike a file, whose type stays null
    // at first.
    EXPECT_EQ(folder.fileType(), FileType::byIndex(FileType::Directory));
    FileName file(W("/Music/x.wav"));
    EXPECT_EQ(file.fileType(), nullptr);   // not determined until asked
    FileName volume;
    volume.setVolume(W("/media/usb"));
    EXPECT_EQ(volume.kind(), FileName::VolumeKind);
    EXPECT_EQ(u8(volume.volume()), "/media/usb");
    EXPECT_EQ(volume.fileType(), FileType::byIndex(FileType::Volume));
    EXPECT_TRUE(FileName().isEmpty());
}

TEST_F(FileNameTest, OverlongComponentsGiveUpTheSplit)
{
    struct Case { std::string path; bool splits; };
    // 255 units is the longest component that still splits and 256 is one too many. Name and
    // extension are measured apart: 255 units plus ".wav" still splits, although together they
    // make 259.
    const std::string n255(255, 'n'), n256(256, 'n');
    std::string deep;
    // Each component has only 99 units, so this row can fail only through the length of the whole
    // directory: 41 * 100 = 4100.
    for (int i = 0; i < 41; ++i) deep += "/" + std::string(99, 'd');   // 4100 units of directory
    const Case cases[] = {
        {"/a/" + n255 + ".wav", true},
        {"/a/" + n256 + ".wav", false},
        {"/a/x." + n256, false},
        {"/" + n255 + "/x.wav", true},
        {"/" + n256 + "/x.wav", false},
        {deep + "/x.wav", false},
    };
    for (const Case& c : cases) {
        FileName f(W(c.path));
        SCOPED_TRACE(c.path.size());
        EXPECT_EQ(u8(f.fullPath()), c.path);   // the text is kept whatever happens
        if (c.splits) {
            EXPECT_EQ(f.kind(), FileName::File);
            EXPECT_FALSE(f.namePart().empty());
        } else {
            // Kind Empty goes together with a non-empty full path here, so the kind alone does not
            // tell whether the name holds any text.
            EXPECT_EQ(f.kind(), FileName::Empty);
            EXPECT_TRUE(f.directoryPart().empty());
            EXPECT_TRUE(f.namePart().empty());
            EXPECT_TRUE(f.extension().empty());
        }
    }
    // A kind given by a setter survives: the name stays a folder.
    FileName folder;
    folder.setDirectory(W("/" + n256));
    EXPECT_EQ(folder.kind(), FileName::Folder);
    EXPECT_TRUE(folder.directoryPart().empty());
}

TEST_F(FileNameTest, ContainerPartOnlyThroughContainerApi)
{
    // The container text is kept apart from the path: fullPath leaves it out and only
    // fullPathWithContainerPart appends it.
    FileName item(W("/data/archive.bin"), W("<Item<Sub"));
    EXPECT_EQ(u8(item.fullPath()), "/data/archive.bin");
    EXPECT_EQ(u8(item.containerPart()), "<Item<Sub");
    EXPECT_EQ(u8(item.fullPathWithContainerPart()), "/data/archive.bin<Item<Sub");

    // The first "<" of the file name starts the container part, and later ones stay inside it: the
    // text splits into "/data/archive.bin" and "<Item<Sub".
    FileName fromText = FileName::withContainerText(W("/data/archive.bin<Item<Sub"));
    EXPECT_TRUE(fromText.equals(item));
    // The "<" of a folder name is no container marker.
    FileName inFolder = FileName::withContainerText(W("/da<ta/archive.bin"));
    EXPECT_TRUE(inFolder.containerPart().empty());
    EXPECT_EQ(u8(inFolder.fullPath()), "/da<ta/archive.bin");

    FileName plain(W("/data/archive.bin"));
    // Equality covers the container part too, so a file and an item inside it differ even though
    // their paths match.
    EXPECT_FALSE(plain.equals(item));
    EXPECT_TRUE(plain.setContainerPart(W("Item<Sub")));   // "<" put in front
    EXPECT_TRUE(plain.equals(item));

    // Setters keep the item; a new path drops it.
    item.setName(W("other"));
    EXPECT_EQ(u8(item.fullPathWithContainerPart()), "/data/other.bin<Item<Sub");
    item.assign(W("/data/x.bin"));
    EXPECT_TRUE(item.containerPart().empty());

    FileName folder(W("/data/"));
    // Only a file can hold an item. A folder refuses the call and stays without a container part.
    EXPECT_FALSE(folder.setContainerPart(W("<x")));
    EXPECT_TRUE(folder.containerPart().empty());
}

TEST_F(FileNameTest, Setters)
{
    FileName f(W("/Music/x.wav"));
    // The directory is replaced while name and extension stay. A missing slash at the end is
    // added, and "/Third/" below shows that an existing one is not doubled. A directory without a
    // leading slash makes the whole name relative.
    f.setDirectory(W("/Other"), true);
    EXPECT_EQ(u8(f.fullPath()), "/Other/x.wav");
    f.setDirectory(W("/Third/"));
    EXPECT_EQ(u8(f.fullPath()), "/Third/x.wav");
    f.setDirectory(W("rel"));
    EXPECT_EQ(u8(f.fullPath()), "rel/x.wav");
    EXPECT_TRUE(f.isRelative());

    f.assign(W("/Music/x.wav"));
    // Without the flag only the name part changes and ".wav" stays. With true, the text is split
    // again, so "y.mp3" replaces name and extension together.
    f.setName(W("y"));
    EXPECT_EQ(u8(f.fullPath()), "/Music/y.wav");
    f.setName(W("y.mp3"), true);
    EXPECT_EQ(u8(f.fullPath()), "/Music/y.mp3");
    EXPECT_EQ(u8(f.extension()), ".mp3");
    // Without the flag the dot is supplied; with true, the text brings its own.
    f.setExtension(W("flac"));
    EXPECT_EQ(u8(f.fullPath()), "/Music/y.flac");
    f.setExtension(W(".ogg"), true);
    EXPECT_EQ(u8(f.fullPath()), "/Music/y.ogg");

    FileName list(W("/Lists/mix.old"));
    // With false the text becomes a new extension behind a dot, and the former ".old" moves into
    // the name part. With true, below, it is joined on as it is, so ".old" grows to ".old_1" and
    // the name part stays "mix".
    list.appendToFileName(W("m3u"), false);
    EXPECT_EQ(u8(list.fullPath()), "/Lists/mix.old.m3u");
    EXPECT_EQ(u8(list.namePart()), "mix.old");
    EXPECT_EQ(u8(list.extension()), ".m3u");
    list.assign(W("/Lists/mix.old"));
    list.appendToFileName(W("_1"), true);
    EXPECT_EQ(u8(list.fullPath()), "/Lists/mix.old_1");
    EXPECT_EQ(u8(list.namePart()), "mix");
    EXPECT_EQ(u8(list.extension()), ".old_1");

    // The same text names a file through assign and a folder through setDirectory.
    FileName asFile(W("/a/b"));
    EXPECT_EQ(asFile.kind(), FileName::File);
    FileName asFolder;
    asFolder.setDirectory(W("/a/b"));
    EXPECT_EQ(asFolder.kind(), FileName::Folder);
    EXPECT_EQ(u8(asFolder.fullPath()), "/a/b/");
    EXPECT_EQ(asFolder.fileType(), FileType::byIndex(FileType::Directory));

    // A folder given a name becomes a file and loses the Directory type.
    asFolder.setName(W("song.wav"), true);
    EXPECT_EQ(asFolder.kind(), FileName::File);
    // Null means undetermined, the same state as a file name freshly built from text.
    EXPECT_EQ(asFolder.fileType(), nullptr);
    EXPECT_EQ(u8(asFolder.fullPath()), "/a/b/song.wav");

    // A volume (mount point) joins the path with one separator.
    FileName mount;
    mount.setVolume(W("/media/usb/"));
    mount.setName(W("x.wav"), true);
    EXPECT_EQ(u8(mount.fullPath()), "/media/usb/x.wav");
    FileName moved(W("/Music/x.wav"));
    // Here the volume comes without a slash at its end and the directory's leading slash does the
    // joining.
    moved.setVolume(W("/media/usb"));
    EXPECT_EQ(u8(moved.fullPath()), "/media/usb/Music/x.wav");
}

TEST_F(FileNameTest, TypeExtensionAndTypeChanges)
{
    FileName f(W("/Pics/cover.old"));
    // Both type setters report whether the type changed: the first call goes from none to Jpeg,
    // the second sets Jpeg again and returns false.
    EXPECT_TRUE(f.setChild(FileType::byIndex(FileType::Jpeg)));
    EXPECT_FALSE(f.setFileType(FileType::byIndex(FileType::Jpeg)));
    EXPECT_TRUE(f.applyTypeExtension());
    EXPECT_EQ(u8(f.fullPath()), "/Pics/cover.jpeg");
    EXPECT_EQ(f.fileType(), FileType::byIndex(FileType::Jpeg));

    FileName untyped(W("/Pics/cover.old"));
    // With no type set, the extension becomes the wildcard ".*" instead of staying ".old".
    untyped.applyTypeExtension();
    EXPECT_EQ(u8(untyped.fullPath()), "/Pics/cover.*");

    struct Case { const char* path; bool known; FileType::StandardIndex type; };
    // Extensions match without regard to case, as ".WAV" shows, and ".jfif" leads to the Jpeg type
    // whose own extension is ".jpeg". The slash at the end of the last row makes it a folder, so
    // ".wav" is not looked up as an extension there.
    const Case cases[] = {
        {"/a/b.WAV", true, FileType::Wav},
        {"/a/b.aiff", true, FileType::Aiff},
        {"/a/b.jfif", true, FileType::Jpeg},
        {"/a/b.mp3", false, FileType::Unknown},   // nobody registered it
        {"/a/b.*", false, FileType::Unknown},     // ambiguous
        {"/a/b", false, FileType::Unknown},
        {"/a/b.wav/", false, FileType::Directory},
    };
    for (const Case& c : cases) {
        FileName n(W(c.path));
        SCOPED_TRACE(c.path);
        // This query also stores the type it finds, and returns true only when that changes the
        // name. It therefore has to run before fileType() is compared.
        EXPECT_EQ(n.isKnownFileType(), c.known);
        if (c.known) {
            EXPECT_EQ(n.fileType(), FileType::byIndex(c.type));
            EXPECT_FALSE(n.isKnownFileType());   // same type again: no change
        } else if (c.type == FileType::Directory) {
            EXPECT_EQ(n.fileType(), FileType::byIndex(FileType::Directory));
        } else {
            EXPECT_EQ(n.fileType(), nullptr);
        }
    }
}

TEST_F(FileNameTest, ParentsUpToTheRoot)
{
    struct Case { const char* path; bool found; const char* parent; int32_t kind; };
    const Case cases[] = {
        {"/A/B/", true, "/A/", 2},
        {"/A/", true, "/", 2},
        {"/", false, "", 0},
        {"/A/x.wav", true, "/A/", 2},
        {"A/B/", true, "A/", 2},
        {"A/", false, "", 0},
        {"x.wav", false, "", 0},
        {"", false, "", 0},
    };
    for (const Case& c : cases) {
        FileName n(W(c.path));
        // The target starts with an unrelated value to prove that a failed call empties it instead
        // of leaving the old path.
        FileName parent(W("/stale/value.txt"));
        SCOPED_TRACE(c.path);
        EXPECT_EQ(n.getParent(parent), c.found);
        EXPECT_EQ(u8(parent.fullPath()), c.parent);
        EXPECT_EQ(parent.kind(), c.kind);
    }
    // Walking up always ends at the root.
    FileName walk(W("/a/b/c/d/e.wav"));
    int steps = 0;
    FileName up;
    // The bound of 10 ends the loop should getParent ever stop moving up. The expected steps are
    // "/a/b/c/d/", "/a/b/c/", "/a/b/", "/a/" and "/". The failing call after them empties up, not
    // walk, so walk still holds the root.
    while (walk.getParent(up) && steps < 10) {
        walk = up;
        ++steps;
    }
    EXPECT_EQ(steps, 5);
    EXPECT_EQ(u8(walk.fullPath()), "/");

    FileName volume;
    volume.setVolume(W("/media/usb"));
    FileName out;
    // A volume has no parent, but unlike the failing rows above the target receives the volume
    // itself rather than an empty name.
    EXPECT_FALSE(volume.getParent(out));
    EXPECT_TRUE(out.equals(volume));
    EXPECT_EQ(out.kind(), FileName::VolumeKind);

    FileName self(W("/A/B/"));
    // Source and target may be the same object, so the parent must be worked out before the target
    // is overwritten.
    EXPECT_TRUE(self.getParent(self));
    EXPECT_EQ(u8(self.fullPath()), "/A/");
}

TEST_F(FileNameTest, ConstructionFromAnotherName)
{
    FileName item(W("/data/archive.bin"), W("<Item"));
    item.setChild(FileType::byIndex(FileType::Xml));
    // Copying as File keeps path, container part and type. As Folder, below, only the directory is
    // left, the item is dropped and the type becomes Directory.
    FileName asFile(item, FileName::File);
    EXPECT_TRUE(asFile.equals(item));
    EXPECT_EQ(asFile.fileType(), FileType::byIndex(FileType::Xml));
    EXPECT_EQ(asFile.kind(), FileName::File);

    FileName asFolder(item, FileName::Folder);
    EXPECT_EQ(u8(asFolder.fullPath()), "/data/");
    EXPECT_EQ(asFolder.kind(), FileName::Folder);
    EXPECT_TRUE(asFolder.containerPart().empty());
    EXPECT_EQ(asFolder.fileType(), FileType::byIndex(FileType::Directory));

    FileName asVolume(item, FileName::VolumeKind);
    EXPECT_EQ(asVolume.kind(), FileName::VolumeKind);
    // An absolute path without a volume of its own yields the root. A relative path has nothing to
    // offer, so its volume is empty.
    EXPECT_EQ(u8(asVolume.volume()), "/");
    FileName relative(W("x.wav"));
    EXPECT_TRUE(FileName(relative, FileName::VolumeKind).isEmpty());
}

TEST_F(FileNameTest, CopiesAreDeepAndSettersDropTheShortcut)
{
    FileName f(W("/Music/x.wav"));
    f.setShortcut(FileName(W("/Desktop/x.lnk")));
    FileName copy(f);
    ASSERT_NE(copy.shortcut(), nullptr);
    // Each name owns its own shortcut object; a shared pointer would let a change to one name
    // reach the other.
    EXPECT_NE(copy.shortcut(), f.shortcut());
    EXPECT_EQ(u8(copy.shortcut()->fullPath()), "/Desktop/x.lnk");

    FileName target(W("/other"));
    target.setShortcut(FileName(W("/old.lnk")));
    target = FileName(W("/plain"));
    EXPECT_EQ(target.shortcut(), nullptr);   // the source had none
    target = f;
    ASSERT_NE(target.shortcut(), nullptr);
    target = target;   // self-assignment changes nothing
    ASSERT_NE(target.shortcut(), nullptr);
    EXPECT_EQ(u8(target.fullPath()), "/Music/x.wav");

    f.setName(W("y"));
    EXPECT_EQ(f.shortcut(), nullptr);
    copy.setExtension(W("mp3"));
    EXPECT_EQ(copy.shortcut(), nullptr);

    FileName cleared(W("/a/b.wav"));
    // The argument is the object being changed, so the shortcut has to be a copy of it. Clearing
    // must then drop the text and that copy.
    cleared.setShortcut(cleared);
    cleared.clear();
    EXPECT_TRUE(cleared.isEmpty());
    EXPECT_EQ(cleared.shortcut(), nullptr);
    EXPECT_TRUE(cleared.fullPath().empty());
}

TEST_F(FileNameTest, QueriesAndEquality)
{
    FileName f(W("/Music/Set.One.WAV"));
    String out;
    // With true this yields just the directory, while getFullPathAlt with true yields name and
    // extension without the directory.
    f.getFullPath(out, true);
    EXPECT_EQ(u8(out), "/Music/");
    f.getFolderPath(out, false);
    EXPECT_EQ(u8(out), "/Music/");
    f.getFullPathAlt(out, true);
    EXPECT_EQ(u8(out), "Set.One.WAV");
    f.getFileName(out, false);
    EXPECT_EQ(u8(out), "Set.One");
    EXPECT_EQ(u8(f.extensionWithDot(true)), ".WAV");
    EXPECT_EQ(u8(f.extensionWithDot(false)), "WAV");
    EXPECT_EQ(u8(FileName(W("/a/b")).extensionWithDot(false)), "");

    // Case matters on Linux paths.
    EXPECT_FALSE(FileName(W("/a/X.wav")).equals(FileName(W("/a/x.wav"))));
    EXPECT_TRUE(FileName(W("/a/x.wav")) == FileName(W("/a/x.wav")));
    EXPECT_FALSE(FileName(W("/a/x.wav"), W("<1")).equals(FileName(W("/a/x.wav"), W("<2"))));
}

TEST(PathComponentIterator, WalksComponentsBothWays)
{
    struct Case { const char* path; std::vector<std::string> components; };
    const Case cases[] = {
        {"//a///b/c/", {"a", "b", "c"}},
        {"/Music/Ärzte/x.wav", {"Music", "Ärzte", "x.wav"}},
        {"rel\\with\\backslash/z", {"rel\\with\\backslash", "z"}},
        {"single", {"single"}},
        {"///", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<std::string> forward, backward;
        for (PathComponentIterator it(W(c.path)); !it.atEnd(); it.next()) forward.push_back(u8(it.current()));
        // The second argument starts the walk at the last component, and next() then moves towards
        // the front.
        for (PathComponentIterator it(W(c.path), true); !it.atEnd(); it.next()) backward.push_back(u8(it.current()));
        EXPECT_EQ(forward, c.components);
        // The backward walk must give the same components in reverse, so a run of slashes counts
        // as one separator from either side.
        std::vector<std::string> reversed(c.components.rbegin(), c.components.rend());
        EXPECT_EQ(backward, reversed);
    }
    PathComponentIterator done(W("a"));
    done.next();
    done.next();   // past the end stays empty
    EXPECT_TRUE(done.current().empty());
}
