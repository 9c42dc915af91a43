/*
 * Reads and changes the monitor setup through RandR, as a layer that ScreenModeSwitch drives. Each
 * operation asks crtcApi which of two paths to take: CRTC requests, or the whole-screen size list
 * of older servers. The layer keeps no state between calls; server data is fetched anew and freed
 * on return, and CrtcState carries the ids from crtcAt through findMode to apply. The methods use
 * the display unchecked, so the layer is to be obtained from screenModeLayerX11 while the
 * connection lives.
 */
#include "libs/uia/ScreenModes.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <memory>

#include "libs/uia/DisplayX11.h"

namespace Hcy::UIA {

namespace {

struct ResourcesFree {
    void operator()(XRRScreenResources* r) const { XRRFreeScreenResources(r); }
};
struct CrtcFree {
    void operator()(XRRCrtcInfo* c) const { XRRFreeCrtcInfo(c); }
};
struct OutputFree {
    void operator()(XRROutputInfo* o) const { XRRFreeOutputInfo(o); }
};
struct ConfigFree {
    void operator()(XRRScreenConfiguration* c) const { XRRFreeScreenConfigInfo(c); }
};
using Resources = std::unique_ptr<XRRScreenResources, ResourcesFree>;
using CrtcInfo = std::unique_ptr<XRRCrtcInfo, CrtcFree>;
using OutputInfo = std::unique_ptr<XRROutputInfo, OutputFree>;
using Config = std::unique_ptr<XRRScreenConfiguration, ConfigFree>;

class ScreenModesX11 final : public ScreenModeLayer {
public:
    bool crtcAt(Point point, CrtcState& out) const override
    {
        Display* display = displayX11();
        if (!crtcApi(display)) return screenAt(display, out);
        Resources resources(XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display)));
        if (!resources) return false;
        bool found = false;
        for (int i = 0; i < resources->ncrtc; ++i) {
            CrtcInfo info(XRRGetCrtcInfo(display, resources.get(), resources->crtcs[i]));
            if (!info || info->mode == None || info->noutput < 1 || info->width < 1 || info->height < 1) continue;
            const Rect area{info->x, info->y, info->x + int32_t(info->width), info->y + int32_t(info->height)};
            // The first active CRTC is stored as the fallback; after that only one that holds the
            // point may overwrite it. With monitors at x 0 to 1920 and 1920 to 3840, point (2500,
            // 100) stores the first, then replaces it with the second and returns.
            if (found && !area.contains(point)) continue;
            out.crtc = resources->crtcs[i];
            out.mode = info->mode;
            out.area = area;
            out.rotation = info->rotation;
            out.outputs.assign(info->outputs, info->outputs + info->noutput);
            found = true;
            if (area.contains(point)) return true;
        }
        return found;
    }

    uint64_t findMode(const CrtcState& crtc, Size size) const override
    {
        Display* display = displayX11();
        if (!crtcApi(display)) return screenSizeIndex(display, size);
        Resources resources(XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display)));
        if (!resources) return 0;
        std::vector<std::vector<RRMode>> offered;
        for (uint64_t output : crtc.outputs) {
            OutputInfo info(XRRGetOutputInfo(display, resources.get(), RROutput(output)));
            if (!info) return 0;
            offered.emplace_back(info->modes, info->modes + info->nmode);
        }
        for (int i = 0; i < resources->nmode; ++i) {
            const XRRModeInfo& mode = resources->modes[i];
            // Compares the mode's own, unrotated size. Several modes may share it, say at
            // different refresh rates; the first in the server's list that all the outputs offer
            // wins.
            if (int32_t(mode.width) != size.width || int32_t(mode.height) != size.height) continue;
            const bool everywhere = std::all_of(offered.begin(), offered.end(), [&](const std::vector<RRMode>& modes) {
                return std::find(modes.begin(), modes.end(), mode.id) != modes.end();
            });
            if (everywhere) return mode.id;
        }
        return 0;
    }

    bool apply(const CrtcState& target) override
    {
        Display* display = displayX11();
        if (!crtcApi(display)) return applyScreenSize(display, target);
        const Window root = DefaultRootWindow(display);
        Resources resources(XRRGetScreenResourcesCurrent(display, root));
        if (!resources) return false;
        // The screen has to hold every CRTC at every step: grown before the
        // CRTC takes a larger mode, shrunk to fit once it has.
        Rect extent = target.area;
        for (int i = 0; i < resources->ncrtc; ++i) {
            // The CRTC's old area is left out, otherwise the screen could not shrink below it.
            if (resources->crtcs[i] == RRCrtc(target.crtc)) continue;
            CrtcInfo info(XRRGetCrtcInfo(display, resources.get(), resources->crtcs[i]));
            if (!info || info->mode == None) continue;
            extent.right = std::max(extent.right, info->x + int32_t(info->width));
            extent.bottom = std::max(extent.bottom, info->y + int32_t(info->height));
        }
        int minW = 0, minH = 0, maxW = 0, maxH = 0;
        if (!XRRGetScreenSizeRange(display, root, &minW, &minH, &maxW, &maxH)) return false;
        // Too large for the server: give up before anything has changed. Too small is no failure,
        // as finalW and finalH are raised to the minimum instead.
        if (extent.right > maxW || extent.bottom > maxH) return false;
        const int screen = DefaultScreen(display);
        const int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
        // A lone CRTC going from 1920 x 1080 to 1080 x 1920 takes the screen through 1920 x 1920,
        // which holds both the old and the new area, and then down to the final size.
        const int finalW = std::max(extent.right, minW), finalH = std::max(extent.bottom, minH);
        XErrorTrapX11 trap;
        if (finalW > width || finalH > height)
            setScreenSize(display, std::max(finalW, width), std::max(finalH, height));
        // XRRSetScreenSize has no reply, so a refusal can only show up as an X error, collected
        // here. The CRTC is still untouched at this point.
        if (trap.sync() != 0) return false;
        std::vector<RROutput> outputs(target.outputs.begin(), target.outputs.end());
        const Status status =
            XRRSetCrtcConfig(display, resources.get(), RRCrtc(target.crtc), resources->timestamp, target.area.left,
                             target.area.top, RRMode(target.mode), Rotation(target.rotation), outputs.data(),
                             int(outputs.size()));
        // Both checks are needed: the server can reject the request with an X error or answer it
        // with a status other than success.
        if (trap.sync() != 0 || status != RRSetConfigSuccess) {
            // The screen goes back to its size: the CRTC kept its mode.
            if (finalW > width || finalH > height) setScreenSize(display, width, height);
            trap.sync();
            return false;
        }
        if (finalW != std::max(finalW, width) || finalH != std::max(finalH, height))
            setScreenSize(display, finalW, finalH);
        // The mode is taken; a refused shrink leaves only a larger screen.
        trap.sync();
        return true;
    }

private:
    // CRTCs came with RandR 1.2.
    static bool crtcApi(Display* display)
    {
        int major = 0, minor = 0;
        return XRRQueryVersion(display, &major, &minor) && (major > 1 || (major == 1 && minor >= 2));
    }

    // The physical size follows the pixels at the screen's density.
    static void setScreenSize(Display* display, int width, int height)
    {
        const int screen = DefaultScreen(display);
        const int w = std::max(DisplayWidth(display, screen), 1), h = std::max(DisplayHeight(display, screen), 1);
        // A screen 1920 pixels and 508 mm wide that is set to 1280 pixels gets 508 * 1280 / 1920 =
        // 338 mm. The product is taken in 64 bits so that it can't overflow; the lower bounds of 1
        // prevent a division by zero and a physical size of 0.
        const int mmW = std::max(1, int(int64_t(DisplayWidthMM(display, screen)) * width / w));
        const int mmH = std::max(1, int(int64_t(DisplayHeightMM(display, screen)) * height / h));
        XRRSetScreenSize(display, DefaultRootWindow(display), width, height, mmW, mmH);
    }

    // A server without CRTCs: the whole screen is the one "CRTC", its sizes
    // the modes (index + 1).
    static bool screenAt(Display* display, CrtcState& out)
    {
        Config config(XRRGetScreenInfo(display, DefaultRootWindow(display)));
        if (!config) return false;
        Rotation rotation = RR_Rotate_0;
        const SizeID current = XRRConfigCurrentConfiguration(config.get(), &rotation);
        int count = 0;
        // The size list belongs to config and goes with it, so it must not be freed or used after
        // config is gone.
        XRRScreenSize* sizes = XRRConfigSizes(config.get(), &count);
        if (!sizes || current >= count) return false;
        out = {};
        // Size index 0 becomes mode 1, because 0 is what findMode returns for no mode.
        out.mode = uint64_t(current) + 1;
        out.area = {0, 0, sizes[current].width, sizes[current].height};
        out.rotation = rotation;
        return true;
    }

    static uint64_t screenSizeIndex(Display* display, Size size)
    {
        Config config(XRRGetScreenInfo(display, DefaultRootWindow(display)));
        if (!config) return 0;
        int count = 0;
        XRRScreenSize* sizes = XRRConfigSizes(config.get(), &count);
        for (int i = 0; sizes && i < count; ++i)
            if (sizes[i].width == size.width && sizes[i].height == size.height) return uint64_t(i) + 1;
        return 0;
    }

    static bool applyScreenSize(Display* display, const CrtcState& target)
    {
        const Window root = DefaultRootWindow(display);
        Config config(XRRGetScreenInfo(display, root));
        if (!config || target.mode == 0) return false;
        int count = 0;
        XRRConfigSizes(config.get(), &count);
        // With 5 sizes, modes 1 to 5 pass and mode 5 becomes SizeID 4. The list is read again
        // here, so a mode remembered from an earlier call is checked against the present count.
        if (target.mode > uint64_t(count)) return false;
        XErrorTrapX11 trap;
        const Status status = XRRSetScreenConfig(display, config.get(), root, SizeID(target.mode - 1),
                                                 Rotation(target.rotation), CurrentTime);
        return trap.sync() == 0 && status == RRSetConfigSuccess;
    }
};

} // namespace

// The layer has one fixed address for the whole process, which lets ScreenModeSwitch::restore
// compare pointers to see whether the layer it used is still available. A missing or lost
// connection, or a server without RandR, gives null.
ScreenModeLayer* screenModeLayerX11()
{
    static ScreenModesX11 layer;
    Display* display = displayX11();
    if (!display || isDisplayLostX11()) return nullptr;
    int eventBase = 0, errorBase = 0;
    if (!XRRQueryExtension(display, &eventBase, &errorBase)) return nullptr;
    return &layer;
}

} // namespace Hcy::UIA
