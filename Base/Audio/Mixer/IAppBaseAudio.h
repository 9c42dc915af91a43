#pragma once
// The application as the engine audio host (SorvaneAudio) reaches it: the
// steps it runs around every engine block and the few objects the host
// reads. IAppBase (Base/App) derives from it; the host sits below the
// application and knows it only through this.
//
// Every operation but getControls has a default that does nothing (or
// answers "none"), so an application without an engine yet still runs the
// host: the engine's buffers then stay silent.

#include <cstdint>

namespace Hcy::AB {
struct MidiEvent;
}
class AudioSettings;
class CallbackSink;
class ControlManager;

class IAppBaseAudio {
public:
    virtual ~IAppBaseAudio() = default;

    // The engine's control table. The host writes the CPU meter and the
    // input level controls through it, on the audio thread.
    virtual ControlManager* getControls() = 0;
    // The application's observer list of settings rounds and of the quit.
    // Its entries are IAppBaseSink pointers (Base/Settings/IAppBaseSink.h):
    // an observer adds itself with addSink(static_cast<IAppBaseSink*>(it)).
    // Null while the application keeps no list.
    virtual CallbackSink* getAppBaseSinks() { return nullptr; }
    // The engine's audio settings record; null while there is none (every
    // channel then counts as unassigned and the mixer as internal).
    virtual AudioSettings* getAudioSettings() { return nullptr; }
    // The native handle of the main window, the parent of a device's control
    // panel; null while there is no main window.
    virtual void* getMainWindow() { return nullptr; }

    // ---- audio thread: no allocation, no blocking lock, no log ----
    // The first device input pair the host meters.
    virtual int32_t getMeteredInputPair() { return 0; }
    // Once per device block, before incoming MIDI is taken over.
    virtual void beginAudioBlock() {}
    // One incoming short MIDI message for the controller layer, just before
    // the engine block whose input holds it renders; its frame is the
    // offset within that block. True when a controller device used it.
    virtual bool dispatchMidiInput(const Hcy::AB::MidiEvent& event)
    {
        (void)event;
        return false;
    }
    // Renders one engine block: reads the host's engine input buffers and
    // fills its engine output buffers (SorvaneAudio::inputBuffer and
    // outputBuffer).
    virtual void processAudioBlock() {}
    // Between engine blocks: whether the next one may be left out without
    // the checks processAudioBlock makes, because the last one was left out
    // and nothing counted changed since (the host also knows its input is
    // exact silence and no MIDI waits). Cheap: a few loads.
    virtual bool engineRestHolds() { return false; }
    // One engine block after engineRestHolds answered true: left out as
    // processAudioBlock would leave it out, without asking again what the
    // last block's checks found and nothing counted has changed since (or
    // rendered by processAudioBlock when something it watches itself moved).
    virtual void restEngineBlock() { processAudioBlock(); }
    // After either: whether the engine block was left out.
    virtual bool lastEngineBlockRested() const { return false; }

    // ---- the thread that configures the device, block processing suspended ----
    // The engine runs at a new rate with a new block length from now on.
    virtual void restartEngine(uint32_t sampleRate, uint32_t blockSize, int32_t flag)
    {
        (void)sampleRate;
        (void)blockSize;
        (void)flag;
    }
    // Re-reads the input configuration after a device change.
    virtual void refreshInputState() {}

    // ---- the thread that saw it (a driver's or the interface's retry thread) ----
    // The device in use went away: no block comes until it is back.
    virtual void audioDeviceLost() {}
    // It is back after lostMs milliseconds and blocks run again (the
    // engine restarted first when the device came back at another rate).
    virtual void audioDeviceFound(uint64_t lostMs) { (void)lostMs; }
};
