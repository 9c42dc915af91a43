#pragma once
// The track list drawn in the test's process from the program's resources,
// for the end-to-end tests to compare the window with.
//
// The end-to-end tests are built as one unit, where X11's headers may come
// first: their Bool and None macros would rename names of these headers, so
// they are taken away for them and given back after.

#undef Bool
#undef None
#include "Base/GUI/Browser/BrowserPages.h"
#include "Base/GUI/Browser/SorvaneListControl.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "tests/Base/Database/CollectionTestSupport.h"
#include "libs/gp/Resources.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/App.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/PictureManager.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/uia/Application.h"
#include "libs/uia/Picture.h"
#if defined(X_H) && !defined(None)
#define None 0L
#endif
#if defined(_X11_XLIB_H_) && !defined(Bool)
#define Bool int
#endif

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace TrackListDrawn {

namespace fs = std::filesystem;

// The list as the program must show it once sorted by Title, drawn in this
// process from the program's resources: a collection of its own holding the
// same files titled as the program titles them (by their names), entered in
// the order the program got them, shown in ascending title order in a track
// list of the panel's list size and font. Its header (the sort column
// standing out, the sort arrow) and its rows' "#" and Title cells are what
// the window must show; the other cells hold what the program's own
// analysis found.
class ListDrawnHere : public CollectionTest::CollectionFixture {
public:
    void TestBody() override {}
    ~ListDrawnHere() override { end(); }

    // `titles` (one per file) stand for the names where a track was retitled;
    // `values`, where given, sets each track's further values (its index in
    // `files`) before it is entered.
    using Values = std::function<void(size_t, ContentEntryTrack&)>;
    bool draw(const std::vector<fs::path>& files, int32_t width, int32_t height, uint32_t font,
              const std::vector<std::string>* titles = nullptr, const Values& values = nullptr)
    {
        CollectionFixture::SetUp();
        m_set = true;
        Hcy::GP::startRegionPool();
        m_module.setInstance(&Hcy::GP::programResources());
        if (!Hcy::TKL::isToolkitInitialised()) {
            if (!Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion)) return false;
            m_toolkit = true;
        }
        if (!m_resources.init(Hcy::TKL::App::kPictureIndexId, Hcy::TKL::App::kFontIndexId)) return false;
        m_manager = ContentCollectionMgr::create(&engine, true);
        engine.mainCollection = m_manager;
        m_manager->setCollectionListEnabled(true);
        for (size_t i = 0; i < files.size(); ++i) {
            const fs::path& file = files[i];
            const std::string title = titles && i < titles->size() ? (*titles)[i] : file.stem().string();
            SmartPtr<ContentEntryTrack> track = CollectionTest::trackAt(&engine, file.string(), title);
            if (values) values(i, *track);
            if (!m_manager->commitChange(track, 0)) return false;
        }
        SmartPtr<ContentList> collection = m_manager->getSharedMember();
        if (!collection || !m_manager->setListSortOrder(collection->getPath(),
                                                       {ListSortKey{SorvaneListControl::ColTitle, 0}}))
            return false;
        m_form.setResourceManager(&m_resources);
        auto made = std::make_unique<SorvaneListControl>();
        made->setId(1);
        made->setRect(Hcy::UIA::Rect{0, 0, width, height});
        made->setEngine(&engine);
        made->setHeaderFont(font);
        made->setCellFont(font);
        list = static_cast<SorvaneListControl*>(m_form.addControl(std::move(made)));
        m_form.updateBackground();
        list->setEngine(&engine);
        // The browser's list page's settings as a new user's store holds
        // them (its find-related buttons among them).
        if (browserListPage) {
            initSettingsRegistry();
            BrowserPages::loadListSettings(*list, SettingsStore());
        }
        // Entered in the order given (the "#" column numbers them so), shown
        // sorted by title as the browser's mapping shows them.
        std::vector<uint32_t> rows(files.size());
        for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint32_t(i);
        std::stable_sort(rows.begin(), rows.end(),
                         [&](uint32_t a, uint32_t b) { return files[a].stem() < files[b].stem(); });
        list->setList(collection, &rows, 0);
        list->layout();
        if (!picture.resize(width, height, true)) return false;
        return repaint();
    }
    // Paints the list again (after a change such as a selection).
    bool repaint()
    {
        if (!list) return false;
        picture.fill(0xFF000000);
        list->paintRegion(picture,
                          Hcy::GP::UpdateRegion(Hcy::GP::RegionRect{0, 0, picture.width(), picture.height()}));
        return true;
    }
    // Whether the drawn Title header holds the ascending sort arrow (frame
    // 1 of the skin's sort arrows over the sort column's header colour).
    bool showsSortArrow()
    {
        Hcy::TKL::PictureManager* pictures = m_resources.getPictureManager();
        Hcy::UIA::Picture* arrows = pictures ? pictures->acquire(SorvaneListControl::kSortArrowPicture) : nullptr;
        if (!arrows || !list) return false;
        Hcy::UIA::Picture patch;
        patch.resize(arrows->getFrameWidth(), arrows->getFrameHeight(), true);
        patch.fill(SorvaneListControl::kSortHeaderColour);
        patch.drawFrame(0, 0, *arrows, 1);
        pictures->release(SorvaneListControl::kSortArrowPicture);
        const Hcy::UIA::Rect header = list->headerRect();
        const int32_t position = list->positionOfKey(SorvaneListControl::ColTitle);
        const int32_t left = list->viewport().left + list->columnLeft(position);
        const int32_t right = left + list->getColumnWidth(position);
        for (int32_t y = header.top; y + patch.height() <= header.bottom; ++y)
            for (int32_t x = left; x + patch.width() <= right; ++x) {
                bool same = true;
                for (int32_t py = 0; py < patch.height() && same; ++py)
                    for (int32_t px = 0; px < patch.width() && same; ++px)
                        same = picture.pixel(x + px, y + py) == patch.pixel(px, py);
                if (same) return true;
            }
        return false;
    }
    void end()
    {
        if (list) {
            list->setList(nullptr, nullptr, 0);
            m_form.deleteControl(list->getId());
            list = nullptr;
        }
        if (m_manager) {
            m_manager->clear(false);
            m_manager.reset();
        }
        if (m_set) CollectionFixture::TearDown();
        m_set = false;
        if (m_resources.isInitialised()) m_resources.release();
        if (m_toolkit) Hcy::TKL::exitToolkit();
        m_toolkit = false;
        m_module.setInstance(nullptr);
    }

    // Whether the list stands for the browser's list page (which reads the
    // user's list settings); false for a list shown without them.
    bool browserListPage = true;
    SorvaneListControl* list = nullptr;
    Hcy::UIA::Picture picture;

private:
    class Module : public Hcy::UIA::AppModule {
    public:
        bool init() override { return true; }
        void exit(bool) override {}
    };
    Module m_module;
    bool m_toolkit = false, m_set = false;
    Hcy::TKL::ResourceManager m_resources;
    Hcy::TKL::Form m_form;
    SmartPtr<ContentCollectionMgr> m_manager;
};

} // namespace TrackListDrawn
