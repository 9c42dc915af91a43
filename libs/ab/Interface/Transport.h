#pragma once
// The bridge's musical clock as the interface sees it: told when the
// interface starts and after every change of the engine's sample rate, so
// that it can rescale its per-frame step.

namespace Hcy::AB {

class Transport {
public:
    virtual ~Transport() = default;
    // The engine rate changed (or the interface started). Not on the audio
    // thread.
    virtual void rateChanged() {}
};

} // namespace Hcy::AB
