// The shade area and the scope: what they draw into a memory picture inside
// a form, their records of every version, and the records cut short or of
// versions they do not know.

#include "libs/tkl/ScopeControl.h"
#include "libs/tkl/ShadeAreaControl.h"

#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/uia/Picture.h"
#include "tests/libs/tkl/FormRecords.h"
#include "tests/libs/tkl/ToolkitResources.h"
#include "tests/libs/uia/PictureFiles.h"

#include <gtest/gtest.h>

using namespace FormRecords;
using Hcy::TKL::Form;
using Hcy::TKL::ScopeControl;
using Hcy::TKL::ShadeAreaControl;
using Hcy::UIA::Rect;

namespace {

constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kBlack = 0xFF000000;

Bytes withCommon(const Bytes& part)
{
    Common c;
    c.right = 100, c.bottom = 40;
    Bytes record = common(c);
    record.insert(record.end(), part.begin(), part.end());
    return record;
}

template <class C> bool readInto(C& control, const Bytes& record)
{
    PictureFiles::BytesStream in(record);
    return control.read(in.stream());
}

// A form 200 x 100 with a white background, painted wholly into a picture.
class Drawn : public ToolkitResources::ModuleFixture {
protected:
    void SetUp() override
    {
        install();
        ASSERT_TRUE(Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion));
        resources.add("PM", 1, ToolkitResources::pmIndex({}));
        resources.add("FM", 1, ToolkitResources::fmIndex({}));
        ASSERT_TRUE(manager.init(1, 1));
        form = std::make_unique<Form>();
        form->setResourceManager(&manager);
        form->setFormContainer(&container);
        form->setSize({200, 100});
        form->setBackgroundType(1);
        form->setBackgroundColour(0xFFFFFFFF);
        form->updateBackground();
        ASSERT_TRUE(picture.resize(200, 100, true));
    }
    void TearDown() override
    {
        form.reset();
        manager.release();
        Hcy::TKL::exitToolkit();
    }
    template <class C> C* add(std::unique_ptr<C> control, Rect rect)
    {
        control->setId(++lastId);
        control->setRect(rect);
        return static_cast<C*>(form->addControl(std::move(control)));
    }
    void paint()
    {
        picture.fill(0);
        Hcy::GP::UpdateRegion region;
        region.addRect(Hcy::GP::RegionRect{0, 0, 200, 100});
        form->paintTo(picture, region);
    }
    // The rows of column x holding the colour.
    std::vector<int32_t> rowsOf(int32_t x, uint32_t colour) const
    {
        std::vector<int32_t> rows;
        for (int32_t y = 0; y < picture.height(); ++y)
            if (picture.pixel(x, y) == colour) rows.push_back(y);
        return rows;
    }

    Hcy::TKL::ResourceManager manager;
    RecordingContainer container;
    std::unique_ptr<Form> form;
    Hcy::UIA::Picture picture;
    int32_t lastId = 0;
};

} // namespace

TEST_F(Drawn, AShadeAreaTintsOrCoversWhatLiesBehind)
{
    // A black square behind, half covered by the shade area.
    auto behind = std::make_unique<ShadeAreaControl>();
    behind->setColour(kBlack);
    behind->setLayer(2);
    add(std::move(behind), Rect{0, 0, 20, 20});
    auto* shade = add(std::make_unique<ShadeAreaControl>(), Rect{10, 0, 40, 20});
    EXPECT_EQ(shade->layer(), 4u);

    shade->setColour(0x80000000);
    EXPECT_TRUE(shade->isTransparent());
    paint();
    // The form painted what is behind, and the shade darkened it.
    EXPECT_EQ(picture.pixel(15, 5) & 0xFFFFFF, 0u);
    const uint32_t tinted = picture.pixel(30, 5) & 0xFFFFFF;
    EXPECT_NE(tinted, 0u);
    EXPECT_NE(tinted, 0xFFFFFFu);
    EXPECT_EQ(tinted & 0xFF, (0xFFu * (256 - 0x80)) >> 8);

    shade->setColour(kBlack);
    EXPECT_FALSE(shade->isTransparent());
    paint();
    EXPECT_EQ(picture.pixel(30, 5), kBlack);
    EXPECT_EQ(picture.pixel(45, 5), 0xFFFFFFFFu);
}

TEST_F(Drawn, AFreshScopeDrawsAFlatLineHalfWayUp)
{
    auto* scope = add(std::make_unique<ScopeControl>(), Rect{50, 30, 150, 70});
    ASSERT_EQ(scope->getSamples().size(), 100u);
    EXPECT_EQ(scope->getSamples()[0], 20);
    paint();
    const uint32_t white = 0xFFFFFFFF;
    // The background white too: the line shows against a black form.
    form->setBackgroundColour(kBlack);
    form->updateBackground();
    paint();
    for (int32_t x : {50, 99, 148}) EXPECT_EQ(rowsOf(x, white), (std::vector<int32_t>{70 - 21})) << x;
    // The last column only ends the line before it.
    EXPECT_TRUE(rowsOf(149, white).empty());
}

TEST_F(Drawn, ScopeValuesDrawBarsGapsAndLonePixels)
{
    form->setBackgroundColour(kBlack);
    form->updateBackground();
    auto* scope = add(std::make_unique<ScopeControl>(), Rect{0, 0, 10, 40});
    scope->setColours(kRed, 0xFF00FF00);
    std::vector<int32_t>& v = scope->getSamples();
    v = {500, 10, -1, 7, -1, 3, 3, 0, 0, 0};
    scope->setDrawMode(ScopeControl::DrawBars);
    paint();
    // Above the height: a full-height bar; value 10 is 11 pixels.
    EXPECT_EQ(rowsOf(0, kRed).size(), 40u);
    EXPECT_EQ(rowsOf(1, kRed), (std::vector<int32_t>{29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39}));
    EXPECT_TRUE(rowsOf(2, kRed).empty());
    EXPECT_TRUE(rowsOf(7, kRed).empty());

    scope->setDrawMode(ScopeControl::DrawLine);
    paint();
    // -1 leaves a gap; the value between two gaps is one pixel.
    EXPECT_TRUE(rowsOf(2, kRed).empty());
    EXPECT_EQ(rowsOf(3, kRed), (std::vector<int32_t>{39 - 7}));
    EXPECT_TRUE(rowsOf(4, kRed).empty());
    EXPECT_EQ(rowsOf(5, kRed), (std::vector<int32_t>{39 - 3}));
    // The line from column 0 to column 1 is a line, not two points.
    EXPECT_EQ(rowsOf(0, kRed).front(), 0);
    EXPECT_EQ(rowsOf(1, kRed).back(), 29);

    // Centred bars: above the centre down to it, below it from it, at it
    // nothing. Gaps between the values keep the line to one pixel each.
    v = {30, -1, 10, -1, 20, -1, -1, -1, -1, -1};
    scope->setDrawMode(ScopeControl::DrawCentredBars);
    paint();
    const uint32_t green = 0xFF00FF00;
    // Rows 9 to 19, the top one under the line's pixel.
    EXPECT_EQ(rowsOf(0, green), (std::vector<int32_t>{9}));
    EXPECT_EQ(rowsOf(0, kRed), (std::vector<int32_t>{10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
    // Rows 20 to 29, the last one under the line's pixel.
    EXPECT_EQ(rowsOf(2, green), (std::vector<int32_t>{29}));
    EXPECT_EQ(rowsOf(2, kRed), (std::vector<int32_t>{20, 21, 22, 23, 24, 25, 26, 27, 28}));
    EXPECT_TRUE(rowsOf(4, kRed).empty());
    EXPECT_EQ(rowsOf(4, green), (std::vector<int32_t>{19}));
}

TEST(ScopeRecord, EveryVersionReadsAndTheWriterWritesFour)
{
    const Bytes bluePanel = panel(1, 0xFF0000FF);
    struct Case {
        const char* name;
        Bytes part;
        uint32_t first, second, mode, panelType;
    } cases[] = {
        {"v1", Writer().u32(1).bytes, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0},
        {"v2", Writer().u32(2).u32(kRed).bytes, kRed, kRed, 0, 0},
        {"v3 mode byte 7", Writer().u32(3).u32(kRed).u8(7).append(bluePanel).bytes, kRed, kRed, 1, 1},
        {"v3 mode byte 0", Writer().u32(3).u32(kRed).u8(0).append(bluePanel).bytes, kRed, kRed, 0, 1},
        {"v4", Writer().u32(4).u32(kRed).u32(kBlack).u32(3).append(bluePanel).bytes, kRed, kBlack, 3, 1},
    };
    for (const Case& c : cases) {
        ScopeControl scope;
        ASSERT_TRUE(readInto(scope, withCommon(c.part))) << c.name;
        EXPECT_EQ(scope.firstColour(), c.first) << c.name;
        EXPECT_EQ(scope.secondColour(), c.second) << c.name;
        EXPECT_EQ(scope.drawMode(), c.mode) << c.name;
        EXPECT_EQ(scope.background().type(), c.panelType) << c.name;
    }
    ScopeControl scope;
    const Bytes v4 = withCommon(cases[4].part);
    ASSERT_TRUE(readInto(scope, v4));
    EXPECT_EQ(ToolkitResources::written([&](Hcy::GP::Stream& s) { return scope.write(s); }), v4);
}

TEST(ShadeAreaScopeRecords, VersionZeroAndEveryCutFailWithoutReadingPastTheEnd)
{
    const Bytes shade = withCommon(Writer().u32(1).u32(0x80000000).bytes);
    {
        ShadeAreaControl read;
        ASSERT_TRUE(readInto(read, shade));
        EXPECT_EQ(read.colour(), 0x80000000u);
        EXPECT_EQ(ToolkitResources::written([&](Hcy::GP::Stream& s) { return read.write(s); }), shade);
    }
    const Bytes scope = withCommon(Writer().u32(4).u32(kRed).u32(kBlack).u32(2).append(panel(1, kRed)).bytes);
    const size_t commonSize = withCommon({}).size();
    for (size_t cut = commonSize; cut < shade.size(); ++cut) {
        ShadeAreaControl read;
        EXPECT_FALSE(readInto(read, Bytes(shade.begin(), shade.begin() + long(cut)))) << cut;
        EXPECT_EQ(read.colour(), ShadeAreaControl::kDefaultColour) << cut;
    }
    for (size_t cut = commonSize; cut < scope.size(); ++cut) {
        ScopeControl read;
        EXPECT_FALSE(readInto(read, Bytes(scope.begin(), scope.begin() + long(cut)))) << cut;
    }
    ShadeAreaControl zeroShade;
    EXPECT_FALSE(readInto(zeroShade, withCommon(Writer().u32(0).u32(kRed).bytes)));
    ScopeControl zeroScope;
    EXPECT_FALSE(readInto(zeroScope, withCommon(Writer().u32(0).u32(kRed).bytes)));
}

TEST(ShadeAreaScopeRecordsDeathTest, VersionsTooNewEndTheProcess)
{
    const Bytes shade = withCommon(Writer().u32(2).u32(kRed).bytes);
    EXPECT_EXIT(
        {
            ShadeAreaControl read;
            readInto(read, shade);
        },
        ::testing::ExitedWithCode(1), "Invalid ShadeArea control resource version!");
    const Bytes scope = withCommon(Writer().u32(5).u32(kRed).bytes);
    EXPECT_EXIT(
        {
            ScopeControl read;
            readInto(read, scope);
        },
        ::testing::ExitedWithCode(1), "Invalid Scope control resource version!");
}
