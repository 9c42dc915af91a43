#pragma once
// Pictures drawn in the test's process from the program's resources (a
// browser's tree rows, a favourites slot) with the resources opened as the
// program opens them, found again pixel for pixel on a screenshot of the
// running program; the bands a list's rows draw down a column of the
// window; and, for looking at a failure, the window or a picture written
// to a file where the test's variable asks.

#include "Base/App/AppControlTypes.h"
#include "Base/GUI/Browser/BrowserStdTree.h"
#include "Base/GUI/Controls/BrowserControls.h"
#include "libs/gp/Resources.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/App.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/uia/Application.h"
#include "libs/uia/Picture.h"
#include "tests/support/XScreenshot.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace RowPictures {

inline uint32_t rgb(uint32_t argb) { return argb & 0xFFFFFFu; }

// The module the toolkit reads the program's resources through.
class Module : public Hcy::UIA::AppModule {
public:
    bool init() override { return true; }
    void exit(bool) override {}
};

// Runs draw(resources) with the program's resources open in the toolkit as
// the program opens them (its control types registered), and closes the
// toolkit again after: "" when it ran, else why not.
template <class Draw>
std::string withTheResources(Draw draw)
{
    std::string why;
    Hcy::GP::startRegionPool();
    Module module;
    module.setInstance(&Hcy::GP::programResources());
    if (Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion)) {
        AppControlTypes::registerAll();
        Hcy::TKL::ResourceManager resources;
        if (resources.init(Hcy::TKL::App::kPictureIndexId, Hcy::TKL::App::kFontIndexId)) {
            draw(resources);
            resources.release();
        } else {
            why = "the resources did not open";
        }
        Hcy::TKL::exitToolkit();
    } else {
        why = "the toolkit did not start";
    }
    module.setInstance(nullptr);
    Hcy::GP::endRegionPool();
    return why;
}

struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels; // 0xRRGGBB
    uint32_t pixel(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    bool empty() const { return pixels.empty(); }
};

// The rectangle of a picture drawn here, its pixels as 0xRRGGBB.
inline Picture cut(const Hcy::UIA::Picture& picture, int left, int top, int width, int height)
{
    Picture out;
    out.width = width;
    out.height = height;
    for (int y = top; y < top + height; ++y)
        for (int x = left; x < left + width; ++x) out.pixels.push_back(rgb(picture.pixel(x, y)));
    return out;
}

// The browser's tree drawn here at the given size from the resources, as
// the browser makes it (its controls made, the collection selected unless
// told otherwise), and painted on a black ground into `picture` on paint().
struct TreeDrawnHere {
    TreeDrawnHere(Hcy::TKL::ResourceManager& resources, int32_t width, int32_t height, bool collection = true)
        : width(width), height(height)
    {
        tree.setResourceManager(&resources);
        tree.setSize(Hcy::TKL::Size{width, height});
        tree.initControls();
        if (collection) tree.selectPath(u"$COLLECTION");
        control = tree.treeControl();
        tree.updateBackground();
        picture.resize(width, height, true);
    }
    void paint()
    {
        picture.fill(0xFF000000);
        tree.paintTo(picture, Hcy::GP::UpdateRegion(Hcy::GP::RegionRect{0, 0, width, height}));
    }
    int32_t width, height;
    BrowserStdTree tree;
    SorvaneTreeControl* control = nullptr;
    Hcy::UIA::Picture picture;
};

// The right end of the labels on the tree's rows from `top` to `bottom` of
// a picture of it: the last column inside the view that holds anything but
// the rows' own colours and the ground below the first row at the view's
// right edge; -1 when there is none.
inline int labelsRight(const Hcy::UIA::Picture& picture, const Hcy::UIA::Rect& view, int top, int bottom, int rowHeight)
{
    int right = -1;
    for (int y = top; y < bottom; ++y)
        for (int x = view.left; x < view.right; ++x) {
            const uint32_t p = rgb(picture.pixel(x, y));
            if (p != rgb(BrowserStdTree::kRowColour) && p != rgb(BrowserStdTree::kSelectionColour) &&
                p != rgb(picture.pixel(view.right - 1, top + rowHeight)))
                right = std::max(right, x);
        }
    return right;
}

// Whether the screenshot shows the picture with its top-left corner at (x, y).
inline bool sameAt(const Picture& picture, const TestSupport::XScreenshot& shot, int x, int y)
{
    for (int py = 0; py < picture.height; ++py)
        for (int px = 0; px < picture.width; ++px)
            if (rgb(shot.pixel(x + px, y + py)) != picture.pixel(px, py)) return false;
    return true;
}

// Where the picture shows on the screenshot pixel for pixel: its top-left
// corner, or {-1, -1}.
inline std::pair<int, int> placeOf(const Picture& picture, const TestSupport::XScreenshot& shot, int width, int height)
{
    for (int y = 0; y + picture.height <= height; ++y)
        for (int x = 0; x + picture.width <= width; ++x)
            if (sameAt(picture, shot, x, y)) return {x, y};
    return {-1, -1};
}

// The tops of the bands of the colours (0xRRGGBB) down the column x, from
// the row `top` to the one before `bottom`: a band starts where a pixel of
// one of them follows one of another colour or none.
inline std::vector<int> bandTops(const TestSupport::XScreenshot& shot, int x, int top, int bottom,
                                 const std::vector<uint32_t>& colours)
{
    std::vector<int> tops;
    uint32_t previous = 0;
    for (int y = std::max(top, 0); y < bottom; ++y) {
        const uint32_t p = rgb(shot.pixel(x, y));
        const bool row = std::find(colours.begin(), colours.end(), p) != colours.end();
        if (row && p != previous) tops.push_back(y);
        previous = row ? p : 0;
    }
    return tops;
}

// The tops of the bands of the colours down the column x, each row of the
// screen classed by the one of them that more than 40 of the 81 pixels
// around x show, so that a cell's icon or text at x does not hide its row;
// from the row `top` down.
inline std::vector<int> majorityBandTops(const TestSupport::XScreenshot& shot, int x, int height,
                                         const std::vector<uint32_t>& colours, int top = 0)
{
    std::vector<int> tops;
    uint32_t previous = 0;
    for (int y = std::max(top, 0); y < height; ++y) {
        uint32_t p = 0;
        for (uint32_t colour : colours) {
            int count = 0;
            for (int px = std::max(0, x - 40); px <= x + 40; ++px) count += rgb(shot.pixel(px, y)) == colour ? 1 : 0;
            if (count > 40) p = colour;
        }
        if (p != 0 && p != previous) tops.push_back(y);
        previous = p;
    }
    return tops;
}

// A column of the window through a list, and the tops of its rows' bands.
struct RowColumn {
    int x = -1;
    std::vector<int> tops;
};

// Of the columns from x = first in steps of `step` up to the width, the
// first whose bands of the colours (from the row `top` down) number
// `wanted`; else the one with the most (the first of those).
inline RowColumn rowColumn(const TestSupport::XScreenshot& shot, int first, int step, int top, int width, int height,
                           size_t wanted, const std::vector<uint32_t>& colours)
{
    RowColumn best;
    for (int x = first; x < width; x += step) {
        RowColumn column{x, bandTops(shot, x, top, height, colours)};
        if (column.tops.size() == wanted) return column;
        if (column.tops.size() > best.tops.size()) best = std::move(column);
    }
    return best;
}

// For looking at a failure: where the environment variable names a file
// prefix, the picture (pixelAt(x, y) gives 0x..RRGGBB) goes to that name
// with the suffix after it, as a binary PPM; nothing when it is unset.
template <class PixelAt>
void dumpWhereAsked(const char* variable, const std::string& suffix, int width, int height, PixelAt pixelAt)
{
    const char* target = std::getenv(variable);
    if (!target) return;
    std::ofstream out(std::string(target) + suffix, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t p = pixelAt(x, y);
            out.put(char((p >> 16) & 255)).put(char((p >> 8) & 255)).put(char(p & 255));
        }
}

inline void dumpWhereAsked(const char* variable, const std::string& suffix, const TestSupport::XScreenshot& shot,
                           int width, int height)
{
    if (!shot.valid()) return;
    dumpWhereAsked(variable, suffix, width, height, [&](int x, int y) { return shot.pixel(x, y); });
}

inline void dumpWhereAsked(const char* variable, const std::string& suffix, const Picture& picture)
{
    if (picture.empty()) return;
    dumpWhereAsked(variable, suffix, picture.width, picture.height, [&](int x, int y) { return picture.pixel(x, y); });
}

// The window as the server shows it now, read only when the variable is set.
inline void dumpWindowWhereAsked(const char* variable, const std::string& suffix, const std::string& display,
                                 ::Window window, int width, int height)
{
    if (!std::getenv(variable)) return;
    dumpWhereAsked(variable, suffix, TestSupport::XScreenshot(display, window, 0, 0, width, height), width, height);
}

} // namespace RowPictures
