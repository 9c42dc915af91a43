#pragma once
// A GUI thread that drives the loop recorder at random while the test's own
// thread renders blocks: Record on and off (overdubs once a loop is held),
// Play/Pause, Undo/Redo, Del, the size, and the GUI list's pass (where the
// Record control's handler ends passes), a few milliseconds apart.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>

#include "tests/Base/Audio/Mixer/Decks/LoopRecorderRig.h"

namespace LoopRecorderTest {

class GuiHammer {
public:
    explicit GuiHammer(RecorderRig& rig, uint32_t seed = 78) : m_rig(rig), m_random(seed)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~GuiHammer() { stop(); }
    void stop()
    {
        m_stop.store(true);
        if (m_thread.joinable()) m_thread.join();
    }
    int actions() const { return m_actions.load(); }

private:
    void run()
    {
        LoopRecorder& rec = m_rig.rec();
        while (!m_stop.load()) {
            switch (m_random() % 8) {
            case 0:
            case 1:
                rec.record(true);
                break;
            case 2:
                rec.record(false);
                break;
            case 3:
                rec.switchBuffer();
                break;
            case 4:
                if (m_random() % 4 == 0) rec.deleteLoop();
                break;
            case 5:
                rec.setPlay(m_random() % 3 != 0);
                break;
            case 6:
                rec.setSizeIndex(int32_t(m_random() % 2));
                break;
            default:
                rec.setDryWet(float(m_random() % 100) * 0.01f);
                break;
            }
            m_rig.guiTick();
            m_actions.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    RecorderRig& m_rig;
    std::mt19937 m_random;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_actions{0};
    std::thread m_thread;
};

} // namespace LoopRecorderTest
