#pragma once
// The presentation surface of an X window: what its device context draws
// onto (PresentationTarget.h). Pictures are copied (or converted, for a
// visual other than 32-bit 0xRRGGBB) into an image of the window's client
// size in shared memory and put with XShmPutImage; the server reads the
// image after the call returns, so a later write to a part still being
// read waits for it first. Without shared memory each block goes with
// XPutImage, straight from the picture when no conversion is needed.
//
// GUI thread only.

#include <cstdint>
#include <memory>
#include <vector>

#include "libs/uia/Geometry.h"
#include "libs/uia/PresentationTarget.h"

struct _XDisplay;

namespace Hcy::UIA::DETAIL {

// The server's pixel of a colour 0xAARRGGBB on the display's default visual.
uint32_t visualPixelX11(_XDisplay* display, uint32_t argb);

class WindowSurfaceX11 final : public PresentationTarget {
public:
    // The display and window stay the caller's; useSharedMemory asks for
    // the shared-memory path (it falls back when the server refuses).
    WindowSurfaceX11(_XDisplay* display, uint64_t window, bool useSharedMemory);
    ~WindowSurfaceX11() override;
    WindowSurfaceX11(const WindowSurfaceX11&) = delete;
    WindowSurfaceX11& operator=(const WindowSurfaceX11&) = delete;

    int32_t putPicture(int32_t x, int32_t y, int32_t w, int32_t h, const Picture& picture, int32_t sourceX,
                       int32_t sourceY) override;

    // Blocks outside the client area are cut off.
    void setClientSize(int32_t width, int32_t height);
    bool usesSharedMemory() const { return m_shared; }
    // Waits until the server has read everything put from shared memory.
    void finish();
    // The surface's display is going away: nothing may be sent any more.
    void abandon();

    // The server's pixel of a colour 0xAARRGGBB on this visual.
    uint32_t pixelOf(uint32_t argb) const;

    struct Format;

private:
    bool ensureImage();
    void releaseImage();
    void convertRows(const Picture& picture, int32_t sourceX, int32_t sourceY, int32_t w, int32_t h, uint8_t* target,
                     int32_t targetStride) const;

    _XDisplay* m_display;
    uint64_t m_window;
    void* m_gc = nullptr;
    std::unique_ptr<Format> m_format;
    bool m_shared;
    Size m_client;
    // The shared image (XImage) and its segment.
    void* m_image = nullptr;
    void* m_segment = nullptr;
    Size m_imageSize;
    // Blocks the server may still be reading from the shared image.
    std::vector<Rect> m_inFlight;
    std::vector<uint8_t> m_scratch;
};

} // namespace Hcy::UIA::DETAIL
