// The answers of the application interface that are the application's own:
// the main window's form and the toolkit's fonts, the beat-grid offsets the
// MIDI clock sends by, the timecode mode a seek leaves, the audio device
// opened again, and the time rendered outside the device.

#include "Base/App/SorvaneApp.h"

#include <cmath>

#include "Base/Audio/Mixer/EngineControlIds.h"
#include "Base/Audio/Mixer/SorvaneAudio.h"
#include "Base/Audio/Streams/AudioWavePair.h"
#include "Base/Controls/Control.h"
#include "Base/Controls/ControlInterface.h"
#include "Base/GUI/Frame/FrameWindow.h"
#include "libs/tkl/ResourceManager.h"

namespace {

// MIDI clock ticks per beat.
constexpr double kClockTicksPerBeat = 24.0;
// 1000 / 44100 as the 32-bit float it always was: rendered time is counted
// at 44.1 kHz, whatever the device runs at.
constexpr float kMillisecondsPerFrame = 0.022675738f;

// The position `frames` from now, `beats` into the grid, wrapped into one
// period of `periodFrames`; a result that is no number (an infinite or NaN
// tempo) has no offset.
int32_t wrapIntoPeriod(double beats, double framesPerBeat, double periodFrames, int32_t frames)
{
    double v = std::fmod(double(frames) - beats * framesPerBeat, periodFrames);
    if (v < 0.0) v += periodFrames;
    if (!std::isfinite(v)) return -1;
    return int32_t(v);
}

} // namespace

Hcy::TKL::Form* SorvaneApp::getMainWindowElement() { return m_mainWindow ? m_mainWindow->getMainElement() : nullptr; }

Hcy::TKL::FontManager* SorvaneApp::getFontManager() const
{
    const Hcy::TKL::ResourceManager* resources = getResourceManager();
    return resources ? resources->getFontManager() : nullptr;
}

int32_t SorvaneApp::computeBeatOffset(double beats, double bpm, uint32_t rate, int32_t frames)
{
    if (bpm == 0.0) return -1;
    const double framesPerBeat = double(rate) / bpm * 60.0;
    return wrapIntoPeriod(beats, framesPerBeat, framesPerBeat, frames);
}

int32_t SorvaneApp::computeBeatPhaseFrames(double beats, double bpm, uint32_t rate, int32_t frames)
{
    if (bpm == 0.0) return -1;
    const double framesPerBeat = 60.0 * double(rate) / bpm;
    return wrapIntoPeriod(beats, framesPerBeat, double(rate) / bpm * (60.0 / kClockTicksPerBeat), frames);
}

void SorvaneApp::switchToRelativeMode(int32_t deck, bool keepChangeMark)
{
    Control* mode = SorvaneEngine::getControls()->control(EngineControl::kPlaybackMode);
    if (!mode || !mode->currentValue(deck).equalsInt(0)) return;
    mode->setValue(deck, ControlValue::fromInt(1), true);
    // Without the dispatch bit the new mode still reaches widgets, mappings
    // and sinks, but the mode's own handlers do not run for it.
    if (!keepChangeMark) mode->clearChangedBits(deck, ControlChange::Dispatch);
}

bool SorvaneApp::restartAudioDevice()
{
    SorvaneAudio* audio = getAudio();
    if (!m_started || !audio) return false;
    if (audio->isDeviceRunning()) audio->stopAudioDevice();
    return audio->openAudioDevice();
}

int32_t SorvaneApp::renderedMilliseconds(uint32_t frames)
{
    return int32_t(double(frames) * double(kMillisecondsPerFrame));
}

void SorvaneApp::processRecordingBlock(AudioWavePair& buffer)
{
    SorvaneEngine::processRecordingBlock(buffer);
    // No frames: a deck was loading and nothing was rendered.
    m_engineFrameCount.fetch_add(buffer.frames(), std::memory_order_relaxed);
}
