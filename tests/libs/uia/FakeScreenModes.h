#pragma once
// A screen-mode layer of the test's own: CRTCs with the sizes their outputs
// offer, every apply recorded and taken (or refused on request).

#include <map>
#include <vector>

#include "libs/uia/ScreenModes.h"

namespace TestSupport {

class FakeScreenModes final : public Hcy::UIA::ScreenModeLayer {
public:
    struct Crtc {
        Hcy::UIA::CrtcState state;
        // Mode id -> size, what its outputs offer.
        std::map<uint64_t, Hcy::UIA::Size> modes;
    };

    bool crtcAt(Hcy::UIA::Point point, Hcy::UIA::CrtcState& out) const override
    {
        for (const Crtc& c : crtcs)
            if (c.state.area.contains(point)) {
                out = c.state;
                return true;
            }
        if (crtcs.empty()) return false;
        out = crtcs.front().state;
        return true;
    }

    uint64_t findMode(const Hcy::UIA::CrtcState& crtc, Hcy::UIA::Size size) const override
    {
        for (const Crtc& c : crtcs)
            if (c.state.crtc == crtc.crtc)
                for (const auto& [id, s] : c.modes)
                    if (s == size) return id;
        return 0;
    }

    bool apply(const Hcy::UIA::CrtcState& target) override
    {
        applied.push_back(target);
        if (refuse) return false;
        for (Crtc& c : crtcs)
            if (c.state.crtc == target.crtc) {
                c.state = target;
                return true;
            }
        return false;
    }

    const Hcy::UIA::CrtcState& state(size_t i) const { return crtcs[i].state; }

    std::vector<Crtc> crtcs;
    std::vector<Hcy::UIA::CrtcState> applied;
    bool refuse = false;
};

// Two monitors side by side: 1920 x 1080 (modes 10: 1920 x 1080, 11:
// 1024 x 768, 12: 1280 x 1024) and at 1920, 0 a 1280 x 1024 one turned by a
// quarter (modes 20: 1280 x 1024, 21: 1024 x 768), shown 1024 wide.
inline FakeScreenModes twoMonitors()
{
    FakeScreenModes fake;
    fake.crtcs.push_back({{1, 10, {0, 0, 1920, 1080}, 1, {100}},
                          {{10, {1920, 1080}}, {11, {1024, 768}}, {12, {1280, 1024}}}});
    fake.crtcs.push_back({{2, 20, {1920, 0, 2944, 1280}, 2, {200, 201}}, {{20, {1280, 1024}}, {21, {1024, 768}}}});
    return fake;
}

} // namespace TestSupport
