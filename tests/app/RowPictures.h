#pragma once
// Pictures drawn in the test's process from the program's resources (a
// browser's tree rows, a favourites slot), found again pixel for pixel on a
// screenshot of the running program.

#include "libs/uia/Application.h"
#include "tests/support/XScreenshot.h"

#include <cstddef>
#include <cstdint>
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

struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels; // 0xRRGGBB
    uint32_t pixel(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    bool empty() const { return pixels.empty(); }
};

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

} // namespace RowPictures
