#pragma once
// What the X server shows in a window, read back over a connection of the
// test's own (as another program would see the screen): the server's pixel
// values, with the visual's masks to say what a colour becomes.
//
//     XSync(Hcy::UIA::displayX11(), False); // the program's drawing is done
//     TestSupport::XScreenshot shot(server.display(), window, 0, 0, 64, 32);
//     EXPECT_EQ(shot.pixel(3, 4), shot.pixelOf(0xFF336699));

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace TestSupport {

class XScreenshot {
public:
    XScreenshot(const std::string& display, unsigned long window, int x, int y, int width, int height)
        : m_width(width), m_height(height)
    {
        Display* connection = XOpenDisplay(display.c_str());
        if (!connection) return;
        const Visual* visual = DefaultVisual(connection, DefaultScreen(connection));
        m_masks[0] = visual->red_mask;
        m_masks[1] = visual->green_mask;
        m_masks[2] = visual->blue_mask;
        if (XImage* image = XGetImage(connection, window, x, y, unsigned(width), unsigned(height), AllPlanes, ZPixmap)) {
            m_pixels.reserve(size_t(width) * size_t(height));
            for (int j = 0; j < height; ++j)
                for (int i = 0; i < width; ++i) m_pixels.push_back(uint32_t(XGetPixel(image, i, j)));
            XDestroyImage(image);
        }
        XCloseDisplay(connection);
    }

    bool valid() const { return !m_pixels.empty(); }
    int width() const { return m_width; }
    int height() const { return m_height; }
    uint32_t pixel(int x, int y) const { return m_pixels[size_t(y) * size_t(m_width) + size_t(x)]; }

    // The server's pixel for 0xAARRGGBB: each channel cut to the bits its
    // mask has (alpha has none).
    uint32_t pixelOf(uint32_t argb) const
    {
        uint32_t result = 0;
        for (int c = 0; c < 3; ++c) {
            const uint32_t value = (argb >> (16 - 8 * c)) & 0xFF;
            const int bits = std::popcount(m_masks[c]);
            const int shift = m_masks[c] ? std::countr_zero(m_masks[c]) : 0;
            result |= (bits <= 8 ? value >> (8 - bits) : value << (bits - 8)) << shift;
        }
        return result;
    }

    // A picture's pixel that any pixel of the window matches (a place whose
    // content the picture leaves open: a fully transparent pixel).
    static constexpr uint32_t kAnyPixel = 0x00000000;
    static bool matchesAny(uint32_t argb) { return (argb >> 24) == 0; }

    // Whether two shots of the same place differ in any pixel (false when
    // either could not be taken).
    bool differsFrom(const XScreenshot& other) const
    {
        return valid() && other.valid() && (m_width != other.m_width || m_height != other.m_height ||
                                            m_pixels != other.m_pixels);
    }

    // Positions where the window differs from the picture's pixels (row
    // major, `stride` pixels a row), at most `limit` of them.
    std::vector<std::pair<int, int>> differences(const uint32_t* expected, int stride, size_t limit = 10) const
    {
        std::vector<std::pair<int, int>> out;
        for (int j = 0; j < m_height && out.size() < limit; ++j)
            for (int i = 0; i < m_width && out.size() < limit; ++i) {
                const uint32_t argb = expected[size_t(j) * size_t(stride) + size_t(i)];
                if (!matchesAny(argb) && pixel(i, j) != pixelOf(argb)) out.emplace_back(i, j);
            }
        return out;
    }

private:
    int m_width;
    int m_height;
    unsigned long m_masks[3] = {};
    std::vector<uint32_t> m_pixels;
};

} // namespace TestSupport
