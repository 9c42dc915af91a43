#pragma once
// Switching the resolution of the monitor that shows a window, and bringing
// back the one it had: full screen in a fixed display mode.
//
// The layer says what each CRTC (a scan-out of the screen: one mode, at one
// place, on one or more outputs) shows and sets it; the X one speaks RandR
// 1.2 (CRTC configuration, the screen grown or shrunk around it) and, on a
// server that offers only RandR 1.0/1.1, the screen-size configuration.
// Tests put a layer of their own in its place.
//
// GUI thread only.

#include <cstdint>
#include <optional>
#include <vector>

#include "libs/uia/Geometry.h"

namespace Hcy::UIA {

// What one CRTC shows. The ids are the layer's own (RandR CRTC and mode ids
// for the X layer; CRTC 0 and a size index + 1 on a screen-size-only
// server).
struct CrtcState {
    uint64_t crtc = 0;
    uint64_t mode = 0;
    // Where it shows on the screen: its place and its mode's size.
    Rect area;
    uint16_t rotation = 1;
    std::vector<uint64_t> outputs;
    bool operator==(const CrtcState&) const = default;
};

class ScreenModeLayer {
public:
    virtual ~ScreenModeLayer() = default;
    // The active CRTC whose area holds the point, else the first active
    // one; false when none is active.
    virtual bool crtcAt(Point point, CrtcState& out) const = 0;
    // A mode of that size that every output of the CRTC offers; 0 when
    // there is none.
    virtual uint64_t findMode(const CrtcState& crtc, Size size) const = 0;
    // Makes the CRTC show `target` (its mode at its area's top-left, its
    // rotation, its outputs), the screen resized to hold every CRTC; false
    // when the server refused (nothing is left half done that it took).
    virtual bool apply(const CrtcState& target) = 0;
};

// The layer in use: the one set for tests, else the X one while a display
// connection exists; null otherwise.
ScreenModeLayer* screenModeLayer();
// Null brings back the X layer. The layer outlives its registration.
void setScreenModeLayer(ScreenModeLayer* layer);

// One switch and what it replaced.
class ScreenModeSwitch {
public:
    ScreenModeSwitch() = default;
    ScreenModeSwitch(const ScreenModeSwitch&) = delete;
    ScreenModeSwitch& operator=(const ScreenModeSwitch&) = delete;
    // A switch still in place is taken back.
    ~ScreenModeSwitch() { restore(); }

    // Switches the CRTC that shows `where` to a mode of `size` and sets
    // `shown` to the area it shows then. The first switch remembers what
    // the CRTC showed; another one while switched (the same CRTC) keeps
    // that first state, so that restore brings back the user's own mode. A
    // switch to another CRTC first brings the remembered one back. False,
    // with nothing changed, without a layer, without an active CRTC, when
    // the outputs lack the size or when the server refuses.
    bool switchTo(Point where, Size size, Rect& shown);
    // Brings back the remembered state through the layer the switch used.
    // True when nothing was switched or it is back; on a refusal the state
    // stays remembered (a later restore tries again) and false.
    bool restore();
    bool switched() const { return m_saved.has_value(); }
    // What restore brings back (tests).
    const std::optional<CrtcState>& remembered() const { return m_saved; }

private:
    ScreenModeLayer* m_layer = nullptr;
    std::optional<CrtcState> m_saved;
};

} // namespace Hcy::UIA
