#pragma once
// One flag a deck or player shows as its phase-sync indicator: it follows
// its master in tempo and phase closely enough to count as locked. The
// channel writes it every engine block; a deck may pass it on to whatever
// plays inside it.
//
// Threads: written and read on the audio thread.

class HasPhaseSync {
public:
    virtual ~HasPhaseSync() = default;
    virtual void setPhaseSync(bool on) { m_phaseSync = on; }
    virtual bool getPhaseSync() const { return m_phaseSync; }

private:
    bool m_phaseSync = false;
};
