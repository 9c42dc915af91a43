#pragma once
// The window's tick at rest: what a window needs to know to leave its walk
// of the forms out of a tick in which that walk could do nothing.
//
// A tick walks every shown form and every control that subscribed to
// ticks. When the last walk changed nothing (no repaint was asked for, no
// control value moved, no handler said its ticks still do something) and
// nothing it reads has moved since, the next walk would change nothing
// either: the window rests that tick. What moves with time alone is kept
// out of that argument and runs in every tick, rested or not:
//   - pollers (TickRest::Poller): handlers that read sources of their own
//     each tick (a browser's loaders, a clock); a tick that may rest runs
//     each poller that heard the last full walk, in the order they were
//     made, and when one of them moved something the tick goes on to the
//     full walk, which leaves out the pollers that already ran;
//   - the countdowns of the forms' tick subscriptions catch up on the
//     ticks rested when the form is walked again (Form::dispatchTick), so
//     a blink or a repeat keeps its phase;
//   - a handler whose ticks still do something on their own (a caret that
//     blinks, a list that scrolls while the button is held, a tooltip's
//     delay) says so during the walk (wantTicks, or a control's
//     wantsTicks answer): the next tick walks again.
//
// The window that rests (one: the application's main window) brackets its
// full walks with beginWalk / endWalk; only those walks mark the pollers
// heard and catch the countdowns up.
//
// GUI thread only.

#include <cstdint>

namespace Hcy::TKL {

class TickRest {
public:
    // A handler that must run in every tick, rested or not.
    class Poller {
    public:
        Poller();
        virtual ~Poller();
        Poller(const Poller&) = delete;
        Poller& operator=(const Poller&) = delete;
        // The tick as the full walk would hand it on (the window's timer
        // event).
        virtual void restTick(void* tickEvent) = 0;
        // Called by the poller's own tick handling inside a walk: it heard
        // this one. False when its work already ran in this tick (before
        // the walk, as a poller): the walk leaves it out.
        bool heardTick()
        {
            m_heard = TickRest::inWalk() ? TickRest::walks() : 0;
            return !(TickRest::inWalk() && m_ran == TickRest::tickSerial());
        }
        bool heardLastWalk() const { return m_heard != 0 && m_heard == TickRest::walks(); }

    private:
        friend class TickRest;
        uint64_t m_heard = 0;
        uint64_t m_ran = 0;
    };

    // Every repaint request of any form (Form::noteRepaintPending).
    static void noteRepaint() { ++s_repaintNotes; }
    static uint64_t repaintNotes() { return s_repaintNotes; }

    // During a walk: a handler whose ticks still change something on their
    // own.
    static void wantTicks() { s_wanted = true; }
    static bool ticksWanted() { return s_wanted; }

    // Every tick of the resting window begins here, rested or not.
    static void beginTick() { ++s_tickSerial; }
    static uint64_t tickSerial() { return s_tickSerial; }

    // The resting window's full walk.
    static void beginWalk()
    {
        s_restsBeforeWalk = s_restsSinceWalk;
        s_restsSinceWalk = 0;
        ++s_walks;
        s_wanted = false;
        s_inWalk = true;
    }
    static void endWalk() { s_inWalk = false; }
    static bool inWalk() { return s_inWalk; }
    // Full walks so far (0 before the first).
    static uint64_t walks() { return s_walks; }
    // Ticks rested between the walk before this one and this one.
    static uint64_t restsBeforeWalk() { return s_restsBeforeWalk; }

    // A tick that may rest: every poller that heard the last walk hears
    // this one. Then, when none of them moved anything, the tick rests.
    static void runPollers(void* tickEvent);
    // While runPollers runs: nothing counted, painted or posted since the
    // last walk, so a poller's part that follows only counted sources and
    // flags of its own may look at those alone.
    static bool pollingAtRest() { return s_polling; }
    static void noteRested()
    {
        ++s_restsSinceWalk;
        ++s_restedTicks;
    }
    // A tick that rests (both of the above).
    static void restTick(void* tickEvent)
    {
        runPollers(tickEvent);
        noteRested();
    }
    static uint64_t restedTicks() { return s_restedTicks; }

private:
    static inline uint64_t s_repaintNotes = 0;
    static inline bool s_wanted = false;
    static inline bool s_inWalk = false;
    static inline bool s_polling = false;
    static inline uint64_t s_walks = 0;
    static inline uint64_t s_tickSerial = 0;
    static inline uint64_t s_restsSinceWalk = 0;
    static inline uint64_t s_restsBeforeWalk = 0;
    static inline uint64_t s_restedTicks = 0;
};

} // namespace Hcy::TKL
