// Num Lock through XKB: the modifier bit that carries Num Lock is the one the
// keyboard map gives the Num_Lock key (Mod2 on every usual map).

#include "libs/uia/NumLock.h"

#include "libs/uia/DisplayX11.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace Hcy::UIA {

namespace {

unsigned int numLockMask(Display* display)
{
    const unsigned int mask = XkbKeysymToModifiers(display, XK_Num_Lock);
    return mask ? mask : Mod2Mask;
}

} // namespace

bool readNumLockState(bool& on)
{
    Display* display = displayX11();
    if (!display || isDisplayLostX11()) return false;
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return false;
    on = (state.locked_mods & numLockMask(display)) != 0;
    return true;
}

bool setNumLockState(bool on)
{
    Display* display = displayX11();
    if (!display || isDisplayLostX11()) return false;
    const unsigned int mask = numLockMask(display);
    if (!XkbLockModifiers(display, XkbUseCoreKbd, mask, on ? mask : 0)) return false;
    XSync(display, False);
    return true;
}

} // namespace Hcy::UIA
