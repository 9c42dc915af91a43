#pragma once
// The deck panels' forms drawn in the test's process from the program's
// resources by the toolkit alone (a form with the texts a state gives it),
// where a screenshot of the running program shows them, and the settings of
// a user whose layout shows four full decks.

#include "libs/gp/Resources.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/App.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/PictureManager.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/tkl/SwitchControl.h"
#include "libs/uia/Application.h"
#include "libs/uia/Picture.h"
#include "tests/app/ProgramSession.h"
#include "tests/support/XScreenshot.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace DeckScreen {

// The user's layout as the program keeps it: the built-in one with the
// decks C and D shown (property 22) and both pairs full (23, 24; 33, 34).
inline const char* const kLayout = "default\\bwlayout 0 0 1 1 2 0 3 0 4 0 5 0 6 0 7 0 8 0 9 0 10 1 11 1 12 1 13 1 14 1 15 1 16 0 17 0 18 0 19 1 22 1 23 3 24 3 25 1 26 1 27 1 28 1 29 0 30 0 31 0 33 3 34 3 39 0 40 0 41 0 42 0 43 0 44 0 45 0 46 0 50 0 51 1 52 1 53 1 54 1 55 1 56 0 57 0 58 0 59 0 70 0 71 0 72 0 73 0";

// The built-in layout as the program keeps its factory copy beside the
// user's (a list of fewer than two layouts is not taken).
inline const char* const kFactoryLayout = "default\\bwlayout -1 1 1 1 2 0 3 0 4 0 5 0 6 0 7 0 8 0 9 0 10 1 11 1 12 1 13 1 14 1 15 1 16 0 17 0 18 0 19 0 22 0 23 0 24 0 25 1 26 1 27 1 28 1 29 0 30 0 31 0 33 0 34 0 39 0 40 0 41 0 42 0 43 0 44 0 45 0 46 0 50 0 51 1 52 1 53 1 54 1 55 1 56 0 57 0 58 0 59 0 70 0 71 0 72 0 73 0";

// The Null device, full decks on both pairs, the layout showing decks C
// and D, and titles of one field (the track's title) above the total time
// with the tempo's offset and the remaining time; `moreEntries` are further
// settings entries.
inline void writeDeckSettings(const ProgramRun::User& user, const std::string& moreEntries = "", const std::string& layout = kLayout)
{
    const std::filesystem::path root = ProgramRun::rootOf(user);
    std::filesystem::create_directories(root);
    const auto entry = &ProgramRun::settingsEntry;
    std::ofstream(root / "Sorvane Settings.qsi")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n<HcyXML><SorvaneSettings>"
        << entry("Audio.DriverName", 3, "Null") << entry("Audio.DeviceName.Win", 3, "Null audio device")
        << entry("Status.Deck Size", 5, "3;3") << entry("Gui.Layouts.Version", 1, "1")
        << entry("Gui.Layouts2", 7, layout)
        << entry("Gui.LayoutFactories2", 7, kFactoryLayout) << entry("Fileinfo.Top.Left", 1, "0")
        << entry("Fileinfo.Top.Mid", 1, "25") << entry("Fileinfo.Top.Right", 1, "25")
        << entry("Fileinfo.Mid.Left", 1, "7") << entry("Fileinfo.Mid.Mid", 1, "16")
        << entry("Fileinfo.Mid.Right", 1, "25") << entry("Fileinfo.Bottom.Left", 1, "12")
        << entry("Fileinfo.Bottom.Mid", 1, "25") << entry("Fileinfo.Bottom.Right", 1, "25")
        << entry("Version", 1, "3") << moreEntries << "</SorvaneSettings></HcyXML>\n";
}

struct Patch {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels; // 0xAARRGGBB
    uint32_t at(int32_t x, int32_t y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    Patch crop(int32_t x0, int32_t y0, int32_t w, int32_t h) const
    {
        Patch out;
        out.width = w;
        out.height = h;
        for (int32_t y = y0; y < y0 + h; ++y)
            for (int32_t x = x0; x < x0 + w; ++x) out.pixels.push_back(at(x, y));
        return out;
    }
};

// The region (0, 0, width, height) of a form drawn by the toolkit from the
// resources; each (key, text) sets a label's text, `widen` is added to the
// width of the labels `widened`.
inline std::optional<Patch> formPicture(Hcy::TKL::ResourceManager& resources, int32_t id, int32_t width, int32_t height,
                                        const std::vector<std::pair<int32_t, std::string>>& texts = {},
                                        int32_t widen = 0, const std::vector<int32_t>& widened = {1})
{
    Hcy::TKL::Form form;
    form.setResourceManager(&resources);
    if (!form.loadResource(id)) return std::nullopt;
    for (const auto& [key, text] : texts) {
        auto* label = dynamic_cast<Hcy::TKL::LabelControl*>(form.findControl(key));
        if (!label) return std::nullopt;
        label->setTextString(Hcy::GP::W(text));
    }
    for (int32_t key : widened)
        if (Hcy::TKL::Control* field = widen != 0 ? form.findControl(key) : nullptr) {
            Hcy::UIA::Rect rect = field->getRect();
            rect.right += widen;
            field->setRect(rect);
        }
    const Hcy::TKL::Size size = form.getSize();
    Hcy::UIA::Picture picture;
    if (!picture.resize(size.width, size.height, true)) return std::nullopt;
    picture.fill(0xFF000000);
    form.paintTo(picture, Hcy::GP::UpdateRegion(Hcy::GP::RegionRect{0, 0, size.width, size.height}));
    Patch patch;
    patch.width = std::min(width, size.width);
    patch.height = std::min(height, size.height);
    for (int32_t y = 0; y < patch.height; ++y)
        for (int32_t x = 0; x < patch.width; ++x) patch.pixels.push_back(picture.pixel(x, y));
    return patch;
}

// Deck forms drawn from the program's resources by the toolkit alone, as
// the program's forms are loaded, with the texts a state gives them.
class DeckPictures {
public:
    bool start()
    {
        m_module.setInstance(&Hcy::GP::programResources());
        Hcy::GP::startRegionPool();
        if (!Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion)) return false;
        return m_resources.init(Hcy::TKL::App::kPictureIndexId, Hcy::TKL::App::kFontIndexId);
    }
    ~DeckPictures()
    {
        m_resources.release();
        Hcy::TKL::exitToolkit();
        Hcy::GP::endRegionPool();
        m_module.setInstance(nullptr);
    }
    // The region (0, 0, width, height) of a form; each (key, text) sets a
    // label's text, `widen` is added to the width of the labels `widened`.
    std::optional<Patch> form(int32_t id, int32_t width, int32_t height,
                              const std::vector<std::pair<int32_t, std::string>>& texts = {}, int32_t widen = 0,
                              const std::vector<int32_t>& widened = {1})
    {
        return formPicture(m_resources, id, width, height, texts, widen, widened);
    }

    // The region `part` of a form at its own size (cut at the form's edges),
    // each (key, value) setting a switch's value and each (key, text) a
    // label's text.
    std::optional<Patch> switched(int32_t id, Hcy::UIA::Rect part,
                                  const std::vector<std::pair<int32_t, int32_t>>& values,
                                  const std::vector<std::pair<int32_t, std::string>>& texts = {})
    {
        Hcy::TKL::Form form;
        form.setResourceManager(&m_resources);
        if (!form.loadResource(id)) return std::nullopt;
        for (const auto& [key, value] : values) {
            auto* sw = dynamic_cast<Hcy::TKL::SwitchControl*>(form.findControl(key));
            if (!sw) return std::nullopt;
            sw->setValue(value);
        }
        for (const auto& [key, text] : texts) {
            auto* label = dynamic_cast<Hcy::TKL::LabelControl*>(form.findControl(key));
            if (!label) return std::nullopt;
            label->setTextString(Hcy::GP::W(text));
        }
        const Hcy::TKL::Size size = form.getSize();
        Hcy::UIA::Picture picture;
        if (!picture.resize(size.width, size.height, true)) return std::nullopt;
        picture.fill(0xFF000000);
        form.paintTo(picture, Hcy::GP::UpdateRegion(Hcy::GP::RegionRect{0, 0, size.width, size.height}));
        Patch patch;
        patch.width = std::min(part.width(), size.width - part.left);
        patch.height = std::min(part.height(), size.height - part.top);
        for (int32_t y = 0; y < patch.height; ++y)
            for (int32_t x = 0; x < patch.width; ++x) patch.pixels.push_back(picture.pixel(part.left + x, part.top + y));
        return patch;
    }

    // The region `part` of a form drawn at `size` (a resizable form moves
    // its widgets by their anchors), after `edit` has given its widgets the
    // state to show.
    std::optional<Patch> drawn(int32_t id, Hcy::TKL::Size size, Hcy::UIA::Rect part,
                               const std::function<bool(Hcy::TKL::Form&)>& edit = {})
    {
        Hcy::TKL::Form form;
        form.setResourceManager(&m_resources);
        if (!form.loadResource(id)) return std::nullopt;
        form.setSize(size);
        if (edit && !edit(form)) return std::nullopt;
        const Hcy::TKL::Size at = form.getSize();
        if (part.left < 0 || part.top < 0 || part.right > at.width || part.bottom > at.height) return std::nullopt;
        Hcy::UIA::Picture picture;
        if (!picture.resize(at.width, at.height, true)) return std::nullopt;
        picture.fill(0xFF000000);
        form.paintTo(picture, Hcy::GP::UpdateRegion(Hcy::GP::RegionRect{0, 0, at.width, at.height}));
        Patch patch;
        patch.width = part.width();
        patch.height = part.height();
        for (int32_t y = part.top; y < part.bottom; ++y)
            for (int32_t x = part.left; x < part.right; ++x) patch.pixels.push_back(picture.pixel(x, y));
        return patch;
    }

    // Every frame of a picture of the program's skin, each drawn over
    // `ground` (a knob's strip as it shows on its panel); none when the
    // skin has no such picture.
    std::vector<Patch> frames(int32_t id, uint32_t ground)
    {
        std::vector<Patch> out;
        Hcy::TKL::PictureManager* pictures = m_resources.getPictureManager();
        Hcy::UIA::Picture* strip = pictures ? pictures->acquire(id) : nullptr;
        if (!strip) return out;
        for (int32_t frame = 0; frame < int32_t(strip->effectiveFrameCount()); ++frame) {
            Hcy::UIA::Picture picture;
            if (!picture.resize(strip->getFrameWidth(), strip->getFrameHeight(), true)) break;
            picture.fill(ground);
            picture.drawFrame(0, 0, *strip, frame);
            Patch patch;
            patch.width = picture.width();
            patch.height = picture.height();
            for (int32_t y = 0; y < patch.height; ++y)
                for (int32_t x = 0; x < patch.width; ++x) patch.pixels.push_back(picture.pixel(x, y));
            out.push_back(std::move(patch));
        }
        pictures->release(id);
        return out;
    }

private:
    class Module : public Hcy::UIA::AppModule {
    public:
        bool init() override { return true; }
        void exit(bool) override {}
    } m_module;
    Hcy::TKL::ResourceManager m_resources;
};

inline bool matchesAt(const TestSupport::XScreenshot& shot, const Patch& patch, int32_t x0, int32_t y0)
{
    for (int32_t y = 0; y < patch.height; ++y)
        for (int32_t x = 0; x < patch.width; ++x)
            if (shot.pixel(x0 + x, y0 + y) != shot.pixelOf(patch.at(x, y))) return false;
    return true;
}

// Every place the window shows the patch, top to bottom, left to right,
// where the patch's corner colour does not go on to its left or above it:
// a form's own top-left corner, not a place inside a flat area of it.
// A patch that is no flat area (a button) is found wherever it matches.
inline std::vector<Hcy::UIA::Point> find(const TestSupport::XScreenshot& shot, int32_t width, int32_t height,
                                  const Patch& patch, bool atCorners = true)
{
    std::vector<Hcy::UIA::Point> found;
    const uint32_t corner = shot.pixelOf(patch.at(0, 0));
    for (int32_t y = 1; y + patch.height <= height; ++y)
        for (int32_t x = 1; x + patch.width <= width; ++x)
            if ((!atCorners || (shot.pixel(x - 1, y) != corner && shot.pixel(x, y - 1) != corner)) &&
                matchesAt(shot, patch, x, y))
                found.push_back({x, y});
    return found;
}

// Decks in reading order: A and B on the upper row, C and D below; A and C
// on the left.
inline std::vector<Hcy::UIA::Point> inDeckOrder(std::vector<Hcy::UIA::Point> places)
{
    std::sort(places.begin(), places.end(), [](const Hcy::UIA::Point& a, const Hcy::UIA::Point& b) {
        return a.y != b.y ? a.y < b.y : a.x < b.x;
    });
    return places;
}

inline std::vector<uint32_t> region(const TestSupport::XScreenshot& shot, int32_t x0, int32_t y0, int32_t w, int32_t h)
{
    std::vector<uint32_t> out;
    for (int32_t y = y0; y < y0 + h; ++y)
        for (int32_t x = x0; x < x0 + w; ++x) out.push_back(shot.pixel(x, y));
    return out;
}

// The window as a PPM file beside the program's output, for a failure's
// message.
inline std::string keep(const TestSupport::XScreenshot& shot, int32_t width, int32_t height, const std::filesystem::path& path)
{
    std::ofstream out(path);
    out << "P3 " << width << " " << height << " 255\n";
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t p = shot.pixel(x, y);
            out << ((p >> 16) & 255) << " " << ((p >> 8) & 255) << " " << (p & 255) << "\n";
        }
    return "the window: " + path.string();
}

} // namespace DeckScreen
