// The resource compiler on small source trees written here: what it refuses
// (file, line and reason), and that it writes the same bytes for the same
// sources and rewrites only what changed.
#include "cmake/ResourceCompiler/ResourceCompiler.h"
#include "cmake/ResourceCompiler/FormCompiler.h"
#include "cmake/ResourceCompiler/PngFile.h"
#include "libs/gp/BinaryStream.h"
#include "libs/gp/MemoryStorage.h"
#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/SliderControl.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/ScopeControl.h"
#include "libs/tkl/ScrollableButtonsControl.h"
#include "libs/tkl/ShadeAreaControl.h"
#include "libs/tkl/StackedSubFormControl.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace ResourceCompiler;
namespace fs = std::filesystem;

namespace {

// The build passes this folder in as a macro. It must hold DejaVuSans.ttf, which kFonts names:
// options() hands the folder to the compiler, and two tests look the file up here themselves, for
// its size and for its path in the depfile.
const char* const kFontFolder = SORVANE_FONT_FOLDER;

// A red 2 x 2 PNG, written by the compiler's own writer.
std::string smallPng(uint32_t colour = 0xFFFF0000)
{
    // The picture is drawn and encoded anew at each call. Tests call this again to get the bytes
    // they expect in PICTURE/1.png instead of keeping the first string, so the encoder has to give
    // equal bytes for equal pixels.
    Hcy::UIA::Picture picture;
    picture.resize(2, 2, true);
    picture.fill(colour);
    const Bytes bytes = encodePng(picture);
    return std::string(bytes.begin(), bytes.end());
}

// Picture 1 comes from a file, picture 2 is drawn as a button and picture 3 is a strip of glyphs.
// Indexes 1 and 2 are both used, so there are two PM resources and a picture that form 7, of index
// 1, may not name. The button's frames make 4, the number FRAMES declares. Tests replace pieces of
// this text by exact match, so a change of spacing or attribute order here must be made in their
// search texts too.
const std::string kPictures = R"(<?xml version="1.0" encoding="UTF-8"?>
<PICTURES>
  <PICTURE ID="1" INDEX="1" FILE="pictures/red.png"/>
  <PICTURE ID="2" INDEX="1" FRAMES="4" MARGINFLAGS="3" TOP="4" BOTTOM="4" LEFT="4" RIGHT="4">
    <BUTTON WIDTH="20" HEIGHT="12" FILL="0xFF404040" BORDER="0xFF000000" PRESSEDFRAMES="1" HOVERFRAMES="1" DISABLEDFRAME="1"/>
  </PICTURE>
  <PICTURE ID="3" INDEX="2">
    <GLYPHS TRUETYPE="4" SIZE="10" COLOUR="0xFFFFFFFF"/>
  </PICTURE>
</PICTURES>
)";

// One font of each source: font 10 draws with TrueType font 4, font 11 takes its glyphs from
// picture 3. Font 11 lies in index 2 with its picture, so a test that takes picture 3 away must
// take font 11 away as well.
const std::string kFonts = R"(<?xml version="1.0" encoding="UTF-8"?>
<FONTS>
  <TRUETYPE ID="4" FILE="DejaVuSans.ttf"/>
  <FONT ID="10" INDEX="1" KIND="2" TRUETYPE="4" SIZE="12" TEXTCOLOUR="0xFFFFFFFF"/>
  <FONT ID="11" INDEX="2" KIND="0" GLYPHS="3"/>
</FONTS>
)";

// Control 3 is a plain placeholder that many tests replace by the control they are about. The raw
// string keeps the "\n" of the label's text as a backslash and a letter, which the compiler has to
// turn into a line feed. The label and the switch both name font 10, and the ">OK" after the
// switch's tag is what lets an edit hit the switch's text and not the label's.
const std::string kForm = R"(<?xml version="1.0" encoding="UTF-8"?>
<FORM ID="7" INDEX="1" WIDTH="200" HEIGHT="100">
  <BACKGROUND TYPE="2" PICTURE="1"/>
  <CONTROL KEY="1" TYPE="Label" RECT="0 0 50 20" LAYER="1">
    <PANEL TYPE="1" COLOUR="0xFF202020"/>
    <TEXT FONT="10" ALIGN="1">Caption\nsecond line</TEXT>
  </CONTROL>
  <CONTROL KEY="2" TYPE="Switch" RECT="60 0 120 20" ANCHOR="0x21" MODE="4" PRESSEDFRAMES="1">
    <PANEL TYPE="3" PICTURE="2"/>
    <TEXT FONT="10">OK</TEXT>
  </CONTROL>
  <CONTROL KEY="3" TYPE="Generic" RECT="0 30 10 40"/>
</FORM>
)";

// A source tree with one of each kind; tests change one file and compile.
class SourceTree {
public:
    // Leaves a complete tree that compiles as it stands, so a failure after one edit comes from
    // that edit. Further files a test puts under forms/ are compiled too, whatever their names.
    SourceTree()
    {
        write("pictures.xml", kPictures);
        write("fonts.xml", kFonts);
        write("forms/form.xml", kForm);
        write("pictures/red.png", smallPng());
    }

    // Takes a path below the source folder and replaces the whole file; edit() and the tests that
    // recolour red.png rely on that.
    void write(const std::string& leaf, const std::string& text) { m_dir.write("source/" + leaf, text); }
    std::string read(const std::string& leaf) const { return TestSupport::TempDir::read(path(leaf)); }
    // Replaces the first occurrence of `from` in the file.
    void edit(const std::string& leaf, const std::string& from, const std::string& to)
    {
        // The search text must stand in the file letter for letter. If it doesn't, ASSERT_NE fails
        // the test and leaves this helper before anything is written, but it does not end the
        // calling test, which goes on with the unedited file.
        std::string text = read(leaf);
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        // Just the first match changes, so a search text has to be long enough to meet the right
        // place first: FONT="10" alone would hit the label, while <TEXT FONT="10">OK hits the
        // switch.
        text.replace(at, from.size(), to);
        write(leaf, text);
    }
    fs::path path(const std::string& leaf) const { return m_dir.path() / "source" / leaf; }
    // Lies beside the source folder and not in it, so what is written here is never taken for a
    // source of the next compile.
    fs::path out() const { return m_dir.path() / "out"; }
    // Built anew at each call, so embedded files added later count in the next compile. The values
    // are given by position: source folder, font folder, then the embedded files.
    Options options() const { return Options{m_dir.path() / "source", kFontFolder, m_embedded}; }
    // Stands for a resource that is checked in ready-made. The folder and the file name give its
    // type and id, as FRM/7.bin gives form 7; the tests pass paths to files they never create.
    void addEmbedded(const fs::path& file) { m_embedded.push_back(file); }

private:
    TestSupport::TempDir m_dir;
    std::vector<fs::path> m_embedded;
};

// The 1-based line of the first line of the file holding `needle`.
int lineOf(const std::string& text, const std::string& needle)
{
    // Counts the line feeds before the match and adds one. In kForm one line feed comes before
    // "<FORM", so the result is 2. A text that spans lines gives the line it starts on. A missing
    // text gives -1, which equals no line an error names, so the comparison fails instead of
    // passing by chance.
    const size_t at = text.find(needle);
    if (at == std::string::npos) return -1;
    return 1 + int(std::count(text.begin(), text.begin() + std::ptrdiff_t(at), '\n'));
}

// Looks an output up by the path it has in the output folder, such as "FRM/7.bin", and gives null
// if there is none. The pointer leads into the compilation's own list, so the compilation must be
// kept in a variable for as long as the result is used.
const Output* find(const Compilation& c, const std::string& path)
{
    for (const Output& o : c.outputs)
        if (o.path() == path) return &o;
    return nullptr;
}

// The toolkit has to be started before a test reads a form back, as its start registers the
// control types that Form::read makes by name. Types beyond those, such as the slider, are
// registered by the tests that need them.
class ResourceCompilerTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test's body from running, so no test works with a toolkit
    // that did not start.
    void SetUp() override { ASSERT_TRUE(Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion)); }
    void TearDown() override { Hcy::TKL::exitToolkit(); }
};

} // namespace

// Compiles the unchanged tree and checks the list of outputs first, then sizes and copied bytes,
// then what the compilation records about its forms and pictures.
TEST_F(ResourceCompilerTest, CompilesEveryKindOfSourceIntoItsResources)
{
    SourceTree tree;
    const Compilation c = compile(tree.options());
    std::vector<std::string> paths;
    for (const Output& o : c.outputs) paths.push_back(o.path());
    // The order is part of what is checked: by type name, then by id. Each index gives one FM and
    // one PM resource, and a drawn picture comes out as a PNG just like one from a file.
    EXPECT_EQ(paths, (std::vector<std::string>{"FM/1.bin", "FM/2.bin", "FNT/10.bin", "FNT/11.bin", "FRM/7.bin",
                                               "PICTURE/1.png", "PICTURE/2.png", "PICTURE/3.png", "PM/1.bin",
                                               "PM/2.bin", "TTFd/4.ttf"}));
    // A PNG file is embedded as it is; the TrueType file too.
    EXPECT_EQ(std::string(find(c, "PICTURE/1.png")->bytes.begin(), find(c, "PICTURE/1.png")->bytes.end()), smallPng());
    // The size alone is compared here: the embedded font must be as long as the file in the font
    // folder, which a subset or a repacked font would not be.
    EXPECT_EQ(find(c, "TTFd/4.ttf")->bytes.size(), fs::file_size(fs::path(kFontFolder) / "DejaVuSans.ttf"));
    // An FM entry is 8 bytes, a PM entry 37, after version and count.
    EXPECT_EQ(find(c, "FM/1.bin")->bytes.size(), 8u + 8u);
    // Index 1 holds pictures 1 and 2, so 8 + 2 * 37 = 82 bytes. FM/1.bin above has the one font
    // 10: 8 + 8 = 16 bytes.
    EXPECT_EQ(find(c, "PM/1.bin")->bytes.size(), 8u + 2 * 37u);
    // FNT: 56 bytes for a version-2 TrueType font, 40 for a picture font.
    EXPECT_EQ(find(c, "FNT/10.bin")->bytes.size(), 56u);
    EXPECT_EQ(find(c, "FNT/11.bin")->bytes.size(), 40u);

    ASSERT_EQ(c.forms.size(), 1u);
    // The set joins what the form's background names (picture 1) with what its controls name
    // (picture 2 in the switch's panel). Fonts are gathered the same way, so font 10 stands there
    // once although two controls use it.
    EXPECT_EQ(c.forms[0].pictures, (std::set<uint32_t>{1, 2}));
    EXPECT_EQ(c.forms[0].fonts, (std::set<uint32_t>{10}));
    // Written in layer order: the label (1), the Generic and the switch (3).
    EXPECT_EQ(c.forms[0].controls, (std::vector<std::pair<uint32_t, std::string>>{{1, "Label"}, {2, "Switch"}, {3, "Generic"}}));
    // The picture's properties as declared; the PNG's transparency read
    // from its pixels (opaque red).
    ASSERT_EQ(c.pictures.size(), 3u);
    EXPECT_FALSE(c.pictures[0].properties.hasAlpha());
    EXPECT_EQ(c.pictures[1].properties.frameCount(), 4u);
    EXPECT_EQ(c.pictures[1].properties.marginFlags(), 3u);
    // The frames lie one below the other: 4 frames of the button's HEIGHT of 12 make 48.
    EXPECT_EQ(c.pictures[1].height, 48);
    EXPECT_TRUE(c.pictures[2].properties.hasAlpha());
}

// Takes the form through compiler, reader and writer. Equal bytes at the end show that the
// compiler and the toolkit agree on the layout of every field in the form, also on those no line
// here looks at.
TEST_F(ResourceCompilerTest, AFormOfRegisteredTypesReadsAndWritesBackTheSameBytes)
{
    SourceTree tree;
    // Removes the switch, which leaves the label and the Generic; that is why the form read below
    // has 2 controls.
    tree.edit("forms/form.xml", R"(<CONTROL KEY="2" TYPE="Switch" RECT="60 0 120 20" ANCHOR="0x21" MODE="4" PRESSEDFRAMES="1">
    <PANEL TYPE="3" PICTURE="2"/>
    <TEXT FONT="10">OK</TEXT>
  </CONTROL>)", "");
    const Compilation c = compile(tree.options());
    const Bytes& bytes = find(c, "FRM/7.bin")->bytes;
    // attach takes a pointer to bytes that are not const, so the reader gets a copy, and the
    // compiled bytes stay untouched for the comparison at the end.
    Bytes copy = bytes;
    Hcy::GP::MemoryStorage storage;
    storage.attach(Hcy::GP::StorageModeRead, copy.data(), uint32_t(copy.size()));
    Hcy::GP::Stream in(&storage);
    Hcy::TKL::Form form;
    ASSERT_TRUE(form.read(in));
    // The reader must end exactly at the last byte. A record that is too long would still read
    // without an error, and its rest would go unnoticed but for this check.
    EXPECT_EQ(storage.getPosition64(), int64_t(bytes.size()));
    ASSERT_EQ(form.controlCount(), 2u);
    // "\n" in the source is a line feed in the record.
    const auto* label = form.findLabelControl(1);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textPanel().text(), Hcy::GP::String(u"Caption\nsecond line"));
    EXPECT_EQ(label->textPanel().fontId(), 10u);
    EXPECT_EQ(form.background().pictureId(), 1u);

    Hcy::GP::MemoryStream out;
    out.memory().allocate(Hcy::GP::StorageModeWrite, 0, 1024);
    ASSERT_TRUE(form.write(out));
    // position() is how far the writer got. The buffer was allocated larger than the form needs,
    // so the comparison must stop there and not at the buffer's end.
    EXPECT_EQ(Bytes(out.memory().data(), out.memory().data() + out.memory().position()), bytes);
}

// The shade area, the scope and the stacked sub-form, each under its names,
// read by the toolkit's own readers into the fields the source gives, and
// written back by the toolkit to the same bytes.
TEST_F(ResourceCompilerTest, ShadeScopeAndStackedSubFormReadBackAsTheirSourceSays)
{
    SourceTree tree;
    // Puts six controls in the place of the Generic. Each type appears once with its attributes
    // given and, for the shade area and the scope, once with attributes left out, so the
    // compiler's defaults are checked along with the values.
    tree.edit("forms/form.xml", R"(<CONTROL KEY="3" TYPE="Generic" RECT="0 30 10 40"/>)",
              R"(<CONTROL KEY="3" TYPE="ShadeArea" RECT="0 30 80 60" COLOUR="0x80102030"/>
  <CONTROL KEY="4" TYPE="Shade Area" RECT="5 5 15 15" LAYER="6" TRANSPARENT="0"/>
  <CONTROL KEY="5" TYPE="Scope" RECT="100 30 200 70" COLOUR="0xFF00FF00" SECONDCOLOUR="0xFFFF00FF" MODE="3">
    <PANEL TYPE="3" PICTURE="2"/>
  </CONTROL>
  <CONTROL KEY="6" TYPE="scope.dll" RECT="100 80 150 90"/>
  <CONTROL KEY="8" TYPE="Scope" RECT="0 80 50 90" MODE="2">
    <PANEL TYPE="1" COLOUR="0x40FFFFFF"/>
  </CONTROL>
  <CONTROL KEY="7" TYPE="StackedSubForm" RECT="0 70 90 99" CLASS="Pages" ANCHOR="0x11"/>)");
    const Compilation c = compile(tree.options());
    const Bytes& bytes = find(c, "FRM/7.bin")->bytes;
    Bytes copy = bytes;
    Hcy::GP::MemoryStorage storage;
    storage.attach(Hcy::GP::StorageModeRead, copy.data(), uint32_t(copy.size()));
    Hcy::GP::Stream in(&storage);
    Hcy::TKL::Form form;
    ASSERT_TRUE(form.read(in));
    EXPECT_EQ(storage.getPosition64(), int64_t(bytes.size()));
    // The label and the switch of the base form and the six controls put in: 2 + 6 = 8.
    ASSERT_EQ(form.controlCount(), 8u);

    struct Shade {
        int32_t key;
        const char* type;
        uint32_t colour;
        uint32_t layer;
        Hcy::UIA::Rect rect;
    };
    // Control 3 gives no LAYER and lands on layer 4, the compiler's default for this type. Control
    // 4 gives no COLOUR and must get the toolkit's own default colour.
    for (const Shade& want : {Shade{3, "ShadeArea", 0x80102030, 4, {0, 30, 80, 60}},
                              Shade{4, "Shade Area", Hcy::TKL::ShadeAreaControl::kDefaultColour, 6, {5, 5, 15, 15}}}) {
        SCOPED_TRACE(want.key);
        auto* shade = dynamic_cast<Hcy::TKL::ShadeAreaControl*>(form.findControl(want.key));
        ASSERT_NE(shade, nullptr);
        // Both spellings make the same class, but the control keeps the name its record had. Were
        // it changed to one of them, the form could not be written back to the same bytes.
        EXPECT_EQ(shade->typeName(), want.type);
        EXPECT_EQ(shade->colour(), want.colour);
        EXPECT_EQ(shade->layer(), want.layer);
        EXPECT_EQ(shade->getRect(), want.rect);
    }
    // Below full alpha the area lets what is behind show; opaque it covers.
    EXPECT_TRUE(form.findControl(3)->isTransparent());
    // Control 3 has an alpha of 0x80 and says nothing of transparency; control 4 says
    // TRANSPARENT="0" in its source.
    EXPECT_FALSE(form.findControl(4)->isTransparent());

    struct Scope {
        int32_t key;
        const char* type;
        uint32_t first, second, mode;
        uint32_t panelType, panelColour, panelPicture;
    };
    const uint32_t white = Hcy::TKL::ScopeControl::kDefaultColour;
    // Control 5 gives everything. Control 6 gives nothing but its place, so it shows the defaults:
    // two white colours, the line mode and no panel. Control 8 gives MODE 2 and a coloured panel.
    // A panel that names a picture keeps the default panel colour, and one that names a colour
    // keeps picture 0.
    for (const Scope& want :
         {Scope{5, "Scope", 0xFF00FF00, 0xFFFF00FF, Hcy::TKL::ScopeControl::DrawCentredBars, Hcy::TKL::TextPanelPictureFitted,
                Hcy::TKL::DETAIL::PanelItem::kDefaultColour, 2},
          Scope{6, "scope.dll", white, white, Hcy::TKL::ScopeControl::DrawLine, Hcy::TKL::TextPanelNone,
                Hcy::TKL::DETAIL::PanelItem::kDefaultColour, 0},
          Scope{8, "Scope", white, white, Hcy::TKL::ScopeControl::DrawBarsAndLine, Hcy::TKL::TextPanelColour, 0x40FFFFFF,
                0}}) {
        SCOPED_TRACE(want.key);
        auto* scope = dynamic_cast<Hcy::TKL::ScopeControl*>(form.findControl(want.key));
        ASSERT_NE(scope, nullptr);
        EXPECT_EQ(scope->typeName(), want.type);
        EXPECT_EQ(scope->firstColour(), want.first);
        EXPECT_EQ(scope->secondColour(), want.second);
        EXPECT_EQ(scope->drawMode(), want.mode);
        EXPECT_EQ(scope->background().type(), want.panelType);
        EXPECT_EQ(scope->background().colour(), want.panelColour);
        EXPECT_EQ(scope->background().pictureId(), want.panelPicture);
    }
    // Picture 2 is now named by the switch's panel and by the panel of scope 5, and is still
    // listed once.
    EXPECT_EQ(c.forms[0].pictures, (std::set<uint32_t>{1, 2}));

    auto* stacked = dynamic_cast<Hcy::TKL::StackedSubFormControl*>(form.findControl(7));
    ASSERT_NE(stacked, nullptr);
    EXPECT_EQ(stacked->typeName(), "StackedSubForm");
    EXPECT_EQ(stacked->formClassName(), "Pages");
    // The source names a class and no form, so the id in the record is 0. FORM is not even allowed
    // on this type, as a case of the refusal test below shows.
    EXPECT_EQ(stacked->formResourceId(), 0u);
    EXPECT_EQ(stacked->anchor(), 0x11u);

    Hcy::GP::MemoryStream out;
    out.memory().allocate(Hcy::GP::StorageModeWrite, 0, 2048);
    ASSERT_TRUE(form.write(out));
    EXPECT_EQ(Bytes(out.memory().data(), out.memory().data() + out.memory().position()), bytes);
}

// A selector entry of the sub-type "Slider" carries the slider's part: the
// slider (registered as the application registers it) reads the values the
// source gives and writes back the same bytes; a plain selector stays
// refused, and so do steps of 0 and a value that is no number.
TEST_F(ResourceCompilerTest, SlidersReadBackAsTheirSourceSays)
{
    // The slider is not among the types the toolkit's start registers. This has to come before
    // form.read, which looks for the sub-type "Slider" when it makes the control.
    Hcy::TKL::registerControlTypeByFunction(&Hcy::TKL::SliderControl::registeredTypeName,
                                            &Hcy::TKL::SliderControl::create);
    SourceTree tree;
    // The knob gives a default, steps and both speeds; the fader leaves out DEFAULT and goes by
    // the older type name, with a range that reaches below zero.
    tree.edit("forms/form.xml", R"(<CONTROL KEY="3" TYPE="Generic" RECT="0 30 10 40"/>)",
              R"(<CONTROL KEY="3" TYPE="Selector" SUBTYPE="Slider" RECT="0 30 30 60" PICTURE="2" KNOB="1"
           MAXIMUM="255" DEFAULT="128" STEPS="255" SENSITIVITY="0.18" FINE="0.2">
    <PANEL TYPE="1" COLOUR="0xFF102030"/>
  </CONTROL>
  <CONTROL KEY="4" TYPE="selector.dll" SUBTYPE="Slider" RECT="40 30 140 50" VERTICAL="0" MINIMUM="-4096"
           MAXIMUM="4096" STEPS="100" KEYBOARD="1"/>)");
    const Compilation c = compile(tree.options());
    const Bytes& bytes = find(c, "FRM/7.bin")->bytes;
    Bytes copy = bytes;
    Hcy::GP::MemoryStorage storage;
    storage.attach(Hcy::GP::StorageModeRead, copy.data(), uint32_t(copy.size()));
    Hcy::GP::Stream in(&storage);
    Hcy::TKL::Form form;
    ASSERT_TRUE(form.read(in));
    EXPECT_EQ(storage.getPosition64(), int64_t(bytes.size()));
    auto* knob = dynamic_cast<Hcy::TKL::SliderControl*>(form.findControl(3));
    ASSERT_NE(knob, nullptr);
    EXPECT_EQ(knob->typeName(), "Slider") << "made under the sub-type";
    EXPECT_EQ(knob->subTypeName(), "Slider");
    EXPECT_EQ(knob->mainPicture(), 2);
    EXPECT_TRUE(knob->knobMode());
    // The knob's source has no VERTICAL, so this checks the default; the fader turns it off with
    // VERTICAL="0".
    EXPECT_TRUE(knob->vertical());
    EXPECT_EQ(knob->steps(), 255u);
    // Both sides go through the slider's own value type, so they can be compared exactly. The
    // sensitivity stays a float that was read from decimal text, hence the comparison with a
    // tolerance.
    EXPECT_EQ(knob->defaultValue(), Hcy::TKL::SliderValue::fromFloat(128.0f));
    EXPECT_FLOAT_EQ(knob->sensitivity(), 0.18f);
    EXPECT_EQ(knob->backgroundColour(), 0xFF102030u);
    auto* fader = dynamic_cast<Hcy::TKL::SliderControl*>(form.findControl(4));
    ASSERT_NE(fader, nullptr);
    EXPECT_FALSE(fader->vertical());
    EXPECT_TRUE(fader->keyboardEnabled());
    EXPECT_EQ(fader->minimum(), Hcy::TKL::SliderValue::fromFloat(-4096.0f));
    // A DEFAULT left out is 0, not the minimum: the fader runs from -4096 to 4096 and rests in the
    // middle.
    EXPECT_EQ(fader->defaultValue(), Hcy::TKL::SliderValue::fromFloat(0.0f));
    EXPECT_EQ(c.forms[0].pictures.count(2), 1u);

    // Written back (under the type it was made as) and read again.
    Hcy::GP::MemoryStream out;
    out.memory().allocate(Hcy::GP::StorageModeWrite, 0, 2048);
    ASSERT_TRUE(form.write(out));
    // These bytes are not compared with the compiled ones: the sliders are now written under the
    // type name "Slider" where the source said "Selector" or "selector.dll". They are read a
    // second time instead, and the values of the two knobs are compared.
    Bytes rewritten(out.memory().data(), out.memory().data() + out.memory().position());
    Hcy::GP::MemoryStorage again;
    again.attach(Hcy::GP::StorageModeRead, rewritten.data(), uint32_t(rewritten.size()));
    Hcy::GP::Stream in2(&again);
    Hcy::TKL::Form second;
    ASSERT_TRUE(second.read(in2));
    auto* knob2 = dynamic_cast<Hcy::TKL::SliderControl*>(second.findControl(3));
    ASSERT_NE(knob2, nullptr);
    EXPECT_EQ(knob2->defaultValue(), knob->defaultValue());
    EXPECT_FLOAT_EQ(knob2->sensitivity(), knob->sensitivity());

    // Steps of 0 would leave the slider nothing to move by. "0.2x" starts like a number, so it
    // shows that the whole text has to be one and not just its beginning.
    for (const char* faulty : {R"(<CONTROL KEY="3" TYPE="Selector" SUBTYPE="Slider" RECT="0 30 10 40" STEPS="0"/>)",
                               R"(<CONTROL KEY="3" TYPE="Selector" SUBTYPE="Slider" RECT="0 30 10 40" FINE="0.2x"/>)"}) {
        SCOPED_TRACE(faulty);
        // A fresh tree for each fault: the edit looks for the Generic control, which the edit
        // before it would have replaced.
        SourceTree bad;
        bad.edit("forms/form.xml", R"(<CONTROL KEY="3" TYPE="Generic" RECT="0 30 10 40"/>)", faulty);
        EXPECT_THROW(compile(bad.options()), SourceError);
    }
}

TEST_F(ResourceCompilerTest, RefusesFaultySourcesWithTheFileLineAndReason)
{
    // A row describes one edit to the sound tree and the error it must cause. The line is given as
    // a piece of text and not as a number, so the base sources can grow without a change to the
    // rows.
    struct Case {
        const char* name;
        const char* file;  // the file edited (and named in the error)
        const char* from;  // replaced ...
        const char* to;    // ... by this
        const char* line;  // text on the line the error names ("" for line 0 or the parser's line)
        const char* reason; // part of the reason
    };
    // The text in the line field is searched for in the edited file, and its first match must be
    // on the faulty line: the duplicate picture is found by FRAMES="4", since ID="1" would match
    // the sound picture above it. A tag over two lines is reported at its first line. ANCHOR holds
    // the horizontal part in the low four bits and the vertical part in the next four: 0x21 is 1
    // and 2, 0x24 has a horizontal 4 and 0x41 a vertical 4, both above 3. MINIMUM="1" with
    // MAXIMUM="1.0" shows that the bounds are compared as numbers, not as text.
    const Case cases[] = {
        {"unknown control type", "forms/form.xml", R"(TYPE="Generic")", R"(TYPE="Genric")", R"(KEY="3")",
         "unknown control type \"Genric\""},
        {"fault in a tag over two lines", "forms/form.xml", R"(TYPE="Generic" RECT)", "TYPE=\"Genric\"\n           RECT",
         R"(KEY="3")", "unknown control type"},
        {"known type without a writer", "forms/form.xml", R"(TYPE="Generic")", R"(TYPE="Tree View")", R"(KEY="3")",
         "not written by this compiler"},
        {"control key 0", "forms/form.xml", R"(KEY="3")", R"(KEY="0")", R"(KEY="0")", "control key 0"},
        {"layer above 7", "forms/form.xml", R"(RECT="0 0 50 20" LAYER="1")", R"(RECT="0 0 50 20" LAYER="8")", R"(KEY="1")",
         "layer 8 is above 7"},
        {"horizontal anchor above 3", "forms/form.xml", R"(ANCHOR="0x21")", R"(ANCHOR="0x24")", R"(KEY="2")", "ANCHOR"},
        {"vertical anchor above 3", "forms/form.xml", R"(ANCHOR="0x21")", R"(ANCHOR="0x41")", R"(KEY="2")", "ANCHOR"},
        {"text outside Windows-1252", "forms/form.xml", ">OK<", ">\xCE\xA9<", ">\xCE\xA9<", "Windows-1252"},
        {"picture that does not exist", "forms/form.xml", R"(PICTURE="2")", R"(PICTURE="99")", R"(PICTURE="99")",
         "picture 99 does not exist"},
        {"picture of another index", "forms/form.xml", R"(PICTURE="2")", R"(PICTURE="3")", R"(PICTURE="3")",
         "in the PM index 2"},
        {"font that does not exist", "forms/form.xml", R"(<TEXT FONT="10">OK)", R"(<TEXT FONT="12">OK)", R"(FONT="12")",
         "font 12 does not exist"},
        {"TrueType font that does not exist", "fonts.xml", R"(TRUETYPE="4" SIZE)", R"(TRUETYPE="9" SIZE)", R"(ID="10")",
         "TrueType font 9 does not exist"},
        {"glyph picture that does not exist", "fonts.xml", R"(GLYPHS="3")", R"(GLYPHS="30")", R"(ID="11")",
         "picture 30 does not exist"},
        {"glyph map item without its text", "pictures.xml", R"(COLOUR="0xFFFFFFFF"/>)",
         R"(COLOUR="0xFFFFFFFF" MAP="A=/32 B"/>)", "MAP=", "MAP holds items"},
        {"glyph map naming a letter twice", "pictures.xml", R"(COLOUR="0xFFFFFFFF"/>)",
         R"(COLOUR="0xFFFFFFFF" MAP="A=1 A=2"/>)", "MAP=", "twice"},
        {"duplicate picture", "pictures.xml", R"(<PICTURE ID="2")", R"(<PICTURE ID="1")", R"(FRAMES="4")",
         "duplicate PICTURE 1"},
        {"duplicate font", "fonts.xml", R"(ID="11")", R"(ID="10")", R"(KIND="0")", "duplicate FNT 10"},
        {"malformed XML", "forms/form.xml", "</FORM>", "</FROM>", "</FROM>", ""},
        {"DOCTYPE", "pictures.xml", "<PICTURES>", "<!DOCTYPE PICTURES [<!ENTITY a \"b\">]>\n<PICTURES>", "<!DOCTYPE", "DOCTYPE"},
        {"frames that do not divide the picture", "pictures.xml", R"(FRAMES="4" MARGINFLAGS)", R"(FRAMES="5" MARGINFLAGS)",
         "<BUTTON", "switch frames make 4 frames"},
        {"selector without steps", "forms/form.xml", R"(TYPE="Generic" RECT="0 30 10 40")",
         R"(TYPE="Selector" RECT="0 30 10 40" STEPS="0")", R"(KEY="3")", "STEPS must lie"},
        {"selector of no range", "forms/form.xml", R"(TYPE="Generic" RECT="0 30 10 40")",
         R"(TYPE="Selector" RECT="0 30 10 40" MINIMUM="1" MAXIMUM="1.0")", R"(KEY="3")", "must differ"},
        {"value edit bound that is no number", "forms/form.xml", R"(TYPE="Generic" RECT="0 30 10 40")",
         R"(TYPE="ValueEdit" RECT="0 30 10 40" MAXIMUM="1e99")", R"(KEY="3")", "is not a number"},
        {"scope mode above 3", "forms/form.xml", R"(TYPE="Generic" RECT="0 30 10 40")",
         R"(TYPE="Scope" RECT="0 30 10 40" MODE="4")", R"(KEY="3")", "MODE must be 0"},
        // The stacked form never loads a form of its own: a form id would be
        // dropped without a word.
        {"stacked sub-form naming a form", "forms/form.xml", R"(TYPE="Generic" RECT="0 30 10 40")",
         R"(TYPE="StackedSubForm" RECT="0 30 10 40" FORM="7")", R"(KEY="3")", "no attribute FORM"},
        {"shade area with a panel", "forms/form.xml", R"(<CONTROL KEY="3" TYPE="Generic" RECT="0 30 10 40"/>)",
         R"(<CONTROL KEY="3" TYPE="ShadeArea" RECT="0 30 10 40"><PANEL TYPE="1"/></CONTROL>)", R"(KEY="3")", "PANEL"},
        {"misspelt attribute", "forms/form.xml", R"(RECT="0 30 10 40")", R"(RECT="0 30 10 40" LAYRE="2")", R"(KEY="3")",
         "no attribute LAYRE"},
        // Such a form was accepted and loaded inside itself until the stack ran out.
        {"form that hosts itself", "forms/form.xml", R"(<CONTROL KEY="3" TYPE="Generic" RECT="0 30 10 40"/>)",
         R"(<CONTROL KEY="3" TYPE="Generic" RECT="0 30 10 40"/>
  <CONTROL KEY="4" TYPE="SubForm" RECT="0 50 100 90" FORM="7"/>)",
         R"(KEY="4")", "form 7 -> 7 hosts itself"},
        {"icon strip with fewer symbols than frames", "pictures.xml", R"(<PICTURE ID="3" INDEX="2">)",
         R"(<PICTURE ID="5" INDEX="1" FRAMES="3">
    <ICONS SIZE="20" FILL="0xFF4A4E52" RING="0xFF121314" TRUETYPE="4" SYMBOLS="a b" SYMBOLSIZE="12"
           SYMBOLCOLOUR="0xFFF08A24"/>
  </PICTURE>
  <PICTURE ID="3" INDEX="2">)",
         "<ICONS", "SYMBOLS names 2 icons, the picture declares FRAMES=\"3\""},
        {"rating strip of one frame", "pictures.xml", R"(<PICTURE ID="3" INDEX="2">)",
         R"(<PICTURE ID="5" INDEX="1">
    <STARS WIDTH="9" HEIGHT="9" LIT="0xFFF08A24" UNLIT="0xFF4A4E52"/>
  </PICTURE>
  <PICTURE ID="3" INDEX="2">)",
         "<STARS", "needs FRAMES of 2 or more"},
        {"sort arrows without a colour", "pictures.xml", R"(<PICTURE ID="3" INDEX="2">)",
         R"(<PICTURE ID="5" INDEX="1" FRAMES="6">
    <ARROWS WIDTH="9" HEIGHT="9"/>
  </PICTURE>
  <PICTURE ID="3" INDEX="2">)",
         "<ARROWS", "COLOUR"},
        {"step button of three frames", "pictures.xml", R"(<PICTURE ID="3" INDEX="2">)",
         R"(<PICTURE ID="5" INDEX="1" FRAMES="3">
    <STEP WIDTH="9" HEIGHT="9" SIGN="PLUS" FILL="0xFF3A3D40" BORDER="0xFF111213" SIGNCOLOUR="0xFFE6E8EA"/>
  </PICTURE>
  <PICTURE ID="3" INDEX="2">)",
         "<STEP", "FRAMES=\"4\""},
        {"step button of an unknown sign", "pictures.xml", R"(<PICTURE ID="3" INDEX="2">)",
         R"(<PICTURE ID="5" INDEX="1" FRAMES="4">
    <STEP WIDTH="9" HEIGHT="9" SIGN="TIMES" FILL="0xFF3A3D40" BORDER="0xFF111213" SIGNCOLOUR="0xFFE6E8EA"/>
  </PICTURE>
  <PICTURE ID="3" INDEX="2">)",
         "<STEP", "SIGN is PLUS or MINUS"},
        // 0xFFFFFFFF frames made a picture of a negative height: the error
        // named no file.
        {"picture of 0xFFFFFFFF frames", "pictures.xml", R"(<PICTURE ID="3" INDEX="2">)",
         R"(<PICTURE ID="5" INDEX="1" FRAMES="4294967295">
    <KNOB SIZE="40" FILL="0xFF4A4E52" FILLBOTTOM="0xFF2E3134" RING="0xFF121314" POINTER="0xFFF2F2F2" TRACK="0xFFF08A24"/>
  </PICTURE>
  <PICTURE ID="3" INDEX="2">)",
         "<KNOB", "out of memory for a picture"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SourceTree tree;
        tree.edit(c.file, c.from, c.to);
        // Read after the edit, because some edits add lines: the DOCTYPE row puts one before
        // <PICTURES>, which moves all that follows.
        const std::string text = tree.read(c.file);
        try {
            // The fault must come out as a SourceError. Any other exception, such as a bare
            // failure to allocate the picture of 0xFFFFFFFF frames, is not caught here and fails
            // the test.
            compile(tree.options());
            ADD_FAILURE() << "compiled";
        } catch (const SourceError& e) {
            // The error must name the edited file, also where the fault is a reference that can be
            // judged only with another file at hand, as for a font in fonts.xml whose glyph
            // picture is missing from pictures.xml.
            EXPECT_EQ(fs::path(e.file()), tree.path(c.file));
            if (*c.line) {
                EXPECT_EQ(e.line(), lineOf(text, c.line)) << e.what();
            } else {
                EXPECT_GE(e.line(), 0) << e.what();
            }
            EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.what();
            // The row for malformed XML gives no text for the reason, and an empty text is found
            // in any string, so this is the check that still demands a reason there.
            EXPECT_FALSE(e.reason().empty());
        }
    }
}

// Forms 7 -> 8 -> 9 -> 7: the control that leads back to form 7, in the
// last form the search enters, closes the cycle and is named. Without the
// closing control the same forms compile.
// A scrollable button bar is written as the sub-form record of its type,
// naming the form of its bar: the toolkit's bar reads it with that form id,
// and the bar form itself must exist like any hosted form's.
TEST_F(ResourceCompilerTest, AScrollableButtonBarIsASubFormRecordNamingItsBarsForm)
{
    Hcy::TKL::registerControlTypeByFunction(&Hcy::TKL::ScrollableButtonsControl::registeredTypeName,
                                            &Hcy::TKL::ScrollableButtonsControl::create);
    SourceTree tree;
    tree.edit("forms/form.xml", R"(<CONTROL KEY="3" TYPE="Generic" RECT="0 30 10 40"/>)",
              R"(<CONTROL KEY="3" TYPE="Generic" RECT="0 30 10 40"/>
  <CONTROL KEY="6" TYPE="Sorvane.ScrollableButtons" RECT="0 50 94 70" FORM="8"/>)");
    // The bar's form goes into a file of its own whose name has nothing to do with its id; the
    // FORM="8" of form 7 is matched with the ID in the file. It lies in index 1 like the form that
    // hosts it.
    tree.write("forms/bar.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                "<FORM ID=\"8\" INDEX=\"1\" WIDTH=\"94\" HEIGHT=\"20\">\n"
                                "  <CONTROL KEY=\"302\" TYPE=\"Switch\" SUBTYPE=\"SwitchControlEx\" RECT=\"58 0 82 20\"/>\n"
                                "</FORM>\n");
    const Compilation c = compile(tree.options());
    const Bytes& bytes = find(c, "FRM/7.bin")->bytes;
    Bytes copy = bytes;
    Hcy::GP::MemoryStorage storage;
    storage.attach(Hcy::GP::StorageModeRead, copy.data(), uint32_t(copy.size()));
    Hcy::GP::Stream in(&storage);
    Hcy::TKL::Form form;
    ASSERT_TRUE(form.read(in));
    const auto* bar = dynamic_cast<const Hcy::TKL::ScrollableButtonsControl*>(form.findControl(6));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->formResourceId(), 8u);
    Hcy::GP::MemoryStream out;
    out.memory().allocate(Hcy::GP::StorageModeWrite, 0, 1024);
    ASSERT_TRUE(form.write(out));
    // Here the bytes can be compared, unlike with the sliders: the bar is registered under the
    // record's type name and not under a sub-type, so it is written back under the same name.
    EXPECT_EQ(Bytes(out.memory().data(), out.memory().data() + out.memory().position()), bytes);

    // Form 8 is still in the tree but nothing points to it now; the compile must fail because form
    // 9 does not exist.
    tree.edit("forms/form.xml", R"(FORM="8")", R"(FORM="9")");
    EXPECT_THROW(compile(tree.options()), SourceError) << "a bar whose form does not exist";
}

// Builds the chain without its last link first and compiles it, so that the refusal afterwards can
// be put down to the one control that leads back.
TEST_F(ResourceCompilerTest, RefusesACycleOfSubFormsAtTheControlThatClosesIt)
{
    auto formText = [](int id, int hosts) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FORM ID=\"" + std::to_string(id)
               + "\" INDEX=\"1\" WIDTH=\"100\" HEIGHT=\"100\">\n"
                 "  <CONTROL KEY=\"1\" TYPE=\"Generic\" RECT=\"0 0 10 10\"/>\n"
               + (hosts ? "  <CONTROL KEY=\"2\" TYPE=\"SubForm\" RECT=\"0 10 50 50\" FORM=\"" + std::to_string(hosts)
                              + "\"/>\n"
                        : std::string())
               + "</FORM>\n";
    };
    SourceTree tree;
    tree.edit("forms/form.xml", R"(<CONTROL KEY="3" TYPE="Generic" RECT="0 30 10 40"/>)",
              R"(<CONTROL KEY="3" TYPE="Generic" RECT="0 30 10 40"/>
  <CONTROL KEY="4" TYPE="SubForm" RECT="0 50 100 90" FORM="8"/>)");
    tree.write("forms/other.xml", formText(8, 9));
    tree.write("forms/third.xml", formText(9, 0));
    EXPECT_NO_THROW(compile(tree.options())) << "a chain without a cycle compiles";

    // Now form 9 hosts form 7 and the chain is closed. Just this file changes; forms 7 and 8 stay
    // as they compiled before.
    tree.write("forms/third.xml", formText(9, 7));
    try {
        compile(tree.options());
        ADD_FAILURE() << "compiled";
    } catch (const SourceError& e) {
        EXPECT_EQ(fs::path(e.file()), tree.path("forms/third.xml"));
        EXPECT_EQ(e.line(), lineOf(formText(9, 7), R"(KEY="2")"));
        // The reason gives the whole way round, from the form the search began with back to the
        // same form, so the cycle can be followed without opening the files.
        EXPECT_NE(e.reason().find("form 7 -> 8 -> 9 -> 7 hosts itself"), std::string::npos) << e.what();
    }
}

// A file of several forms holds them in a FORMS element: each becomes its
// own form resource, read by the toolkit with its size and background; a
// FORMS element that holds no form, or something else, or that has
// attributes, is refused at its line, and so is a form of an id another
// file already gives.
TEST_F(ResourceCompilerTest, AFileOfSeveralFormsGivesOneResourceForEachAndRefusesWhatIsNoForm)
{
    // The ids 20 and 21 keep clear of form 7, which is in the tree as well. The XML comment
    // between the two forms must be passed over and not be refused as a foreign element.
    const std::string several = R"(<?xml version="1.0" encoding="UTF-8"?>
<FORMS>
  <FORM ID="20" INDEX="1" WIDTH="3" HEIGHT="8"><BACKGROUND TYPE="1" COLOUR="0xFF121314"/></FORM>
  <!-- a comment between forms -->
  <FORM ID="21" INDEX="1" WIDTH="200" HEIGHT="50"><BACKGROUND TYPE="1" COLOUR="0xFF1E2022"/></FORM>
</FORMS>
)";
    {
        SourceTree tree;
        tree.write("forms/plain.xml", several);
        const Compilation c = compile(tree.options());
        // Form 7 of the base tree and the two forms of the new file.
        ASSERT_EQ(c.forms.size(), 3u);
        const struct {
            const char* path;
            int32_t width, height;
            uint32_t colour;
        } rows[] = {{"FRM/20.bin", 3, 8, 0xFF121314}, {"FRM/21.bin", 200, 50, 0xFF1E2022}};
        for (const auto& r : rows) {
            SCOPED_TRACE(r.path);
            const Output* output = find(c, r.path);
            ASSERT_NE(output, nullptr);
            Bytes copy = output->bytes;
            Hcy::GP::MemoryStorage storage;
            storage.attach(Hcy::GP::StorageModeRead, copy.data(), uint32_t(copy.size()));
            Hcy::GP::Stream in(&storage);
            Hcy::TKL::Form form;
            ASSERT_TRUE(form.read(in));
            EXPECT_EQ(form.getSize(), (Hcy::TKL::Size{r.width, r.height}));
            EXPECT_EQ(form.background().type(), 1u);
            EXPECT_EQ(form.background().colour(), r.colour);
            // A form without controls is a valid form: the record ends after a count of 0, and the
            // toolkit reads it.
            EXPECT_EQ(form.controlCount(), 0u);
        }
    }
    const struct {
        const char* name;
        std::string text;
        const char* line;
        const char* reason;
    } refused[] = {
        {"no form", "<?xml version=\"1.0\"?>\n<FORMS>\n</FORMS>\n", "<FORMS>", "holds no <FORM>"},
        {"another element", "<?xml version=\"1.0\"?>\n<FORMS>\n  <FROM ID=\"20\"/>\n</FORMS>\n", "<FROM", "<FROM> is not allowed"},
        {"an attribute", "<?xml version=\"1.0\"?>\n<FORMS INDEX=\"1\">\n</FORMS>\n", "<FORMS", "INDEX"},
        {"an id another file gives", several.substr(0, several.find("</FORMS>")) +
             "  <FORM ID=\"7\" INDEX=\"1\" WIDTH=\"8\" HEIGHT=\"8\"/>\n</FORMS>\n",
         "<FORM ID=\"7\"", "duplicate FRM 7"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        SourceTree tree;
        tree.write("forms/plain.xml", r.text);
        try {
            compile(tree.options());
            ADD_FAILURE() << "compiled";
        } catch (const SourceError& e) {
            EXPECT_EQ(fs::path(e.file()), tree.path("forms/plain.xml"));
            EXPECT_EQ(e.line(), lineOf(r.text, r.line)) << e.what();
            EXPECT_NE(e.reason().find(r.reason), std::string::npos) << e.what();
        }
    }
}

// Three trees, each in a block of its own so that none sees the files of another: a broken
// picture, an id taken by a checked-in resource, and an id given by two source files.
TEST_F(ResourceCompilerTest, RefusesAPngThatDoesNotDecodeAndACollisionWithACheckedInResource)
{
    {
        SourceTree tree;
        // Starts with the eight signature bytes of a real PNG and goes on with plain text, so a
        // look at the signature is not enough to refuse it: the file has to be decoded.
        tree.write("pictures/red.png", "\x89PNG\r\n\x1a\n not really");
        try {
            compile(tree.options());
            ADD_FAILURE() << "compiled";
        } catch (const SourceError& e) {
            EXPECT_EQ(fs::path(e.file()), tree.path("pictures.xml"));
            EXPECT_EQ(e.line(), lineOf(kPictures, "red.png"));
            EXPECT_NE(e.reason().find("not a PNG file that decodes"), std::string::npos) << e.what();
        }
    }
    {
        SourceTree tree;
        tree.addEmbedded("/somewhere/resources/FRM/7.bin");
        // A resource of a type the sources do not make. It collides with nothing, so the error
        // must be about FRM 7 alone.
        tree.addEmbedded("/somewhere/resources/STAB/209.xml");
        try {
            compile(tree.options());
            ADD_FAILURE() << "compiled";
        } catch (const SourceError& e) {
            EXPECT_EQ(fs::path(e.file()), tree.path("forms/form.xml"));
            EXPECT_EQ(e.line(), lineOf(kForm, "<FORM"));
            EXPECT_NE(e.reason().find("duplicate FRM 7"), std::string::npos) << e.what();
        }
    }
    {
        // Two form files of one id: the second file's form is refused.
        SourceTree tree;
        tree.write("forms/second.xml", kForm);
        try {
            compile(tree.options());
            ADD_FAILURE() << "compiled";
        } catch (const SourceError& e) {
            // Which of the two files is refused has to be the same on every system, so the form
            // files must be taken in the order of their names and not in the order the folder
            // happens to list them. The reason names the other file, so both places are known.
            EXPECT_EQ(fs::path(e.file()), tree.path("forms/second.xml"));
            EXPECT_NE(e.reason().find("duplicate FRM 7: already defined at " + tree.path("forms/form.xml").string()),
                      std::string::npos)
                << e.what();
        }
    }
}

// Compares two compiles in memory first, then writes twice to the same folder. The second part
// depends on the first: if the bytes differed from run to run, an unchanged tree would be
// rewritten each time.
TEST_F(ResourceCompilerTest, TheSameSourcesGiveTheSameBytesAndAnUnchangedTreeRewritesNothing)
{
    SourceTree tree;
    const Compilation first = compile(tree.options());
    const Compilation second = compile(tree.options());
    // Must end the test if the counts differ, because the loop below indexes both lists by the
    // length of the first.
    ASSERT_EQ(first.outputs.size(), second.outputs.size());
    for (size_t i = 0; i < first.outputs.size(); ++i) {
        EXPECT_EQ(first.outputs[i].path(), second.outputs[i].path());
        EXPECT_EQ(first.outputs[i].bytes, second.outputs[i].bytes) << first.outputs[i].path();
    }

    const fs::path depfile = tree.out() / "resources.d";
    const WriteResult written = writeOutputs(first, tree.out(), depfile);
    // The folder is new, so each output is written. The list of resources and the depfile also
    // land there but are not counted as outputs.
    EXPECT_EQ(written.written.size(), first.outputs.size());
    std::map<std::string, fs::file_time_type> stamps;
    for (const auto& entry : fs::recursive_directory_iterator(tree.out()))
        stamps[entry.path().string()] = entry.last_write_time();
    // Gives the clock time to move on. Without the wait a file rewritten at once could get the
    // same time as before, and the comparison below would miss it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    // Compiles again instead of passing the first result, so the run is the one a build makes when
    // nothing has changed.
    const WriteResult again = writeOutputs(compile(tree.options()), tree.out(), depfile);
    EXPECT_TRUE(again.written.empty());
    EXPECT_TRUE(again.removed.empty());
    EXPECT_EQ(again.unchanged, first.outputs.size());
    // Goes over the folders and the two extra files too, not just the outputs. A file that was not
    // there before has no time in the map, so the look-up gives a default one and the comparison
    // reports it.
    for (const auto& entry : fs::recursive_directory_iterator(tree.out()))
        EXPECT_EQ(stamps[entry.path().string()], entry.last_write_time()) << entry.path();

    // The depfile names the sources, the PNG file and the TrueType file.
    const std::string rules = TestSupport::TempDir::read(depfile);
    // The build system reruns the compiler when a file named in the depfile changes. A source
    // missing there could be edited without any effect on the program, and the picture and font
    // files are inputs as much as the XML is.
    for (const fs::path& input : {tree.path("pictures.xml"), tree.path("forms/form.xml"), tree.path("pictures/red.png"),
                                  fs::path(kFontFolder) / "DejaVuSans.ttf"})
        EXPECT_NE(rules.find(input.string()), std::string::npos) << input;
}

// The three writes go to one folder, each compared with what the one before it left: first the
// full set, then one changed picture, then fewer resources.
TEST_F(ResourceCompilerTest, AnEditedPngRewritesOnlyItsPictureAndTheList)
{
    SourceTree tree;
    writeOutputs(compile(tree.options()), tree.out(), {});
    // Kept to show that the list changes with the content of a picture, though no resource is
    // added or taken away.
    const std::string listBefore = TestSupport::TempDir::read(tree.out() / "resources.list");

    tree.write("pictures/red.png", smallPng(0xFF00FF00));
    const WriteResult written = writeOutputs(compile(tree.options()), tree.out(), {});
    // Green is as opaque as red and the size stays 2 x 2, so the picture's record in PM/1.bin
    // comes out the same and the index is not rewritten.
    EXPECT_EQ(written.written, std::vector<std::string>{"PICTURE/1.png"});
    EXPECT_EQ(TestSupport::TempDir::read(tree.out() / "PICTURE/1.png"), smallPng(0xFF00FF00));
    EXPECT_NE(TestSupport::TempDir::read(tree.out() / "resources.list"), listBefore);

    // A picture the sources no longer hold leaves the output folder.
    tree.edit("pictures.xml", R"(<PICTURE ID="3" INDEX="2">
    <GLYPHS TRUETYPE="4" SIZE="10" COLOUR="0xFFFFFFFF"/>
  </PICTURE>)", "");
    // Font 11 draws its glyphs from picture 3, so leaving it in would make the compile fail for a
    // missing picture.
    tree.edit("fonts.xml", R"(<FONT ID="11" INDEX="2" KIND="0" GLYPHS="3"/>)", "");
    const WriteResult fewer = writeOutputs(compile(tree.options()), tree.out(), {});
    // Four files go for two deleted entries: picture 3 and font 11 were all that index 2 held, so
    // its PM and FM resources are no longer made either.
    EXPECT_EQ(fewer.removed, (std::vector<std::string>{"FM/2.bin", "FNT/11.bin", "PICTURE/3.png", "PM/2.bin"}));
    EXPECT_FALSE(fs::exists(tree.out() / "PICTURE/3.png"));
}

TEST_F(ResourceCompilerTest, KnowsEveryTypeNameTheToolkitsStartRegisters)
{
    // The sixteen types of the toolkit's start and the older names of five.
    const std::vector<std::string>& names = toolkitControlTypes();
    // 16 types and 5 older names make 21. A type added to the toolkit's start has to be added to
    // the compiler's list, and this number goes up with it.
    EXPECT_EQ(names.size(), 21u);
    for (const char* legacy : {"levelMonitor.dll", "scope.dll", "selector.dll", "Shade Area", "switch.dll"})
        EXPECT_NE(std::find(names.begin(), names.end(), legacy), names.end()) << legacy;
    // Every name is known: a form of it compiles, or is refused only because
    // its record is not written here.
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        SourceTree tree;
        // Control 3 is the one Generic in the form, so the name under test is given to it with no
        // attributes but its key and place.
        tree.edit("forms/form.xml", R"(TYPE="Generic")", "TYPE=\"" + name + "\"");
        try {
            // Both outcomes are accepted, a compile that succeeds and a refusal for another
            // reason, such as a type without a writer; a name the compiler does not know at all is
            // the one thing that fails.
            compile(tree.options());
        } catch (const SourceError& e) {
            EXPECT_EQ(e.reason().find("unknown control type"), std::string::npos) << e.what();
        }
    }
}
