#pragma once
// Marks the calling thread as the audio thread for the life of the scope:
// everything the engine does there must know that it may not block. A
// thread that was marked before is left marked.

#include "libs/gp/Thread.h"

namespace Hcy::QSA {

class AudioThreadScope {
public:
    AudioThreadScope() : m_wasMarked(Hcy::GP::isAudioThread()) { Hcy::GP::markAudioThread(); }
    ~AudioThreadScope()
    {
        if (!m_wasMarked) Hcy::GP::unmarkAudioThread();
    }
    AudioThreadScope(const AudioThreadScope&) = delete;
    AudioThreadScope& operator=(const AudioThreadScope&) = delete;

private:
    bool m_wasMarked;
};

} // namespace Hcy::QSA
