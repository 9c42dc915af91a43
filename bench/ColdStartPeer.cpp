// The least a program can do to show a window: the cold start benchmark's
// peer. Opens the display, makes one top-level window of the size given
// (nothing erased, as the program's windows), maps it, and on its first
// Expose puts one frame of that size (one mid-grey image) with XPutImage;
// then waits until it is ended by a signal.
//
//     ColdStartPeer <width> <height>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 3) return 2;
    const int width = std::atoi(argv[1]), height = std::atoi(argv[2]);
    Display* display = XOpenDisplay(nullptr);
    if (!display || width <= 0 || height <= 0) return 1;
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.background_pixmap = None;
    attributes.event_mask = ExposureMask;
    const Window window = XCreateWindow(display, RootWindow(display, screen), 0, 0, unsigned(width), unsigned(height),
                                        0, CopyFromParent, InputOutput, CopyFromParent, CWBackPixmap | CWEventMask,
                                        &attributes);
    XMapWindow(display, window);
    std::vector<uint32_t> pixels(size_t(width) * size_t(height), 0x00808080u);
    XImage* image = XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0,
                                 reinterpret_cast<char*>(pixels.data()), unsigned(width), unsigned(height), 32, 0);
    for (XEvent event;;) {
        XNextEvent(display, &event);
        if (event.type == Expose) break;
    }
    XPutImage(display, window, DefaultGC(display, screen), image, 0, 0, 0, 0, unsigned(width), unsigned(height));
    XSync(display, False);
    image->data = nullptr; // the vector owns the pixels
    XDestroyImage(image);
    pause();
    return 0;
}
