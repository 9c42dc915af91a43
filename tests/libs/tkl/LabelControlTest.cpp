#include "libs/tkl/LabelControl.h"

#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/Font.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/PictureManager.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/uia/Picture.h"
#include "tests/libs/tkl/FormRecords.h"
#include "tests/libs/tkl/ToolkitResources.h"
#include "tests/libs/uia/PictureFiles.h"

#include <gtest/gtest.h>

using namespace Hcy::TKL;
using namespace FormRecords;
using Hcy::UIA::Rect;

namespace LabelControlTests {

constexpr uint32_t kBadge = 300; // one 32 x 16 frame
constexpr uint32_t kStrip = 301; // 2 frames of 10 x 8, stacked: frame 0 red, frame 1 green
constexpr uint32_t kGlyphs = 302;
constexpr uint32_t kFont = 7;

Bytes stripPng()
{
    std::vector<uint32_t> pixels;
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 10; ++x) pixels.push_back(y < 8 ? 0xFFFF0000 : 0xFF00FF00);
    return PictureFiles::writePngRgba(10, 16, pixels);
}

Bytes labelRecord(const Common& c, uint32_t version, const Bytes& textPanelBytes, uint32_t frame = 0)
{
    Bytes record = common(c);
    const Bytes part = labelPart(version, textPanelBytes, frame);
    record.insert(record.end(), part.begin(), part.end());
    return record;
}

class LabelTest : public ToolkitResources::ModuleFixture {
protected:
    void SetUp() override
    {
        // Texts read from records are translated through the module's
        // tables: the module must be this test's, whatever ran before.
        install();
        ASSERT_TRUE(initToolkit(kTKLInterfaceVersion, kTKLLibraryVersion));
        resources.add("PICTURE", kBadge, ToolkitResources::solidPng(32, 16, 0xFF123456));
        resources.add("PICTURE", kStrip, stripPng());
        resources.add("PICTURE", kGlyphs, ToolkitResources::fixedPitchStripPng(6, 12, 0xFF400000));
        ToolkitResources::PictureRecord strip;
        strip.frames = 2;
        resources.add("PM", 1, ToolkitResources::pmIndex({{kStrip, strip}}));
        ToolkitResources::FontRecord glyphs;
        glyphs.glyphs = kGlyphs;
        resources.add("FNT", kFont, ToolkitResources::fntRecord(glyphs));
        resources.add("FM", 1, ToolkitResources::fmIndex({kFont}));
    }
    void TearDown() override
    {
        form.reset();
        manager.release();
        exitToolkit();
    }
    // A form over the resources.
    void makeForm()
    {
        ASSERT_TRUE(manager.init(1, 1));
        form = std::make_unique<Form>();
        form->setResourceManager(&manager);
    }
    uint32_t pictureUses(uint32_t id) const
    {
        const auto* entry = manager.getPictureManager()->findEntry(id);
        return entry ? entry->useCount() : 0;
    }

    ResourceManager manager;
    std::unique_ptr<Form> form;
};

TEST_F(LabelTest, ANewLabelIsAnOpaqueGreyOnLayer0)
{
    auto made = createControl("Label");
    auto* label = dynamic_cast<LabelControl*>(made.get());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->layer(), 0u);
    EXPECT_EQ(label->textPanel().type(), uint32_t(TextPanelColour));
    EXPECT_EQ(label->textPanel().colour(), 0xFFB0B0B0u);
    EXPECT_FALSE(label->isTransparent());
    EXPECT_EQ(label->frameIndex(), 0u);
    EXPECT_FALSE(label->isVisible());
    EXPECT_EQ(LabelControl().typeName(), "Label");
}

// The panel decides the transparency, not the record's flag.
TEST_F(LabelTest, ThePanelDecidesTheTransparency)
{
    const struct {
        uint8_t flag;
        uint32_t colour;
        bool transparent;
    } cases[] = {{0, 0x80FFFFFF, true}, {0, 0xFEFFFFFF, true}, {1, 0xFF000000, false}, {0, 0xFF000000, false}};
    for (const auto& c : cases) {
        Common common;
        common.transparent = c.flag;
        common.right = common.bottom = 4;
        PictureFiles::BytesStream in(labelRecord(common, 2, textPanel(panel(1, c.colour), "")));
        LabelControl label;
        ASSERT_TRUE(label.read(in.stream()));
        EXPECT_EQ(label.isTransparent(), c.transparent) << std::hex << c.colour;
        Hcy::GP::UpdateRegion opaque;
        EXPECT_EQ(label.getOpaqueRect(opaque), !c.transparent);
    }
}

// A setter that changes nothing repaints nothing; one that changes the
// look marks the label dirty.
TEST_F(LabelTest, OnlyChangesRepaint)
{
    LabelControl label;
    label.setTextString(u"Cue");
    label.validate();
    label.takeRepaintRequests();
    label.setText(u"Cue");
    label.setColour(0xFFB0B0B0);
    label.setPanelType(TextPanelColour);
    label.setAlignment(0);
    label.setFrameIndex(0);
    EXPECT_EQ(label.dirtyMask(), 0u);
    EXPECT_EQ(label.repaintRequests(), 0u);
    label.setText(nullptr);
    EXPECT_EQ(label.textPanel().text(), u"");
    EXPECT_EQ(label.dirtyMask(), 0xFFFFu);
    label.validate();
    label.setAlignment(2);
    EXPECT_EQ(label.textPanel().horizontalAlignment(), 2u);
    EXPECT_EQ(label.dirtyMask(), 0xFFFFu);
}

// A label whose panel shows a picture at its own size takes the frame's
// size once its form resolves the picture; a record of version 1 shows
// frame 0 and the next entry follows its text panel directly.
TEST_F(LabelTest, APictureLabelTakesItsFramesSize)
{
    Common at;
    at.left = at.top = 10;
    at.right = at.bottom = 20;
    const Bytes picture = entry(1, "Label", "", labelRecord(at, 2, textPanel(panel(2, 0, kBadge), ""), 0));
    const Bytes old = entry(2, "Label", "", labelRecord(at, 1, textPanel(panel(1, 0xFF000000), "old")));
    const Bytes after = labelEntry(3, at, "after");
    resources.add("FRM", 50, FormRecords::form(Header{}, {picture, old, after}));
    makeForm();
    ASSERT_TRUE(form->loadResource(50));
    ASSERT_EQ(form->controlCount(), 3u);
    LabelControl* badge = form->findLabelControl(1);
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->getRect(), (Rect{10, 10, 42, 26}));
    EXPECT_EQ(pictureUses(kBadge), 1u);
    EXPECT_EQ(form->findLabelControl(2)->frameIndex(), 0u);
    EXPECT_EQ(form->findLabelControl(2)->textPanel().text(), u"old");
    EXPECT_EQ(form->findLabelControl(3)->textPanel().text(), u"after");
    EXPECT_EQ(form->findLabelControl(3)->getRect(), (Rect{10, 10, 20, 20}));
}

// Ids and pictures set without a form wait for it; with a form they are
// resolved at once and the label lays itself out.
TEST_F(LabelTest, PicturesAndFontsResolveWithTheForm)
{
    makeForm();
    auto owned = std::make_unique<LabelControl>();
    LabelControl* label = owned.get();
    label->setId(1);
    label->setRect(Rect{5, 5, 6, 6});
    label->setPanelType(TextPanelPicture);
    label->setPictureId(kStrip);
    label->setFont(kFont);
    EXPECT_EQ(label->getPictureObject(), nullptr);
    EXPECT_EQ(label->getRect(), (Rect{5, 5, 6, 6}));
    form->addControl(std::move(owned));
    form->updateBackground();
    EXPECT_NE(label->getPictureObject(), nullptr);
    EXPECT_EQ(label->getRect(), (Rect{5, 5, 15, 13}));
    EXPECT_EQ(label->getPicture(), 2);
    EXPECT_NE(label->textPanel().fontRef().get(), nullptr);

    label->setPictureId(kBadge);
    EXPECT_EQ(label->getRect(), (Rect{5, 5, 37, 21}));
    EXPECT_EQ(pictureUses(kStrip), 0u);
    EXPECT_EQ(pictureUses(kBadge), 1u);

    // A run-time picture replaces the panel's picture until taken away.
    Hcy::UIA::Picture cover;
    ASSERT_TRUE(cover.resize(3, 2, true));
    label->setPictureObject(&cover);
    EXPECT_EQ(label->getPictureObject(), &cover);
    EXPECT_EQ(label->getRect(), (Rect{5, 5, 8, 7}));
    label->setPictureObject(nullptr);
    EXPECT_EQ(label->getRect(), (Rect{5, 5, 37, 21}));
}

// A label the form hands back gives its picture back and no longer points
// at the form, which may be gone before the label changes again.
TEST_F(LabelTest, ARemovedLabelForgetsItsForm)
{
    Common at;
    at.right = at.bottom = 4;
    resources.add("FRM", 51, FormRecords::form(Header{}, {entry(1, "Label", "", labelRecord(at, 2, textPanel(panel(2, 0, kBadge), "")))}));
    makeForm();
    ASSERT_TRUE(form->loadResource(51));
    std::unique_ptr<Control> removed = form->removeControl(1);
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(pictureUses(kBadge), 0u);
    EXPECT_EQ(removed->form(), nullptr);
    form.reset();
    auto* label = static_cast<LabelControl*>(removed.get());
    label->setTextString(u"still here");
    label->setRect(Rect{1, 1, 2, 2});
    EXPECT_EQ(label->getRect(), (Rect{1, 1, 2, 2}));
}

// The panel is drawn over the rectangle in the chosen frame, clipped to
// the rectangle.
TEST_F(LabelTest, PaintingDrawsTheChosenFrameInsideTheRectangle)
{
    makeForm();
    form->updateBackground();
    auto* colour = static_cast<LabelControl*>(form->addControl(std::make_unique<LabelControl>()));
    colour->setRect(Rect{1, 1, 4, 3});
    colour->setColour(0xFF0000FF);
    auto* strip = static_cast<LabelControl*>(form->addControl(std::make_unique<LabelControl>()));
    strip->setPanelType(TextPanelPicture);
    strip->setPictureId(kStrip);
    strip->setMode(1);
    EXPECT_EQ(strip->mode(), 1);
    // Smaller than the frame until the next layout: the frame is cut.
    strip->setRect(Rect{10, 0, 12, 2});
    Hcy::UIA::Picture canvas;
    ASSERT_TRUE(canvas.resize(24, 12, true));
    canvas.fill(0);
    Hcy::GP::UpdateRegion all(Hcy::GP::RegionRect{0, 0, 24, 12});
    colour->paintRegion(canvas, all);
    strip->paintRegion(canvas, all);
    EXPECT_EQ(canvas.pixel(1, 1), 0xFF0000FFu);
    EXPECT_EQ(canvas.pixel(3, 2), 0xFF0000FFu);
    EXPECT_EQ(canvas.pixel(4, 2), 0u);
    EXPECT_EQ(canvas.pixel(1, 3), 0u);
    EXPECT_EQ(canvas.pixel(10, 0), 0xFF00FF00u); // frame 1
    EXPECT_EQ(canvas.pixel(11, 1), 0xFF00FF00u);
    EXPECT_EQ(canvas.pixel(12, 1), 0u);
    EXPECT_EQ(canvas.pixel(10, 2), 0u);
}

// The widget kit's frame strip: the count it was made with until a picture
// with frames is loaded.
TEST_F(LabelTest, TheWidgetKitsFrameStrip)
{
    LabelControl kit(10, "Label", 2);
    EXPECT_TRUE(kit.isVisible());
    EXPECT_EQ(kit.getPicture(), 10);
    kit.setMode(9);
    EXPECT_EQ(kit.frameIndex(), 9u);
    kit.setPictureFrames(4);
    EXPECT_EQ(kit.getPicture(), 4);
}

TEST(LabelRecordDeathTest, APartAboveVersion2EndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Bytes bytes = labelRecord(Common{}, 3, textPanel(panel(1, 0), ""));
    EXPECT_EXIT(
        {
            PictureFiles::BytesStream in(bytes);
            LabelControl label;
            label.read(in.stream());
        },
        ::testing::ExitedWithCode(1), "Error LabelControl_TKL:[0-9]+\n\nInvalid Label control resource version!");
}

} // namespace LabelControlTests
