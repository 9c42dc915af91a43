// The main window's font scheme over a font manager of real FNT records and
// the DejaVu faces: every row's colours, size and face, the chosen typeface
// only where a row takes it, the uses each application holds, and fonts the
// manager cannot load.

#include "Base/GUI/Frame/FrameFontScheme.h"

#include "tests/libs/tkl/ToolkitResources.h"

#include <gtest/gtest.h>

#include <set>

using namespace ToolkitResources;
using Hcy::TKL::Font;
using Hcy::TKL::FontFileEntry;

namespace {

// A font resource cut short, and one the index names that has no resource.
constexpr uint32_t kCutFont = 86;
constexpr uint32_t kMissingFont = 156;

// One shared entry serves both as the face offered to the scheme and as the value the fonts are
// compared with, so the two cannot drift apart.
const FontFileEntry& monoFace()
{
    static const FontFileEntry entry{u"DejaVu Sans Mono", Hcy::GP::FileName(Hcy::GP::String(
                                                              u"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"))};
    return entry;
}

// Builds a font manager whose fonts all start with values the scheme should replace, so a match
// with the row table shows that the scheme did the work. The scheme reaches the manager through
// hooks that capture the fixture.
class FrameFontSchemeTest : public ModuleFixture {
protected:
    void SetUp() override
    {
        // Both ids hold the same DejaVu data, so the tests tell the built-in faces apart by id and
        // not by the glyphs.
        resources.add("TTFd", 4, dejaVuSans());
        resources.add("TTFd", 9, dejaVuSans());
        std::vector<uint32_t> ids;
        for (const FrameFontScheme::Row& row : FrameFontScheme::rows()) {
            // The id is listed before the resource is added or left out, so the index also names
            // the font that has no resource.
            ids.push_back(row.fontId);
            // Resource fonts of their own face, size and colours, which the
            // scheme replaces.
            FontRecord record;
            record.kind = 2;
            record.trueTypeId = 9;
            record.pixelSize = 20;
            record.textColour = 0xFF123456;
            Bytes bytes = fntRecord(record);
            // Thirty bytes cut the record short: the resource is found but cannot be loaded, a
            // different failure from a missing one.
            if (row.fontId == kCutFont) bytes.resize(30);
            if (row.fontId != kMissingFont) resources.add("FNT", row.fontId, bytes);
        }
        // The index needs the ids of all rows, so it is added after the loop. The resources are
        // installed before the managers open, and the pictures open before the fonts that are
        // built on them.
        resources.add("FM", 1, fmIndex(ids));
        install();
        ASSERT_TRUE(pictures.open(0));
        ASSERT_TRUE(fonts.open(1));
        FrameFontScheme::Hooks hooks;
        // Looks at the flag on each call, so a test can take the manager away between two calls on
        // the same scheme.
        hooks.fontManager = [this] { return managerShown ? &fonts : nullptr; };
        hooks.availableFonts = [] {
            return std::vector<FontFileEntry>{
                {u"DejaVu Sans", Hcy::GP::FileName(Hcy::GP::String(u"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"))},
                monoFace()};
        };
        // Both hooks write to one list, which lets a test check their order as well as their
        // arguments.
        hooks.resetDialogFonts = [this](int32_t v) { calls.push_back("dialogs " + std::to_string(v)); };
        hooks.updateBrowser = [this](int32_t v) { calls.push_back("browser " + std::to_string(v)); };
        scheme = std::make_unique<FrameFontScheme>(std::move(hooks));
    }
    void TearDown() override
    {
        // The scheme gives its fonts back when it ends, so it must go while the manager is still
        // open. The reset does nothing if the test has already ended the scheme.
        scheme.reset();
        fonts.close();
        pictures.close();
    }
    uint32_t uses(uint32_t id) const
    {
        const auto* entry = fonts.findEntry(id);
        // A font without an entry also counts as 0, so only a non-zero result shows that the entry
        // exists.
        return entry ? entry->useCount() : 0;
    }

    Hcy::TKL::PictureManager pictures;
    // Takes a pointer to the pictures, so it is declared after them and destroyed before them.
    Hcy::TKL::FontManager fonts{&pictures};
    bool managerShown = true;
    std::vector<std::string> calls;
    std::unique_ptr<FrameFontScheme> scheme;
};

struct Listener : FrameFontListener {
    void onFontsApplied() override { ++told; }
    int told = 0;
};

TEST_F(FrameFontSchemeTest, EveryRowTakesItsColoursSizeAndFaceAndOnlyFourFontsFollowTheListSize)
{
    // Spot checks of the table itself: 34 distinct fonts, the S rows.
    const auto& rows = FrameFontScheme::rows();
    // Sets drop repeated ids, so the checks below count distinct fonts and not rows.
    std::set<uint32_t> ids;
    std::set<uint32_t> chosenSize;
    for (const auto& row : rows) {
        ids.insert(row.fontId);
        if (row.size == FrameFontScheme::kChosenSize) chosenSize.insert(row.fontId);
    }
    EXPECT_EQ(ids.size(), 34u);
    EXPECT_EQ(chosenSize, (std::set<uint32_t>{7, 67, 15, 12}));
    // Pins some rows by index, because references are looked up by the same index as the rows.
    EXPECT_EQ(rows[1].fontId, 67u);
    EXPECT_EQ(rows[1].colour1, 0xffff9432u);
    EXPECT_EQ(rows[33].fontId, 55u);

    Listener listener;
    scheme->listeners().addSink(&listener);
    scheme->apply(u"DejaVu Sans Mono", 14);
    EXPECT_TRUE(scheme->isApplied());
    EXPECT_EQ(listener.told, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"dialogs 4", "browser 1"}));
    for (size_t i = 0; i < rows.size(); ++i) {
        const FrameFontScheme::Row& row = rows[i];
        SCOPED_TRACE("font " + std::to_string(row.fontId));
        Font* font = scheme->reference(i).get();
        EXPECT_EQ(scheme->reference(i).id(), row.fontId);
        // The reference of a font that failed to load keeps its id but yields null, so the checks
        // that use the font are skipped.
        if (row.fontId == kCutFont || row.fontId == kMissingFont) {
            EXPECT_EQ(font, nullptr) << "nothing the manager could load";
            continue;
        }
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->kind(), uint32_t(Font::KindTrueType));
        // The record was built with 0xFF123456 as its text colour and 20 as its size, so the row's
        // values can only match once the scheme has replaced them.
        EXPECT_EQ(font->textColour(), row.colour1);
        EXPECT_EQ(font->selectedTextColour(), row.colour2);
        EXPECT_EQ(font->selectionBackground(), row.colour3);
        EXPECT_EQ(font->pixelSize(), row.size == FrameFontScheme::kChosenSize ? 14u : row.size);
        // A row that takes the chosen typeface carries it as a font file. The other rows have an
        // empty file and name the built-in faces by id, one for normal and one for selected text.
        if (row.typeface) {
            EXPECT_TRUE(font->fontFile() == monoFace());
        } else {
            EXPECT_TRUE(font->fontFile().isEmpty());
            EXPECT_EQ(font->trueTypeFontId(), FrameFontScheme::kBuiltInRegularId);
            EXPECT_EQ(font->selectedTrueTypeFontId(), FrameFontScheme::kBuiltInSelectedId);
        }
        EXPECT_NE(font->mainRenderer(), nullptr) << "it draws";
    }
    // The listener is a local and the scheme lives until TearDown, so it is removed before it goes
    // out of scope.
    scheme->listeners().removeSink(&listener);
}

TEST_F(FrameFontSchemeTest, AnEmptyOrUnknownTypefaceGivesEveryRowTheBuiltInFace)
{
    // The face that is found comes first, so the later names also show that its file is cleared
    // again. The last name differs only in case and still falls back, so names must match exactly.
    for (const char16_t* name : {u"DejaVu Sans Mono", u"", u"No Such Face", u"dejavu sans mono"}) {
        scheme->apply(name, 11);
        const bool chosen = std::u16string_view(name) == u"DejaVu Sans Mono";
        for (size_t i = 0; i < FrameFontScheme::kRowCount; ++i) {
            const FrameFontScheme::Row& row = FrameFontScheme::rows()[i];
            Font* font = scheme->reference(i).get();
            // The cut font and the missing one have no font to check.
            if (!font) continue;
            SCOPED_TRACE(Hcy::GP::toUtf8(name) + " font " + std::to_string(row.fontId));
            EXPECT_EQ(font->fontFile().isEmpty(), !(chosen && row.typeface));
            if (font->fontFile().isEmpty()) { EXPECT_EQ(font->trueTypeFontId(), FrameFontScheme::kBuiltInRegularId); }
            EXPECT_EQ(font->textColour(), row.colour1) << "colours all the same";
            EXPECT_EQ(font->pixelSize(), row.size == FrameFontScheme::kChosenSize ? 11u : row.size);
        }
    }
}

TEST_F(FrameFontSchemeTest, ASizeNoFontCanBeDrawnAtIsTakenAsTheDefault)
{
    // "View.FontSize" from a hand-edited file: 0, a negative number read as
    // unsigned, or past the largest pixel size the glyph caches key on
    // (which would wrap onto a small size); the edges that are drawable stay.
    const struct {
        // Sizes from 1 to 255 are kept and everything else becomes 14. As unsigned, -5 is
        // 4294967291, so it falls out at the upper end like 256.
        uint32_t given, drawn;
    } cases[] = {{0, 14}, {uint32_t(-5), 14}, {256, 14}, {100000, 14}, {1, 1}, {9, 9}, {255, 255}};
    // This is an index into the rows and not a font id. The assertion below stops the test if the
    // first row no longer follows the given size.
    const size_t font7 = 0; // the first row follows the size given
    ASSERT_EQ(FrameFontScheme::rows()[font7].size, FrameFontScheme::kChosenSize);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        scheme->apply(u"DejaVu Sans Mono", c.given);
        Font* font = scheme->reference(font7).get();
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->pixelSize(), c.drawn);
        EXPECT_NE(font->mainRenderer(), nullptr) << "it draws";
        EXPECT_EQ(scheme->reference(2).get()->pixelSize(), c.drawn) << "font 15 as well";
    }
}

TEST_F(FrameFontSchemeTest, EachApplicationHoldsEveryFontOnceAndReleaseGivesThemBack)
{
    // Three applications without a release between them must still leave one use per font, not
    // three.
    scheme->apply(u"", 14);
    scheme->apply(u"DejaVu Sans Mono", 12);
    scheme->apply(u"", 13);
    for (const auto& row : FrameFontScheme::rows()) {
        if (row.fontId == kCutFont || row.fontId == kMissingFont) continue;
        EXPECT_EQ(uses(row.fontId), 1u) << row.fontId;
    }
    scheme->release();
    EXPECT_FALSE(scheme->isApplied());
    for (const auto& row : FrameFontScheme::rows()) EXPECT_EQ(uses(row.fontId), 0u) << row.fontId;
    for (size_t i = 0; i < FrameFontScheme::kRowCount; ++i) {
        EXPECT_EQ(scheme->reference(i).get(), nullptr);
        EXPECT_EQ(scheme->reference(i).id(), FrameFontScheme::rows()[i].fontId) << "the ids stay";
    }
    // Releasing again when nothing is held is allowed.
    scheme->release();
    // Released while the manager was away, the fonts stay held: the next
    // application takes none a second time.
    scheme->apply(u"", 14);
    // The first application leaves font 7 with one use. The release finds no manager to give it
    // back to, so the use stays, and the next application must keep the count at 1 instead of
    // raising it to 2.
    managerShown = false;
    scheme->release();
    managerShown = true;
    scheme->apply(u"", 14);
    EXPECT_EQ(uses(7), 1u);
    // The scheme's end gives them back.
    scheme.reset();
    // The manager is shown again by now, so the scheme's destructor can reach it and the count
    // drops to 0.
    EXPECT_EQ(uses(7), 0u);
}

TEST_F(FrameFontSchemeTest, WithoutAFontManagerNothingIsHeldAndTheListenersAreStillTold)
{
    // Hidden before the first application, so the scheme has not held a font at any point in this
    // test.
    managerShown = false;
    Listener listener;
    scheme->listeners().addSink(&listener);
    scheme->apply(u"DejaVu Sans", 14);
    EXPECT_EQ(listener.told, 1);
    // Every reference yields null, so code that draws with them has to expect that even after an
    // application.
    for (size_t i = 0; i < FrameFontScheme::kRowCount; ++i) EXPECT_EQ(scheme->reference(i).get(), nullptr);
    scheme->listeners().removeSink(&listener);
}

} // namespace
