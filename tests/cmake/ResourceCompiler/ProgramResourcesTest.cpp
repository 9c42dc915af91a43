// The program's own forms, pictures, fonts and icon as the program embeds
// them, read back with the toolkit's own readers: every form, every picture
// of every index, every font, and the references between them.
#include "cmake/ResourceCompiler/ResourceCompiler.h"
#include "libs/gp/BinaryStream.h"
#include "libs/gp/MemoryStorage.h"
#include "libs/gp/Resources.h"
#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/Font.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/GenericControl.h"
#include "libs/tkl/GlyphRenderer.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/PictureManager.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/tkl/ScrollableButtonsControl.h"
#include "libs/tkl/TextPanelItem.h"
#include "libs/uia/Application.h"

#include "libs/tkl/PanelSubFormControl.h"
#include "libs/tkl/SwitchControlEx.h"
#include "libs/tkl/PhaseTempoControl.h"
#include "libs/tkl/SliderControl.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <map>
#include <string>

using namespace ResourceCompiler;
namespace fs = std::filesystem;
using Hcy::GP::ResourceBytes;

namespace {

// The module of the test, over the program's resource table.
class ProgramModule : public Hcy::UIA::AppModule {
public:
    bool init() override { return true; }
    void exit(bool) override {}
};

const Compilation& sources()
{
    static const Compilation compiled = [] {
        Options options;
        options.sources = fs::path(SORVANE_SOURCE_DIR) / "resources/source";
        options.fonts = SORVANE_FONT_FOLDER;
        return compile(options);
    }();
    return compiled;
}

ResourceBytes embedded(const std::string& type, uint32_t id) { return Hcy::GP::findResource(type.c_str(), id); }

// A stream over an embedded resource that ends where it ends.
class ResourceReader {
public:
    explicit ResourceReader(ResourceBytes bytes)
    {
        m_storage.attach(Hcy::GP::StorageModeRead, const_cast<unsigned char*>(bytes.data), bytes.size);
        m_stream.setStorage(&m_storage);
    }
    Hcy::GP::Stream& stream() { return m_stream; }
    bool atEnd() { return !m_storage.hasFailed() && m_storage.getPosition64() == int64_t(m_storage.capacity()); }
    bool good() { return !m_storage.hasFailed(); }

private:
    Hcy::GP::MemoryStorage m_storage;
    Hcy::GP::Stream m_stream;
};

Bytes writtenForm(const Hcy::TKL::Form& form)
{
    Hcy::GP::MemoryStream out;
    out.memory().allocate(Hcy::GP::StorageModeWrite, 0, 4096);
    EXPECT_TRUE(form.write(out));
    return Bytes(out.memory().data(), out.memory().data() + out.memory().position());
}

class ProgramResources : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion));
        m_module.setInstance(&Hcy::GP::programResources());
    }
    void TearDown() override
    {
        m_module.setInstance(nullptr);
        Hcy::TKL::exitToolkit();
    }

private:
    ProgramModule m_module;
};

// Reads one control entry's class part by the layout of its type, with the
// toolkit's readers for what they read (the common control record, the text
// panel): for the types whose classes the toolkit does not build yet, so
// Form::read cannot make them. False when the part does not read.
bool readClassPart(const std::string& type, Hcy::GP::Stream& s, uint32_t& pictureId)
{
    auto storageGood = [&] { return !s.storage()->hasFailed(); };
    // The splitter's record is the switch's.
    if (type == "Switch" || type == "switch.dll" || type == "Splitter") {
        if (s.readInt32() != 11) return false;
        s.readInt32(); // pressed offsets
        s.readInt32();
        Hcy::TKL::DETAIL::TextPanelItem panel;
        if (!panel.read(s)) return false;
        pictureId = panel.pictureId();
        s.readInt32(); // value
        for (int i = 0; i < 5; ++i) s.readInt8(); // toggle, hover, pressed, disabled, left button only
        s.readInt32(); // mode
        s.readInt32(); // repeat interval
        s.readInt32(); // repeat delay
        s.readInt8();  // double click presses
        s.readNarrowString(); // link
        return storageGood();
    }
    if (type == "TextEdit") {
        if (s.readInt32() != 6) return false;
        Hcy::TKL::DETAIL::TextPanelItem panel;
        if (!panel.read(s)) return false;
        pictureId = panel.pictureId();
        for (int i = 0; i < 5; ++i) s.readInt8(); // multi-line, read-only, password, skip blanks, disabled frame
        return storageGood();
    }
    if (type == "LevelMonitor" || type == "levelMonitor.dll") {
        if (s.readInt32() != 3) return false;
        s.readInt32(); // the reference's version
        pictureId = uint32_t(s.readInt32());
        const uint32_t range = uint32_t(s.readInt32());
        s.readInt32(); // overlay frames
        return storageGood() && range != 0;
    }
    if (type == "SubForm" || type == "Sorvane.PanelSubForm" || type == "Sorvane.TabSubForm") {
        if (s.readInt32() != 1) return false;
        s.readNarrowString(); // form class
        s.readInt32();        // form id
        return storageGood();
    }
    return false;
}

} // namespace

TEST_F(ProgramResources, EveryCompiledResourceIsEmbeddedAsCompiled)
{
    ASSERT_FALSE(sources().outputs.empty());
    for (const Output& o : sources().outputs) {
        const ResourceBytes bytes = embedded(o.type, o.id);
        ASSERT_TRUE(bytes) << o.path();
        EXPECT_EQ(Bytes(bytes.data, bytes.data + bytes.size), o.bytes) << o.path() << " (rebuild the table)";
    }
    // What the program needs now: both indexes of the main window, the
    // dialogs and the splash, and the forms of the splash, the main window,
    // its drawn menus and the three dialogs.
    for (uint32_t index : {1u, 5000u, 8000u}) {
        EXPECT_TRUE(embedded("PM", index)) << index;
        EXPECT_TRUE(embedded("FM", index)) << index;
    }
    for (uint32_t form : {10001u, 117u, 10010u, 5012u, 5015u, 5016u}) EXPECT_TRUE(embedded("FRM", form)) << form;
}

TEST_F(ProgramResources, EveryFormReadsWithTheToolkitsReadersAndWritesBackTheSameBytes)
{
    // The panels' knobs and faders are selectors of the sub-type "Slider",
    // which the program's start registers, as it does the tab host and the
    // scrollable button bar.
    Hcy::TKL::registerControlTypeByFunction(&Hcy::TKL::SliderControl::registeredTypeName,
                                            &Hcy::TKL::SliderControl::create);
    Hcy::TKL::registerControlTypeByFunction(&Hcy::TKL::TabSubFormControl::registeredTypeName,
                                            &Hcy::TKL::TabSubFormControl::create);
    Hcy::TKL::registerControlTypeByFunction(&Hcy::TKL::ScrollableButtonsControl::registeredTypeName,
                                            &Hcy::TKL::ScrollableButtonsControl::create);
    // The browser's panel hosts and its buttons, which the start registers
    // too.
    Hcy::TKL::registerControlTypeByFunction(&Hcy::TKL::PanelSubFormControl::registeredTypeName,
                                            &Hcy::TKL::PanelSubFormControl::create);
    Hcy::TKL::registerControlTypeByFunction(&Hcy::TKL::SwitchControlEx::registeredTypeName,
                                            &Hcy::TKL::SwitchControlEx::create);
    // The decks' phase meter: a slider of its own type, read as one.
    Hcy::TKL::registerControlTypeByFunction(&Hcy::TKL::PhaseTempoControl::registeredTypeName,
                                            &Hcy::TKL::PhaseTempoControl::create);
    for (const FormInfo& info : sources().forms) {
        SCOPED_TRACE("form " + std::to_string(info.id));
        const ResourceBytes bytes = embedded("FRM", info.id);
        ASSERT_TRUE(bytes);
        bool allRegistered = true;
        for (const auto& control : info.controls) allRegistered = allRegistered && Hcy::TKL::createControl(control.second);

        if (allRegistered) {
            ResourceReader reader(bytes);
            Hcy::TKL::Form form;
            ASSERT_TRUE(form.read(reader.stream()));
            EXPECT_TRUE(reader.atEnd());
            std::vector<std::pair<uint32_t, std::string>> controls;
            bool subTyped = false;
            for (const auto& c : form.controls()) {
                // A control of a registered sub-type (a slider, an extended
                // switch) is made as the sub-type and keeps its name: it
                // stands for its record's type.
                const bool made = !c->subTypeName().empty() && c->typeName() == c->subTypeName();
                subTyped = subTyped || made;
                const size_t at = controls.size();
                controls.emplace_back(uint32_t(c->getId()), made && at < info.controls.size()
                                                                ? info.controls[at].second
                                                                : c->typeName());
            }
            EXPECT_EQ(controls, info.controls);
            // Such a form writes them under the sub-type's name: the same
            // bytes but for those type names.
            if (!subTyped) {
                EXPECT_EQ(writtenForm(form), Bytes(bytes.data, bytes.data + bytes.size));
            }
            continue;
        }

        // Controls the toolkit does not build yet: the form record and every
        // common control record through the toolkit's readers, each class
        // part by its layout; the resource ends where the last part does.
        ResourceReader reader(bytes);
        Hcy::GP::Stream& s = reader.stream();
        ASSERT_EQ(s.readInt32(), 6);
        Hcy::TKL::DETAIL::PanelItem background;
        ASSERT_TRUE(background.read(s));
        s.readInt32(); // width
        s.readInt32(); // height
        if (s.readInt8() != 0) {
            s.readInt32(); // minimum width
            s.readInt32(); // minimum height
        }
        s.readNarrowString(); // tooltip
        const uint32_t count = uint32_t(s.readInt32());
        ASSERT_EQ(count, info.controls.size());
        for (uint32_t i = 0; i < count; ++i) {
            EXPECT_EQ(s.readInt32(), 1); // marker
            const uint32_t key = uint32_t(s.readInt32());
            const std::string type = s.readNarrowString();
            s.readNarrowString(); // sub-type
            EXPECT_EQ(std::make_pair(key, type), info.controls[i]);
            if (type == "Label") {
                Hcy::TKL::LabelControl label;
                ASSERT_TRUE(label.read(s)) << key;
            } else if (type == "Generic") {
                Hcy::TKL::GenericControl generic;
                ASSERT_TRUE(generic.read(s)) << key;
            } else {
                Hcy::TKL::GenericControl common;
                ASSERT_TRUE(common.read(s)) << key;
                EXPECT_LE(common.layer(), 7u);
                uint32_t pictureId = 0;
                ASSERT_TRUE(readClassPart(type, s, pictureId)) << key << " " << type;
                if (pictureId) {
                    EXPECT_TRUE(info.pictures.count(pictureId)) << key;
                }
            }
        }
        EXPECT_TRUE(reader.atEnd());
    }
}

TEST_F(ProgramResources, EveryPictureOfEveryIndexLoadsWithItsRecordedFramesAndMargins)
{
    std::map<uint32_t, std::map<uint32_t, const PictureInfo*>> byIndex;
    for (const PictureInfo& p : sources().pictures)
        if (p.type == "PICTURE") byIndex[p.index][p.id] = &p;
    ASSERT_EQ(byIndex.size(), 3u);
    for (const auto& [index, pictures] : byIndex) {
        SCOPED_TRACE("index " + std::to_string(index));
        Hcy::TKL::PictureManager manager;
        ASSERT_TRUE(manager.open(index));
        ASSERT_EQ(manager.entries().size(), pictures.size());
        for (const auto& [id, info] : pictures) {
            SCOPED_TRACE("picture " + std::to_string(id));
            ASSERT_TRUE(manager.hasEntry(id));
            EXPECT_FALSE(manager.findEntry(id)->needsDetection()); // the record says it all
            Hcy::UIA::Picture* picture = manager.acquire(id);
            ASSERT_NE(picture, nullptr);
            EXPECT_EQ(static_cast<const Hcy::UIA::PictureProperties&>(*picture), info->properties);
            EXPECT_EQ(picture->width(), info->width);
            EXPECT_EQ(picture->height(), info->height);
            const int32_t frames = int32_t(info->properties.effectiveFrameCount());
            if (info->properties.framesVertical()) {
                EXPECT_EQ(picture->getFrameHeight() * frames, picture->height());
            } else {
                EXPECT_EQ(picture->getFrameWidth() * frames, picture->width());
            }
            manager.release(id);
        }
        manager.close();
    }
}

TEST_F(ProgramResources, EveryFontLoadsWithARenderer)
{
    ASSERT_FALSE(sources().fonts.empty());
    for (const FontInfo& info : sources().fonts) {
        SCOPED_TRACE("font " + std::to_string(info.id));
        Hcy::TKL::ResourceManager resources;
        ASSERT_TRUE(resources.init(info.index, info.index));
        Hcy::TKL::Font* font = resources.getFontManager()->acquire(info.id);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->kind(), info.kind);
        if (info.kind != Hcy::TKL::Font::KindNone) {
            ASSERT_NE(font->mainRenderer(), nullptr);
            EXPECT_GT(font->lineHeight(), 0);
            EXPECT_GT(font->measureText(u"Sorvane"), font->measureText(u"Sorv"));
        }
        if (info.kind == Hcy::TKL::Font::KindPicture) {
            // The strip's marker row makes a proportional font one row lower
            // than its picture.
            EXPECT_FALSE(font->mainRenderer()->isFixedPitch());
            const PictureInfo* strip = nullptr;
            for (const PictureInfo& p : sources().pictures)
                if (p.id == info.glyphs) strip = &p;
            ASSERT_NE(strip, nullptr);
            EXPECT_EQ(font->lineHeight(), strip->height - 1);
            EXPECT_GT(font->measureText(u"W"), font->measureText(u"i"));
            // Windows-1252 order: the byte 0x80 is the euro sign's glyph,
            // and a character beyond 255 measures as "?".
            EXPECT_GT(font->measureText(u"\u0080"), 1);
            EXPECT_EQ(font->measureText(u"\u263A"), font->measureText(u"?"));
        }
        if (info.kind == Hcy::TKL::Font::KindTrueType) {
            EXPECT_EQ(font->trueTypeFontId(), info.trueType);
            EXPECT_EQ(font->pixelSize(), info.pixelSize);
        }
        resources.getFontManager()->release(info.id);
        resources.release();
    }
}

TEST_F(ProgramResources, EveryPictureAndFontAFormNamesIsInTheIndexesOfItsWindow)
{
    for (const FormInfo& info : sources().forms) {
        SCOPED_TRACE("form " + std::to_string(info.id));
        Hcy::TKL::ResourceManager resources;
        ASSERT_TRUE(resources.init(info.index, info.index));
        for (uint32_t picture : info.pictures) EXPECT_TRUE(resources.hasResources(picture, 0)) << picture;
        for (uint32_t font : info.fonts) EXPECT_TRUE(resources.hasResources(0, font)) << font;
        resources.release();
    }
}

TEST_F(ProgramResources, TheSplashFormTakesTheSizeOfItsBackgroundAndShowsItsTexts)
{
    Hcy::TKL::ResourceManager resources;
    ASSERT_TRUE(resources.init(8000, 8000));
    {
        Hcy::TKL::Form form;
        form.setResourceManager(&resources);
        ASSERT_TRUE(form.loadResource(10001));
        form.updateBackground();
        ASSERT_NE(form.background().picture(), nullptr);
        EXPECT_EQ(form.getSize(), (Hcy::TKL::Size{480, 300}));
        // Label 1 shows the overlay picture at its own size.
        Hcy::TKL::LabelControl* overlay = form.findLabelControl(1);
        ASSERT_NE(overlay, nullptr);
        ASSERT_NE(overlay->getPictureObject(), nullptr);
        EXPECT_EQ(overlay->getRect().width(), overlay->getPictureObject()->width());
        // Labels 2, 4 and 6 have their fonts.
        for (int32_t key : {2, 4, 6}) {
            Hcy::TKL::LabelControl* label = form.findLabelControl(key);
            ASSERT_NE(label, nullptr) << key;
            ASSERT_NE(label->textPanel().fontRef().get(), nullptr) << key;
            EXPECT_GT(label->textPanel().fontRef().get()->measureText(label->textPanel().text()), 0) << key;
        }
        form.releaseControlResources();
        form.deleteAllControls();
    }
    resources.release();
}

TEST_F(ProgramResources, TheTrueTypeFontsAreDejaVuAndTheIconIsAPng)
{
    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    const std::map<uint32_t, std::string> families = {{4, "DejaVu Sans"}, {3, "DejaVu Sans Mono"}};
    for (const auto& [id, family] : families) {
        const ResourceBytes bytes = embedded("TTFd", id);
        ASSERT_TRUE(bytes) << id;
        FT_Face face = nullptr;
        ASSERT_EQ(FT_New_Memory_Face(library, bytes.data, FT_Long(bytes.size), 0, &face), 0) << id;
        EXPECT_EQ(std::string(face->family_name), family);
        EXPECT_EQ(std::string(face->style_name), "Book");
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    EXPECT_FALSE(embedded("TTFd", 1)); // there is no TrueType font 1

    const ResourceBytes icon = embedded("ICON", 128);
    ASSERT_TRUE(icon);
    ResourceReader reader(icon);
    Hcy::UIA::Picture picture;
    ASSERT_TRUE(picture.readPNG(reader.stream(), true));
    EXPECT_EQ(picture.width(), picture.height());
    EXPECT_TRUE(picture.hasAlpha()); // round, on a clear square
}
