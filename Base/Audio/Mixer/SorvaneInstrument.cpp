/*
 * Passes the audio bridge's calls on to the SorvaneAudio given at construction, which does the
 * rendering and answers the rest queries. The pointer is used without a null check, so it must be
 * valid for as long as the bridge may call.
 */
#include "Base/Audio/Mixer/SorvaneInstrument.h"

#include "Base/Audio/Mixer/SorvaneAudio.h"

SorvaneInstrument::SorvaneInstrument(Hcy::AB::InterfaceBase* host, SorvaneAudio* audio)
    : IInstrument(host, 1), m_audio(audio)
{
}

void SorvaneInstrument::process(uint32_t frames) { m_audio->processBlock(frames); }

bool SorvaneInstrument::outputsUntouched() const { return m_audio->lastBlockLeftPortsAlone(); }

bool SorvaneInstrument::atRest() const { return m_audio->nextDeviceBlockMayRest(); }

void SorvaneInstrument::sampleRateChanged(uint32_t rate) { m_audio->sampleRateChanged(rate); }

bool SorvaneInstrument::supportsSampleRate(uint32_t) { return true; }

void SorvaneInstrument::getInputBlockInfo(uint32_t blockIndex, Hcy::AB::BlockInfo& info)
{
    // The base fills the whole block first; the arrangement set afterwards therefore stands.
    IInstrument::getInputBlockInfo(blockIndex, info);
    info.arrangement = 1;
}

void SorvaneInstrument::getOutputBlockInfo(uint32_t blockIndex, Hcy::AB::BlockInfo& info)
{
    IInstrument::getOutputBlockInfo(blockIndex, info);
    info.arrangement = 1;
}
