/*
 * Maps each lock call to one or both critical sections; the audio-thread mark picks the half, so
 * it must not change between try and leave.
 */
#include "Base/Analysis/DualLock.h"

#include "libs/gp/Thread.h"

Hcy::GP::CriticalSection& DualLock::ownHalf() { return Hcy::GP::isAudioThread() ? m_audio : m_control; }

void DualLock::lock() { m_control.enter(); }

bool DualLock::tryLockOwnHalf() { return ownHalf().tryEnter(); }

void DualLock::unlockOwnHalf() { ownHalf().leave(); }

void DualLock::lockBoth()
{
    m_control.enter();
    m_audio.enter();
}

void DualLock::unlockBoth()
{
    m_audio.leave();
    m_control.leave();
}
