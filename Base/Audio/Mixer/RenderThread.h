#pragma once
// One of the mixer's eight render threads ("RenderThread"): sleeps on the
// mixer's semaphore and, per wake-up, runs one share of the current
// parallel pass with its own scratch, at the audio thread's scheduling and
// floating-point mode.

#include <atomic>
#include <cstdint>

#include "Base/Audio/Mixer/AudioMixer.h"
#include "libs/gp/Thread.h"

class RenderThread : public Hcy::GP::Thread {
public:
    explicit RenderThread(AudioMixer& mixer) : m_mixer(mixer) {}

    // Starts the thread at normal priority; false when it could not start.
    bool startRendering();
    // The body leaves at its next wake-up.
    void requestStop() { m_running.store(false, std::memory_order_release); }

    void run() override;

    AudioMixer::RenderData& renderData() { return m_renderData; }

private:
    friend class AudioMixer;

    AudioMixer& m_mixer;
    std::atomic<bool> m_running{false};
    AudioMixer::RenderData m_renderData;
    // What the thread took over last, so that an unchanged snapshot costs
    // no system call.
    uint64_t m_appliedSchedule = 0;
};
