// The dialogs' shared resources over the program's own resource table: the
// seven fonts acquired in their order (those the table lacks stay
// unacquired and are not given back), their look once sized, and a module
// whose resources cannot be opened.

#include "Base/GUI/Dialogs/DialogModule.h"

#include "Base/Utils/Log.h"
#include "libs/gp/Resources.h"
#include "libs/tkl/Font.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/uia/Application.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

class ProgramModule : public Hcy::UIA::AppModule {
public:
    bool init() override { return true; }
    void exit(bool) override {}
};

// Records every font asked for and given back.
class WatchedFonts : public Hcy::TKL::FontManager {
public:
    // Keeps references to the fixture's vectors, not lists of its own, because the releases are
    // read after exitDialogs(), when this manager may no longer exist.
    WatchedFonts(Hcy::TKL::PictureManager* pictures, std::vector<uint32_t>& acquired, std::vector<uint32_t>& released)
        : FontManager(pictures), m_acquired(acquired), m_released(released)
    {
    }
    Hcy::TKL::Font* acquire(uint32_t id) override
    {
        // Noted before the base class is asked, so ids that the table lacks are listed as well.
        m_acquired.push_back(id);
        return FontManager::acquire(id);
    }
    bool release(uint32_t id) override
    {
        m_released.push_back(id);
        return FontManager::release(id);
    }

private:
    std::vector<uint32_t>& m_acquired;
    std::vector<uint32_t>& m_released;
};

class WatchedResources : public Hcy::TKL::ResourceManager {
public:
    // Puts the recording font manager in place of the standard one. Both pointers are dereferenced
    // here, so they must be set before the dialogs' start-up calls this; watched() sees to that.
    std::unique_ptr<Hcy::TKL::FontManager> createFontManager(ResourceManager& resources) override
    {
        return std::make_unique<WatchedFonts>(resources.getPictureManager(), *acquired, *released);
    }
    // Not owned: they point at vectors of the fixture, which outlive the dialogs because
    // TearDown() runs before the fixture's members are destroyed.
    std::vector<uint32_t>* acquired = nullptr;
    std::vector<uint32_t>* released = nullptr;
};

class DialogModuleTest : public ::testing::Test {
protected:
    void SetUp() override { module.setInstance(&Hcy::GP::programResources()); }
    // Also runs after tests that have already called exitDialogs(), so a second call has to be
    // harmless.
    void TearDown() override { exitDialogs(); }
    std::unique_ptr<WatchedResources> watched()
    {
        auto resources = std::make_unique<WatchedResources>();
        resources->acquired = &acquired;
        resources->released = &released;
        return resources;
    }
    ProgramModule module;
    std::vector<uint32_t> acquired, released;
};

TEST_F(DialogModuleTest, TheFontsAreAcquiredInTheirOrderAndOnlyTheAcquiredAreGivenBack)
{
    ASSERT_TRUE(initDialogs(nullptr, watched()));
    // All seven ids are requested, although four of these requests yield no font.
    EXPECT_EQ(acquired, (std::vector<uint32_t>{5002, 5005, 5004, 5003, 5000, 5001, 5006}));
    ASSERT_NE(dialogResources(), nullptr);
    // Collected in the order of kDialogFontIds, so the comparison also ties that array to the
    // order of acquiring.
    std::vector<uint32_t> held;
    for (uint32_t id : kDialogFontIds)
        if (dialogFont(id)) held.push_back(id);
    // The program's resources carry the dialog fonts 5000 to 5002.
    EXPECT_EQ(held, (std::vector<uint32_t>{5002, 5000, 5001}));
    exitDialogs();
    // Given back in the order they were acquired, not in reverse, and without the four ids that
    // never yielded a font.
    EXPECT_EQ(released, (std::vector<uint32_t>{5002, 5000, 5001}));
    EXPECT_EQ(dialogResources(), nullptr);
    EXPECT_EQ(dialogFont(5000), nullptr);
}

TEST_F(DialogModuleTest, SizingGivesEveryFontItsFaceSizeColoursAndRounding)
{
    ASSERT_TRUE(initDialogs(nullptr, watched()));
    setDialogFontSize(4);
    // Only the three fonts the program carries have a row. 5000 and 5001 mirror each other: the
    // text colour of one is the selected text colour of the other. 5002 keeps its text colour when
    // selected and has a background of 0.
    const struct {
        uint32_t id, text, selected, background;
    } looks[] = {
        {5002, 0xFFFFFFFF, 0xFFFFFFFF, 0x00000000},
        {5000, 0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF},
        {5001, 0xFF000000, 0xFFFFFFFF, 0xFF000000},
    };
    for (const auto& look : looks) {
        Hcy::TKL::Font* font = dialogFont(look.id);
        // An ASSERT, since the lines below dereference the font.
        ASSERT_NE(font, nullptr) << look.id;
        EXPECT_EQ(font->kind(), uint32_t(Hcy::TKL::Font::KindTrueType)) << look.id;
        // With the argument 4, the font id is 4 and the pixel size is 10, so the argument is not
        // itself a size in pixels.
        EXPECT_EQ(font->trueTypeFontId(), 4u) << look.id;
        EXPECT_EQ(font->selectedTrueTypeFontId(), 0u) << look.id;
        EXPECT_EQ(font->pixelSize(), 10u) << look.id;
        EXPECT_EQ(font->textColour(), look.text) << look.id;
        EXPECT_EQ(font->selectedTextColour(), look.selected) << look.id;
        EXPECT_EQ(font->selectionBackground(), look.background) << look.id;
        // The face exists: the font measures text.
        EXPECT_GT(font->measureText(u"Sorvane"), 0) << look.id;
    }
}

TEST_F(DialogModuleTest, ResourcesThatCannotBeOpenedLeaveTheModuleDownAndSaySo)
{
    // A table without the dialogs' indexes.
    class NoIndexes : public Hcy::TKL::ResourceManager {
    public:
        // Ignores the indexes that initDialogs() passes and asks the base class for 4711 twice,
        // which makes the opening fail.
        bool init(uint32_t, uint32_t) override { return ResourceManager::init(4711, 4711); }
    };
    // Has to exist before initDialogs() runs, or the message would not be counted.
    TestSupport::LogCapture log;
    EXPECT_FALSE(initDialogs(nullptr, std::make_unique<NoIndexes>()));
    EXPECT_EQ(dialogResources(), nullptr);
    EXPECT_EQ(log.count("no dialog can be shown"), 1u);
    setDialogFontSize(4); // nothing to size, nothing breaks
    exitDialogs();
}

} // namespace
