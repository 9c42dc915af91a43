#pragma once
// The floating-point mode every audio block runs in, in one place: the
// device bridge, the engine, the mixer's render threads and the waveform
// analyser all set the same SSE control word, so results never depend on
// the thread that computed them.
//
// Round to nearest, every exception masked, flush-to-zero on: decaying tails
// would otherwise spend their last seconds in the slow denormal range.
// Denormals-are-zero stays off, so denormal inputs are still read as they
// are. Only the x86 SSE control word exists; elsewhere these do nothing.

#include <cstdint>
#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace Hcy::GP {

constexpr uint32_t kAudioFloatMode = 0x9F80;
// IEEE behaviour: round to nearest, every exception masked, denormals kept.
constexpr uint32_t kDefaultFloatMode = 0x1F80;

inline uint32_t currentFloatMode()
{
#if defined(__x86_64__) || defined(__i386__)
    return _mm_getcsr();
#else
    return 0;
#endif
}

inline void setFloatMode(uint32_t mode)
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_setcsr(mode);
#else
    (void)mode;
#endif
}

inline void setAudioFloatMode() { setFloatMode(kAudioFloatMode); }

// The audio mode for a scope; the caller's mode comes back at its end.
class AudioFloatModeScope {
public:
    AudioFloatModeScope() : m_saved(currentFloatMode()) { setAudioFloatMode(); }
    ~AudioFloatModeScope() { setFloatMode(m_saved); }
    AudioFloatModeScope(const AudioFloatModeScope&) = delete;
    AudioFloatModeScope& operator=(const AudioFloatModeScope&) = delete;

private:
    uint32_t m_saved;
};

} // namespace Hcy::GP
