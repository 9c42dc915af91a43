/*
 * Renders a deck's audio block by block, with speed, key lock, loops, seeks and hold applied. The
 * setters mostly record what is wanted; render turns that into a resample ratio and a stretch
 * factor, runs m_module, and readFrames supplies stream frames from m_loader, jumping at loop
 * edges. Two positions run side by side: m_position follows what is heard, while the loader reads
 * ahead of it by the module's latency. syncCorrection keeps that gap right, and restart realigns
 * both behind a crossfade when the direction, the mode or a stop changes.
 */
#include "Base/Audio/Streams/DeckStreamReader.h"

#include "Base/Audio/Streams/StreamBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Shared by all readers and picked up by computeRatios in their next block. Relaxed order is
// enough, since no other data is published through the flag.
std::atomic<bool> DeckStreamReader::s_keyLockRange{true};

namespace {

// A stream frame index as the loader takes it: truncated, never below 0.
uint32_t toFrame(double position)
{
    // Written as a negation so that NaN also becomes 0. The cap below comes before the cast
    // because converting a double beyond the uint32_t range is undefined.
    if (!(position > 0.0)) return 0;
    if (position >= 4294967295.0) return 0xFFFFFFFFu;
    return uint32_t(position);
}

} // namespace

DeckStreamReader::DeckStreamReader(PlayedRangeSink* owner, bool withCueSlots, bool smallMainBuffer, JobThread* jobs)
    : m_owner(owner),
      m_loader(withCueSlots ? AudioStreamLoader::kTrackSlots : AudioStreamLoader::kAnalysisSlots, !smallMainBuffer),
      m_module(*this, jobs)
{
    m_fade.resize(kFadeFrames);
    m_fade.clear(kFadeFrames);
    // A tenth of a second of the stream: 4410 frames at 44100 Hz.
    m_holdWindow = double(m_streamRate.load(std::memory_order_relaxed)) * 0.1;
}

DeckStreamReader::~DeckStreamReader() = default;

void DeckStreamReader::setKeyLockRangeFlag(bool set) { s_keyLockRange.store(set, std::memory_order_relaxed); }

bool DeckStreamReader::keyLockRangeFlag() { return s_keyLockRange.load(std::memory_order_relaxed); }

void DeckStreamReader::setSampleRate(uint32_t rate)
{
    m_streamRate.store(rate, std::memory_order_relaxed);
    m_module.setSampleRate(rate);
    m_loopActive = false;
    m_holdWindow = double(rate) * 0.1;
    // The speed must be 0 before seekPlain below, which moves the loader at once only when
    // stopped. With m_previousStopped set, the first moving block then counts as a start and
    // restarts the chain.
    m_speedSet = m_speed = m_stretch = 0.0;
    m_previousRatio = m_previousStretch = 0.0;
    m_previousStopped = true;
    m_module.reset();
    // Done explicitly, because seekPlain returns early when the target and position are already 0.
    m_loader.setBufferPosition(0, AudioStreamLoader::MainSlot);
    seekPlain(0.0);
}

void DeckStreamReader::refresh(float elapsedMs)
{
    m_module.postRequestedJob();
    m_loader.refresh(elapsedMs);
}

void DeckStreamReader::setSpeed(double speed)
{
    m_speedSet = speed;
    m_module.setResampleRatio(speed);
}

void DeckStreamReader::setMode(int32_t mode)
{
    // Key lock is refused while a restart is still counting down, and the request is not
    // remembered, so the caller has to ask again. Mode 0 is always taken.
    if (mode == 0 || m_restartCountdown == 0) m_mode = mode;
}

// With key lock on and the deck moving, `how` is a countdown: 3 returns 2 without seeking, and a
// caller that passes the result back gets its seek on the call with 1. In the other cases, and
// with 0, the seek is plain and immediate.
int32_t DeckStreamReader::seek(double position, int32_t how)
{
    if (m_mode != 0 && m_speed != 0.0 && how != 0) {
        if (how != 1) return how - 1;
        seekWithLatency(position);
        return 0;
    }
    seekPlain(position);
    return 0;
}

// Only asks the loader for the new place. m_seekPending stays set until render finds a buffer
// there, and until then render neither restarts nor corrects drift.
void DeckStreamReader::seekPlain(double position)
{
    if (position == m_target && position == m_position) return;
    m_target = m_position = position;
    if (m_speed == 0.0) m_loader.setPositionNow(toFrame(position));
    m_loader.setBufferPosition(toFrame(position), AudioStreamLoader::SeekTargetSlot);
    m_loader.wakeRefresh();
    m_seekPending = true;
}

// Moves the heard position at once and leaves the loader's jump to the next readFrames. The loader
// lands ahead by the latency: a seek to 10000 with 2000 frames of latency reads on from 12000 when
// playing forward with no loop.
void DeckStreamReader::seekWithLatency(double position)
{
    m_latencyJump = true;
    m_compensatedPosition = wrapLoop(position, m_module.getLatency() * direction());
    m_target = m_position = position;
    m_module.setAnchor(position);
}

void DeckStreamReader::setLoop(double start, double end, int32_t repeatLimit, bool activate)
{
    const double audible = m_module.getPosition();
    if (end > start) {
        m_loopStart = start;
        m_loopEnd = end;
        m_loopRepeatLimit = repeatLimit;
        m_loopActive = activate;
    } else {
        m_loopActive = false;
    }
    // A limited loop counts its passes from here.
    m_loopRepeats = 0;
    // Two counters, because reading runs ahead of hearing: m_loopRepeats counts the jumps
    // readFrames takes, m_audibleRepeats the wraps of m_position.
    m_audibleRepeats = 0;
    m_module.setAnchor(audible);
    if (m_mode != 0 && m_loopActive) {
        // The stretcher has read `latency` frames beyond what is heard: a
        // loop edge inside that stretch has been read past already and needs
        // a restart to be honoured.
        const double latency = m_module.getLatency();
        // With the position at 10000, 2000 frames of latency and a loop end at 11000, the reads
        // have already passed the edge; the restart puts the loader back at the heard position.
        if (!m_reverse ? (playedLoopEnd() >= m_position && playedLoopEnd() <= m_position + latency)
                       : (m_loopStart <= m_position && m_loopStart >= m_position - latency))
            m_loopJumpNeeded = true;
    }
}

bool DeckStreamReader::isInLoop() const
{
    const double p = m_hold ? m_holdPosition : position();
    return m_loopActive && p >= m_loopStart && p <= playedLoopEnd();
}

void DeckStreamReader::setHold(bool hold)
{
    if (hold == m_hold) return;
    m_hold = hold;
    if (hold) {
        m_holdPosition = m_target = position();
    } else {
        // Playing resumes at m_target, which a seek made during the hold may have moved.
        seekPlain(m_target);
    }
    m_restartFade = true;
}

void DeckStreamReader::tickCountdown(float milliseconds)
{
    if (m_keyLockHoldOff > 0.0f) m_keyLockHoldOff = std::max(0.0f, m_keyLockHoldOff - milliseconds);
}

// Gain by playing speed, in straight pieces that meet at 0.3 (0.6), 0.7 (0.9) and 1.0 (1.0); half
// speed gives 0.75.
float DeckStreamReader::gainCurve(double x)
{
    if (x > 1.0) return 1.0f;
    if (x > 0.7) return float((x - 0.7) * 0.3333333 + 0.9);
    if (x > 0.3) return float((x - 0.3) * 0.75 + 0.6);
    return float(2.0 * x);
}

double DeckStreamReader::loopLength() const
{
    return std::max(m_loopEnd - m_loopStart, double(kMinimumLoopFrames));
}

// In a loop from 1000 to 5000, 4900 plus 300 gives 5200 and wraps to 1200; backwards, 1100 less
// 300 gives 800 and wraps to 4800. A position already outside the loop on the side it is moving
// towards is left alone, so play beyond a loop is not pulled back in.
double DeckStreamReader::wrapLoop(double position, double delta) const
{
    if (!m_loopActive) return position + delta;
    // A limited loop's last pass plays on past its end.
    if (m_loopRepeatLimit != kUnlimitedRepeats && m_audibleRepeats >= m_loopRepeatLimit) return position + delta;
    // Short loops play as kMinimumLoopFrames (as the reads split them), so
    // the position wraps where the audio does.
    const double length = loopLength();
    const double end = m_loopStart + length;
    const double next = position + delta;
    if (delta >= 0.0) {
        if (position > end || next <= end) return next;
        return m_loopStart + std::fmod(next - m_loopStart, length);
    }
    if (position < m_loopStart || next >= m_loopStart) return next;
    return end - std::fmod(m_loopStart - next, length);
}

bool DeckStreamReader::isReadingReverse() const { return m_loader.buffer(AudioStreamLoader::MainSlot).isReverse(); }

void DeckStreamReader::computeRatios()
{
    double speed = m_speedSet * m_tempoMultiplier;
    // With a set speed of 0 the tempo multiplier alone still moves the deck: 1.02 gives a speed of
    // 0.02, and 1.0 leaves it stopped.
    if (speed == 0.0) speed = m_tempoMultiplier - 1.0;
    double stretch = 1.0;
    if (m_mode != 0) {
        const double d = speed;
        if (d == 0.0) {
            // Stopped with key lock: silence, and the direction stays, so a
            // restart only comes from the stop itself.
            m_stretch = 1.0;
            m_speed = 0.0;
            return;
        }
        bool inRange = d > 0.0; // backwards play never stretches
        if (inRange && keyLockRangeFlag()) {
            // With m_key 1, a speed of 1.25 gives a stretch of 0.8 and a ratio of 1.0, so the
            // pitch holds. Past 0.7 and 1.5 the lock is eased out: 0.5 gives 1 / 0.9, and at 0.4
            // and 2.0 the stretch is 1, so leaving the range makes no pitch step.
            if (d >= 0.7 && d <= 1.5)
                stretch = m_key / d;
            else if (d >= 0.4 && d < 0.7)
                stretch = m_key / (1.4 - d);
            else if (d > 1.5 && d <= 2.0)
                stretch = m_key / (3.0 - d);
            else
                inRange = false;
        } else if (inRange) {
            // The wider range works the same way, with full lock below 2.0 and the stretch back at
            // 1 for a speed of 3.0.
            if (d >= 2.0 && d <= 3.0)
                stretch = m_key / (4.0 - d);
            else if (d < 2.0)
                stretch = m_key / d;
            else
                inRange = false;
        }
        // Key lock switches itself off here, and nothing in this method turns it on again; that
        // takes a new setMode call.
        if (!inRange) {
            stretch = 1.0;
            m_mode = 0;
            m_keyLockHoldOff = kKeyLockHoldOffMs;
        }
        // Clamped before the speed is multiplied, so ratio / stretch is still the wanted speed: a
        // clamp costs pitch, not tempo.
        stretch = std::clamp(stretch, TimeStretchingModule::kMinimumFactor, TimeStretchingModule::kMaximumFactor);
    }
    speed *= stretch;
    m_reverse = speed < 0.0;
    m_speed = std::fabs(speed);
    m_stretch = stretch;
}

bool DeckStreamReader::needsRestart() const
{
    // m_previousMode changes only in restart, so a mode change stays due until the module is ready
    // for it.
    if (m_mode != m_previousMode && m_module.isReady()) return true;
    if (m_reverse != m_previousReverse) return true;
    // The countdown keeps loop restarts from following one another block after block.
    if (m_loopJumpNeeded && m_restartCountdown == 0) return true;
    return (m_speed == 0.0) != m_previousStopped;
}

void DeckStreamReader::foldStretch(double& ratio, double& stretch) const
{
    // The module stretches only in its own mode; in mode 0 it plays at the
    // speed itself (ratio / stretch), so a block before the enable job has
    // run keeps the tempo.
    if (m_module.mode() == TimeStretchingModule::Plain && stretch > 0.0) {
        // A ratio of 1.0 with stretch 0.8 becomes 1.25 with stretch 1. The ratio must be divided
        // before the stretch is overwritten.
        ratio /= stretch;
        stretch = 1.0;
    }
}

void DeckStreamReader::renderWith(AudioWavePair& out, double ratio, double stretch)
{
    foldStretch(ratio, stretch);
    // The negation also catches NaN. The module is not run, so it asks for no frames and a stopped
    // deck stays where it is.
    if (!(ratio * stretch > 0.0)) {
        out.clear(out.frames());
        return;
    }
    m_module.setResampleRatio(ratio);
    m_module.setStretchFactor(stretch);
    m_module.process(out);
}

void DeckStreamReader::restart(int32_t outputRate)
{
    // The old chain's continuation, to fade out of.
    m_fade.setSampleRate(outputRate);
    // Must come before setMode and reset, while the module still holds the old sound. The frames
    // this reads do not matter, as the loader is repositioned below.
    renderWith(m_fade, m_previousRatio, m_previousStretch);
    m_previousMode = m_mode;
    m_module.setMode(m_mode);
    m_module.reset();
    m_module.setAnchor(m_position);
    // toFrame truncates, so the half frame makes it round to the nearest.
    m_loader.setPositionNow(toFrame(m_position + 0.5));
    m_loader.setReverse(m_reverse);
    m_loader.wakeRefresh();
    m_loopJumpNeeded = false;
    m_latencyJump = false;
    m_restartCountdown = kRestartBlocks;
    ++m_restarts;
}

void DeckStreamReader::render(AudioWavePair& out)
{
    const uint32_t n = out.frames();
    if (n == 0) return;
    if (m_restartCountdown > 0) --m_restartCountdown;

    if (m_seekPending) {
        const double latency = m_module.getLatency();
        const int64_t lo = int64_t(m_position);
        const int64_t hi = int64_t(m_position + latency * direction());
        // The seek is done only when the loaded audio reaches from the new position across the
        // latency the module reads ahead; in reverse `hi` lies below `lo`.
        if (m_loader.findBufferFor(lo, hi) >= 0) {
            m_seekPending = false;
            m_restartFade = true;
        }
    }

    computeRatios();
    if (needsRestart()) m_restartFade = true;
    // A restart waits for a pending seek; m_restartFade stays set meanwhile.
    const bool restarting = m_restartFade && !m_seekPending;
    if (restarting) restart(out.sampleRate());

    double ratio = m_speed;
    double stretch = m_stretch;
    foldStretch(ratio, stretch);
    // Drift means nothing while the loader is due to jump, the deck is stopped or a hold repeats
    // its window.
    if (!m_seekPending && !m_latencyJump && ratio * stretch != 0.0 && !m_hold)
        ratio = syncCorrection(ratio, stretch, n);

    renderWith(out, ratio, stretch);

    if (restarting) {
        m_ramp.fadeOut(m_fade, 0, 0);
        m_ramp.fadeIn(out, 0, 0);
        const uint32_t k = std::min(n, kFadeFrames);
        for (uint32_t i = 0; i < k; ++i) {
            out.left()[i] += m_fade.left()[i];
            out.right()[i] += m_fade.right()[i];
        }
        m_restartFade = false;
    }

    // Stream frames heard in this block: 480 output frames at 48000 Hz are 441 at 44100 Hz and
    // normal speed. It uses m_speed and not the corrected ratio, so drift correction moves the
    // loader towards the heard position and not the other way round.
    const double advance = double(m_streamRate.load(std::memory_order_relaxed)) * double(n) / m_engineRate / m_stretch * m_speed;
    // Reported before m_position moves, since the ranges start from the old position.
    if (!m_hold) reportPlayed(advance);
    const double delta = m_reverse ? -advance : advance;
    const double next = wrapLoop(m_position, delta);
    if (next != m_position + delta) ++m_audibleRepeats;
    m_position = next;

    // Kept after folding and correction, because restart renders its fade-out with exactly these
    // values.
    m_previousRatio = ratio;
    m_previousStretch = stretch;
    m_previousReverse = m_reverse;
    m_previousStopped = m_speed == 0.0;

    const float target = (m_previousRatio == 0.0 || m_previousStretch == 0.0)
                             ? 0.0f
                             : gainCurve(m_previousRatio / m_previousStretch);
    // Spread over the block so a speed change does not click: from gain 1.0 to 0.75 in 500 frames
    // the step is -0.0005.
    const float step = (target - m_gain) / float(n);
    GainRamp ramp{m_gain - step, step, int32_t(n)};
    out.applyGainRamp(ramp);
    m_gain = target;
}

// Finds the next place where reading must leave the straight line. A latency jump comes before a
// hold, and a hold before a loop. In a hold the call has a side effect: it moves m_holdPosition to
// m_target, so a seek made meanwhile takes effect with this jump.
DeckStreamReader::Jump DeckStreamReader::nextJump(double position, bool countLatency)
{
    Jump jump;
    if (countLatency && m_latencyJump) {
        jump.found = true;
        jump.target = m_compensatedPosition;
        return jump;
    }
    if (m_hold) {
        // Repeats the window before the hold point. With a window of 4410 and a hold at 50000,
        // reading from 49000 goes on for 1016 frames and then jumps to 45590; from outside the
        // window it jumps at once.
        const double from = m_holdPosition - m_holdWindow - 16.0;
        jump.found = true;
        jump.distance = (position >= from && position <= m_holdPosition) ? m_holdPosition - position + 16.0 : 0.0;
        m_holdPosition = m_target;
        jump.target = m_target - m_holdWindow;
        return jump;
    }
    if (!m_loopActive) return jump;
    // A limit of 2 allows two jumps back, so the loop is heard three times before play runs on.
    const bool allowed = m_loopRepeatLimit == kUnlimitedRepeats || m_loopRepeatLimit > m_loopRepeats;
    if (!allowed) return jump;
    const double length = loopLength();
    if (!m_reverse) {
        if (position <= m_loopStart + length) {
            jump.found = jump.loop = true;
            jump.distance = m_loopStart + length - position;
            jump.target = m_loopStart;
        }
    } else if (position >= m_loopStart) {
        jump.found = jump.loop = true;
        jump.distance = position - m_loopStart;
        jump.target = m_loopStart + length;
    }
    return jump;
}

void DeckStreamReader::readFrames(AudioWavePair& buffer, uint32_t frames)
{
    const uint32_t n = std::min(frames, buffer.frames());
    uint32_t offset = 0;
    // Each turn reads up to the next jump and takes it; a jump that cannot
    // move the loader (a zero-length stretch) must not spin for ever.
    for (uint32_t turn = 0; offset < n && turn < 64; ++turn) {
        const Jump jump = nextJump(double(m_loader.position()), true);
        const uint32_t remaining = n - offset;
        uint32_t k = remaining;
        if (jump.found && jump.distance >= 0.0 && jump.distance < double(remaining)) k = uint32_t(jump.distance);
        if (k > 0) {
            uint32_t count = 0;
            m_loader.read(k, buffer, offset, count);
            offset += k;
        }
        // A jump falling exactly on the end of the block is left for the next call, so it is
        // neither lost nor counted twice.
        if (offset >= n) return;
        // Only a jump actually taken is a pass of a limited loop.
        if (jump.loop) ++m_loopRepeats;
        m_loader.setBufferPosition(toFrame(jump.target), AudioStreamLoader::MainSlot);
        // nextJump gives the latency jump precedence, so a flag left set would repeat it every
        // turn.
        m_latencyJump = false;
    }
    if (offset < n) {
        std::memset(buffer.left() + offset, 0, (n - offset) * sizeof(float));
        std::memset(buffer.right() + offset, 0, (n - offset) * sizeof(float));
    }
}

void DeckStreamReader::reportPlayed(double advance)
{
    if (!m_owner || !(advance > 0.0)) return;
    double position = m_hold ? m_holdPosition : this->position();
    double remaining = advance;
    for (uint32_t turn = 0; remaining > 0.0 && turn < 64; ++turn) {
        // Latency is left out because these are heard positions. With a loop from 1000 to 5000,
        // 300 frames from 4900 are reported as 4900-5000 and 1000-1200.
        const Jump jump = nextJump(position, false);
        double piece = remaining;
        if (jump.found && jump.distance >= 0.0 && jump.distance < remaining) piece = jump.distance;
        if (piece > 0.0) {
            if (m_reverse)
                m_owner->playedRange(position - piece, position);
            else
                m_owner->playedRange(position, position + piece);
        }
        remaining -= piece;
        if (remaining <= 0.0) break;
        position = jump.target;
    }
}

double DeckStreamReader::syncCorrection(double ratio, double stretch, uint32_t frames)
{
    const double dir = direction();
    const double base = m_hold ? m_holdPosition : position();
    const double expected = wrapLoop(base, m_module.getLatency() * dir);
    const double loaderPosition = double(m_loader.position());
    // Positive when the loader is too far ahead in the playing direction.
    double distance = (loaderPosition - expected) * dir;
    if (m_loopActive) {
        const double length = loopLength();
        const double end = playedLoopEnd();
        const bool loaderIn = loaderPosition >= m_loopStart && loaderPosition <= end;
        const bool expectedIn = expected >= m_loopStart && expected <= end;
        if (loaderIn && expectedIn) {
            // Takes the shorter way round the loop: with a length of 4000, a loader at 1100 and
            // 4900 expected, -3800 becomes 200 ahead.
            if (distance > length / 2.0)
                distance -= length;
            else if (distance < -length / 2.0)
                distance += length;
        } else if (!m_reverse ? ((loaderPosition > end) != (expected > end))
                              : ((loaderPosition <= m_loopStart) != (expected <= m_loopStart))) {
            m_loopJumpNeeded = true;
            return ratio;
        }
    }
    // Too far off to make up by bending the speed, so the position is sought again and this block
    // keeps its ratio.
    if (std::fabs(distance) >= kResyncFrames) {
        if (m_mode != 0 && m_speed != 0.0)
            seekWithLatency(base);
        else
            seekPlain(base);
        return ratio;
    }
    if (distance == 0.0) return ratio;
    const double loaderRate = m_loader.sampleRate() > 0 ? double(m_loader.sampleRate()) : double(m_streamRate.load(std::memory_order_relaxed));
    const double advance = double(m_streamRate.load(std::memory_order_relaxed)) * double(frames) / stretch / m_engineRate * ratio;
    const double factor = double(m_module.factorInEffect());
    // When the factor in effect equals the stretch and the rates agree, the first two terms cancel
    // and only the drift remains: 2 frames ahead in a 512-frame block at ratio 1 and equal rates
    // gives 2 / 512, about 0.004, before the clamp. Subtracting it slows a loader that is ahead.
    double correction =
        (ratio - factor * (advance - distance) * m_engineRate / (loaderRate * double(frames))) * std::fabs(ratio);
    correction = std::clamp(correction, -kMaximumCorrection, kMaximumCorrection);
    return std::max(0.0, ratio - correction);
}
