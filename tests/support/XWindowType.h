#pragma once
// Whether a top-level window tells window managers it is something other
// than a normal window (_NET_WM_WINDOW_TYPE set to another type than
// NORMAL): a splash or utility window kept above, as opposed to a main
// window or a window saying nothing.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace TestSupport {

inline bool hasOtherThanNormalWindowType(Display* x, Window window)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool other = false;
    if (XGetWindowProperty(x, window, XInternAtom(x, "_NET_WM_WINDOW_TYPE", False), 0, 1, False, XA_ATOM, &type,
                           &format, &count, &after, &data) == Success &&
        data && count == 1 && format == 32)
        other = *reinterpret_cast<Atom*>(data) != XInternAtom(x, "_NET_WM_WINDOW_TYPE_NORMAL", False);
    if (data) XFree(data);
    return other;
}

} // namespace TestSupport
