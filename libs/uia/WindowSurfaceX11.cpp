/*
 * Draws blocks of 32-bit picture pixels into an X window, through an image in shared memory where
 * the server can attach one and through ordinary put requests otherwise. The constructor reads the
 * default visual's pixel layout, and putPicture cuts each block to fit, converts it to that layout
 * and sends it. Places the server may still be reading are kept in m_inFlight, and finish() waits
 * for them before their pixels are overwritten. When the shared image cannot be set up, m_shared
 * is cleared and later calls stay on the connection.
 */
#include "libs/uia/WindowSurfaceX11.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <string>

#include "libs/gp/LibraryLog.h"
#include "libs/uia/DisplayX11.h"
#include "libs/uia/Picture.h"

namespace Hcy::UIA::DETAIL {

// Filled once by the constructor and only read afterwards. The arrays are indexed red 0, green 1,
// blue 2.
struct WindowSurfaceX11::Format {
    Visual* visual = nullptr;
    int depth = 0;
    // Storage size of a pixel, which can exceed the depth: depth 24 is commonly kept in 32 bits.
    // It stays 0 if the server lists no format for the depth, and then putPicture draws nothing.
    int bitsPerPixel = 0;
    bool trueColor = false;
    // Each channel: where its bits go and how many there are.
    int shift[3] = {};
    int bits[3] = {};
    // 32-bit pixels with red, green and blue where a picture keeps them.
    bool sameLayout = false;
};

namespace {

constexpr int kHostOrder = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;

GC gcOf(void* gc) { return static_cast<GC>(gc); }
XImage* imageOf(void* image) { return static_cast<XImage*>(image); }
XShmSegmentInfo* segmentOf(void* segment) { return static_cast<XShmSegmentInfo*>(segment); }

// Expects the mask's bits to be adjacent: 0xF800 gives shift 11 and 5 bits. A zero mask is handled
// apart because countr_zero would return the full width of the type.
void describeChannel(unsigned long mask, int& shift, int& bits)
{
    shift = mask ? std::countr_zero(mask) : 0;
    bits = std::popcount(mask);
}

// Fits an 8-bit channel to the visual's width by dropping low bits or appending zero bits. For 5
// bits at shift 11, 0xFF becomes 31 and then 0xF800; for 10 bits it becomes 1020.
uint32_t channelValue(uint32_t value8, int shift, int bits)
{
    if (bits <= 0) return 0;
    const uint32_t scaled = bits <= 8 ? value8 >> (8 - bits) : value8 << (bits - 8);
    return scaled << shift;
}

// Writes byte by byte, so the address needs no alignment. The 24-bit value 0x112233 is stored as
// 33 22 11 with LSBFirst and as 11 22 33 with MSBFirst.
void storePixel(uint8_t* at, uint32_t value, int bitsPerPixel, int byteOrder)
{
    const int bytes = bitsPerPixel / 8;
    for (int i = 0; i < bytes; ++i) {
        const int index = byteOrder == LSBFirst ? i : bytes - 1 - i;
        at[index] = uint8_t(value >> (8 * i));
    }
}

// True as soon as the rectangles overlap; they need not be equal.
bool sameRects(const Rect& a, const Rect& b) { return a.intersects(b); }

} // namespace

// Does the work of pixelOf without a surface, reading the masks on each call. The top byte of argb
// is ignored. On a 5-6-5 visual 0xFF8000 gives 0xF800 for red plus 0x400 for green, 0xFC00.
uint32_t visualPixelX11(_XDisplay* display, uint32_t argb)
{
    const Visual* visual = DefaultVisual(display, DefaultScreen(display));
    int shift = 0, bits = 0;
    uint32_t pixel = 0;
    describeChannel(visual->red_mask, shift, bits);
    pixel |= channelValue((argb >> 16) & 0xFF, shift, bits);
    describeChannel(visual->green_mask, shift, bits);
    pixel |= channelValue((argb >> 8) & 0xFF, shift, bits);
    describeChannel(visual->blue_mask, shift, bits);
    pixel |= channelValue(argb & 0xFF, shift, bits);
    return pixel;
}

WindowSurfaceX11::WindowSurfaceX11(_XDisplay* display, uint64_t window, bool useSharedMemory)
    : m_display(display), m_window(window), m_format(std::make_unique<Format>()), m_shared(useSharedMemory)
{
    const int screen = DefaultScreen(display);
    Format& f = *m_format;
    f.visual = DefaultVisual(display, screen);
    f.depth = DefaultDepth(display, screen);
    int count = 0;
    if (XPixmapFormatValues* formats = XListPixmapFormats(display, &count)) {
        for (int i = 0; i < count; ++i)
            if (formats[i].depth == f.depth) f.bitsPerPixel = formats[i].bits_per_pixel;
        XFree(formats);
    }
    f.trueColor = f.visual->c_class == TrueColor || f.visual->c_class == DirectColor;
    describeChannel(f.visual->red_mask, f.shift[0], f.bits[0]);
    describeChannel(f.visual->green_mask, f.shift[1], f.bits[1]);
    describeChannel(f.visual->blue_mask, f.shift[2], f.bits[2]);
    // Only when all of this holds can picture pixels go out unconverted, by memcpy or straight
    // from the picture's memory.
    f.sameLayout = f.trueColor && f.bitsPerPixel == 32 && f.visual->red_mask == 0xFF0000 &&
                   f.visual->green_mask == 0xFF00 && f.visual->blue_mask == 0xFF;
    if (!f.trueColor)
        Hcy::GP::writeLibraryLog(Hcy::GP::kLogError,
                                 Hcy::GP::W("The X display's visual has no true colours: windows show nothing"));
    // This only tells that the extension exists. Whether the server can really attach our memory
    // shows in ensureImage.
    if (m_shared && !XShmQueryExtension(display)) m_shared = false;
    m_gc = XCreateGC(display, window, 0, nullptr);
}

WindowSurfaceX11::~WindowSurfaceX11()
{
    // The image goes first because releasing it may still have to wait for puts that use the
    // graphics context.
    releaseImage();
    if (m_display && m_gc) XFreeGC(m_display, gcOf(m_gc));
}

void WindowSurfaceX11::abandon()
{
    // Only what lives in this process is freed.
    m_display = nullptr;
    // With m_display already null, releaseImage skips each call to the server and only unmaps and
    // frees.
    m_inFlight.clear();
    releaseImage();
    m_gc = nullptr;
}

// Only notes the size; the shared image follows at the next putPicture that needs a larger one.
void WindowSurfaceX11::setClientSize(int32_t width, int32_t height) { m_client = Size{width, height}; }

uint32_t WindowSurfaceX11::pixelOf(uint32_t argb) const
{
    const Format& f = *m_format;
    return channelValue((argb >> 16) & 0xFF, f.shift[0], f.bits[0]) |
           channelValue((argb >> 8) & 0xFF, f.shift[1], f.bits[1]) | channelValue(argb & 0xFF, f.shift[2], f.bits[2]);
}

// Makes sure a shared image covers the client area. A larger one is kept when the window shrinks:
// 800 by 600 still serves 700 by 500, but a client of 700 by 601 gets a new image of just that
// size. An empty client area returns false without giving up shared memory.
bool WindowSurfaceX11::ensureImage()
{
    if (m_image && m_imageSize.width >= m_client.width && m_imageSize.height >= m_client.height) return true;
    releaseImage();
    if (!m_display || m_client.width <= 0 || m_client.height <= 0) return false;
    const Format& f = *m_format;
    // On the heap because the image refers to this record for as long as it is used for puts.
    auto* segment = new XShmSegmentInfo{};
    XImage* image = XShmCreateImage(m_display, f.visual, unsigned(f.depth), ZPixmap, nullptr, segment,
                                    unsigned(m_client.width), unsigned(m_client.height));
    if (!image) {
        delete segment;
        m_shared = false;
        return false;
    }
    const size_t bytes = size_t(image->bytes_per_line) * size_t(image->height);
    segment->shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (segment->shmid < 0) {
        // Saved at once, since building the message may change errno.
        const int error = errno;
        Hcy::GP::writeLibraryLog(Hcy::GP::kLogWarning,
                                 Hcy::GP::W(std::string("No shared memory for painting (") + std::strerror(error) +
                                            "): windows are painted through the connection"));
        XDestroyImage(image);
        delete segment;
        m_shared = false;
        return false;
    }
    segment->shmaddr = image->data = static_cast<char*>(shmat(segment->shmid, nullptr, 0));
    segment->readOnly = False;
    // shmat reports failure as -1, not as null.
    bool attached = segment->shmaddr != reinterpret_cast<char*>(-1);
    if (attached) {
        // A refusal comes back as an X error, not as a return value, so the trap has to sync
        // before the answer is known.
        XErrorTrapX11 trap;
        XShmAttach(m_display, segment);
        // A server on another machine cannot see the segment and refuses.
        attached = trap.sync() == 0;
        if (!attached) segment->shmaddr = nullptr;
    }
    // Once the server holds the segment it lives exactly as long as the
    // last attachment: a crash of either side leaves nothing behind.
    shmctl(segment->shmid, IPC_RMID, nullptr);
    if (!attached) {
        if (image->data != reinterpret_cast<char*>(-1)) shmdt(image->data);
        image->data = nullptr;
        XDestroyImage(image);
        delete segment;
        Hcy::GP::writeLibraryLog(Hcy::GP::kLogInfo,
                                 Hcy::GP::W("The X server cannot share memory with us: windows are painted "
                                            "through the connection"));
        m_shared = false;
        return false;
    }
    // Set only after each step has succeeded, so a non-null m_image means a mapped segment that
    // the server has attached.
    m_image = image;
    m_segment = segment;
    m_imageSize = Size{m_client.width, m_client.height};
    return true;
}

void WindowSurfaceX11::releaseImage()
{
    if (!m_image) return;
    XImage* image = imageOf(m_image);
    XShmSegmentInfo* segment = segmentOf(m_segment);
    // The server must be done with the pixels and have processed the detach before the mapping
    // goes. On a lost connection there is nobody to wait for.
    if (m_display && !isDisplayLostX11()) {
        finish();
        XShmDetach(m_display, segment);
        XSync(m_display, False);
    }
    shmdt(segment->shmaddr);
    image->data = nullptr;
    XDestroyImage(image);
    delete segment;
    m_image = nullptr;
    m_segment = nullptr;
    m_imageSize = Size{};
    m_inFlight.clear();
}

void WindowSurfaceX11::finish()
{
    if (m_inFlight.empty()) return;
    // The puts ask for no completion event. Once XSync returns, the server has processed each
    // request sent before it and so has read the pixels.
    if (m_display && !isDisplayLostX11()) XSync(m_display, False);
    m_inFlight.clear();
}

// Writes h rows of w pixels from target on, with targetStride in bytes. Nothing is checked against
// the picture's bounds, so the caller must have cut the block first.
void WindowSurfaceX11::convertRows(const Picture& picture, int32_t sourceX, int32_t sourceY, int32_t w, int32_t h,
                                   uint8_t* target, int32_t targetStride) const
{
    const Format& f = *m_format;
    const int bytes = f.bitsPerPixel / 8;
    const int order = m_image && target == reinterpret_cast<uint8_t*>(imageOf(m_image)->data)
                          ? imageOf(m_image)->byte_order
                          : kHostOrder;
    for (int32_t j = 0; j < h; ++j) {
        const uint32_t* from = picture.row(sourceY + j) + sourceX;
        uint8_t* to = target + size_t(j) * size_t(targetStride);
        if (f.sameLayout && order == kHostOrder) {
            std::memcpy(to, from, size_t(w) * 4);
            continue;
        }
        if (f.bitsPerPixel == 16 && order == kHostOrder) {
            auto* to16 = reinterpret_cast<uint16_t*>(to);
            for (int32_t i = 0; i < w; ++i) to16[i] = uint16_t(pixelOf(from[i]));
            continue;
        }
        for (int32_t i = 0; i < w; ++i) storePixel(to + size_t(i) * size_t(bytes), pixelOf(from[i]), f.bitsPerPixel, order);
    }
}

// Returns the number of rows drawn after cutting, or 0 when nothing was drawn.
int32_t WindowSurfaceX11::putPicture(int32_t x, int32_t y, int32_t w, int32_t h, const Picture& picture,
                                     int32_t sourceX, int32_t sourceY)
{
    if (!m_display || isDisplayLostX11() || !picture.hasPixels() || !m_format->trueColor) return 0;
    const Format& f = *m_format;
    // Pixels are addressed in whole bytes, so formats that pack several into one byte are turned
    // down.
    if (f.bitsPerPixel % 8 != 0 || f.bitsPerPixel == 0) return 0;
    // Cut the block to the picture, then the place to the client area.
    Rect place, block;
    if (!cutBlockCopy(x, y, w, h, sourceX, sourceY, Size{picture.width(), picture.height()},
                      Size{m_client.width, m_client.height}, place, block))
        return 0;
    const int32_t width = place.width(), height = place.height();

    // If the image cannot be made, control falls through and this same block is sent over the
    // connection instead.
    if (m_shared && ensureImage()) {
        // The server reads shared memory some time after the put was queued, so writing over a
        // waiting place would change what that put shows. One overlap is enough to wait for all of
        // them, and the loop must end there because finish() empties the list it walks.
        for (const Rect& busy : m_inFlight) {
            if (sameRects(busy, place)) {
                finish();
                break;
            }
        }
        XImage* image = imageOf(m_image);
        // The shared image mirrors the client area, so a block lies at its own window position.
        // With 32-bit pixels and 3200 bytes per line, left 10 and top 2 start at byte 2 * 3200 +
        // 40 = 6440.
        uint8_t* target = reinterpret_cast<uint8_t*>(image->data) + size_t(place.top) * size_t(image->bytes_per_line) +
                          size_t(place.left) * size_t(f.bitsPerPixel / 8);
        convertRows(picture, block.left, block.top, width, height, target, image->bytes_per_line);
        XShmPutImage(m_display, m_window, gcOf(m_gc), image, place.left, place.top, place.left, place.top,
                     unsigned(width), unsigned(height), False);
        m_inFlight.push_back(place);
        return height;
    }

    XImage* image = nullptr;
    if (f.sameLayout) {
        // Straight from the picture: Xlib copies the block into its request.
        image = XCreateImage(m_display, f.visual, unsigned(f.depth), ZPixmap, 0,
                             reinterpret_cast<char*>(const_cast<uint32_t*>(picture.pixels())),
                             unsigned(picture.width()), unsigned(picture.height()), 32, picture.width() * 4);
        if (!image) return 0;
        // XCreateImage assumes the server's byte order, but these pixels are in ours; with the
        // field set, Xlib swaps them where the two differ.
        image->byte_order = kHostOrder;
        XPutImage(m_display, m_window, gcOf(m_gc), image, block.left, block.top, place.left, place.top,
                  unsigned(width), unsigned(height));
    } else {
        // Rows are padded to 32 bits, matching the pad passed to XCreateImage: 5 pixels of 24 bits
        // take 15 bytes and get a stride of 16.
        const int32_t stride = ((width * f.bitsPerPixel + 31) / 32) * 4;
        m_scratch.resize(size_t(stride) * size_t(height));
        convertRows(picture, block.left, block.top, width, height, m_scratch.data(), stride);
        image = XCreateImage(m_display, f.visual, unsigned(f.depth), ZPixmap, 0,
                             reinterpret_cast<char*>(m_scratch.data()), unsigned(width), unsigned(height), 32, stride);
        if (!image) return 0;
        image->byte_order = kHostOrder;
        XPutImage(m_display, m_window, gcOf(m_gc), image, 0, 0, place.left, place.top, unsigned(width),
                  unsigned(height));
    }
    // The pixels belong to the picture or to m_scratch, and XDestroyImage would free them along
    // with the image.
    image->data = nullptr;
    XDestroyImage(image);
    return height;
}

} // namespace Hcy::UIA::DETAIL
