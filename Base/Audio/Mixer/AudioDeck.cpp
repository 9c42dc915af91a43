/*
 * Plays a track on a deck of its own and, in analyseTrack, runs it from start to end to describe
 * it. loadFile opens the stream through the reader's loader, play sets the transport state, and
 * refresh and render then alternate, refresh serving the reader and render producing blocks. The
 * loader's open lock keeps render away from a stream being set up, and a separate lock guards the
 * stripe data. setFormat has to come first, because loading is refused without it.
 */
#include "Base/Audio/Mixer/AudioDeck.h"

#include "Base/Analysis/LiveBeatDetector.h"
#include "Base/Analysis/LoudnessAnalyzer.h"
#include "Base/Analysis/TransientList.h"
#include "Base/Utils/Waveform/WaveformDataGenerator.h"
#include "libs/gp/FileName.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// One-pole low-pass coefficients: 2 pi f / fs, rounded as the record keeps
// them (500 Hz -> 3141.5).
constexpr float kOmega500 = 3141.5f;
constexpr float kOmega10 = 62.83f;
constexpr float kOmega50 = 314.15f;
constexpr float kOmega2120 = 13319.96f;

// The coarse overview of the analysis key: 508 columns of 4 bits after the
// two length bytes. A frame adds |mono| / 32 (16-bit scale) to its column
// and to the next, split linearly by its place in the column, so a column's
// value fades into its neighbour's instead of stepping.
class OverviewKeyBuilder {
public:
    // The key is held by reference and must outlive the builder.
    OverviewKeyBuilder(ByteKey256& key, uint32_t framesPerColumn) : m_key(key), m_perColumn(framesPerColumn) {}

    // Whether columns are built at all (one frame per column has no split).
    bool active() const { return m_perColumn > 1; }

    // The frame count runs on across calls, so columns need not line up with blocks. Call it only
    // while active() holds: with one frame per column the span is zero, and with none the modulo
    // divides by zero.
    void add(const float* left, const float* right, uint32_t frames)
    {
        // Dividing by P - 1 lets the weight reach both ends: with 5 frames per column it runs 0,
        // 0.25, 0.5, 0.75, 1, so the first frame counts wholly for its own column and the last
        // wholly for the next.
        const double span = double(m_perColumn - 1);
        for (uint32_t i = 0; i < frames; ++i, ++m_frame) {
            const uint64_t j = m_frame % m_perColumn;
            // A column is closed only when the first frame of the next one arrives.
            if (j == 0 && m_frame != 0) finishColumn();
            const int32_t m = int32_t((left[i] + right[i]) / 2.0f * 32767.0f);
            const int64_t a = std::abs(m / 32);
            const double w = double(j) / span;
            m_next += int64_t(double(a) * w);
            m_current += int64_t(double(a) * (1.0 - w));
        }
    }

private:
    void finishColumn()
    {
        // The column's mean gets 7 added, is divided by 16 and is capped at 4 bits: a mean of 8
        // gives 0, 9 gives 1, 100 gives 6, and 233 or more gives 15.
        const int64_t value = std::min<int64_t>(15, ((m_carry + m_current) / int64_t(m_perColumn) + 7) / 16);
        // Frames left over after the 508th column would run beyond the key and are dropped.
        if (m_byte < ByteKey256::kSize) {
            // The column that just ended is number m_frame / P - 1: even ones
            // open a byte (high nibble), odd ones fill its low nibble.
            if (((m_frame / m_perColumn) & 1) != 0) {
                // Writing the whole byte also clears the low nibble, which the next column then
                // ORs in.
                m_key.setByte(m_byte, uint8_t(value << 4));
            } else {
                m_key.setByte(m_byte, uint8_t(m_key.byteAt(m_byte) | value));
                ++m_byte;
            }
        }
        // What this column passed on becomes the start of the next one; the first column has no
        // such share.
        m_carry = m_next;
        m_next = 0;
        m_current = 0;
    }

    ByteKey256& m_key;
    uint64_t m_perColumn;
    uint64_t m_frame = 0;
    uint32_t m_byte = AudioDeck::kOverviewFirstByte;
    // Weighted sums of the open column: its own share, the share for the following column, and the
    // share received from the previous one.
    int64_t m_current = 0;
    int64_t m_next = 0;
    int64_t m_carry = 0;
};

} // namespace

// Each pair sums to 1: at 44100 Hz a500 is about 0.071 and b500 about 0.929. The states are
// cleared because they were built up with the old coefficients. The rate must not be zero.
void AudioDeck::FilterRecord::setRate(float rate)
{
    a500 = kOmega500 / rate;
    b500 = 1.0f - a500;
    a10 = kOmega10 / rate;
    b10 = 1.0f - a10;
    a50 = kOmega50 / rate;
    b50 = 1.0f - a50;
    a2120 = kOmega2120 / rate;
    b2120 = 1.0f - a2120;
    clearStates();
}

void AudioDeck::FilterRecord::clearStates() { std::fill(std::begin(state), std::end(state), 0.0f); }

AudioDeck::AudioDeck(IAppBase* app, int32_t deckIndex, int32_t kind, int32_t keyLockMode, const Hcy::GP::String& name,
                     const Hcy::GP::String& group)
    : AudioDeckBase(name, group, kind),
      m_app(app),
      m_keyLockMode(keyLockMode),
      m_deckIndex(deckIndex),
      // Only a deck attached to the engine jumps to hot cues.
      m_reader(nullptr, kind == 0, true)
{
    m_filters.setRate(kDefaultRate);
    // Registered last, when the members that stripeChanged uses exist, since the call may come on
    // another thread.
    StripeStore::addStripeListener(this);
}

AudioDeck::~AudioDeck()
{
    // Deregistered first, so that no stripe notice is sent to a deck being taken down.
    StripeStore::removeStripeListener(this);
    unload();
}

void AudioDeck::setFormat(float sampleRate, uint32_t blockFrames)
{
    // The base takes the block size first. The class name is needed: an unqualified call with two
    // integers would pick this class's other overload, which calls back here without end.
    BufferedMixerStream::setFormat(blockFrames, uint32_t(sampleRate));
    m_rate = sampleRate;
    m_filters.setRate(sampleRate);
    m_smoother.setFormat(sampleRate, blockFrames);
    m_reader.setEngineSampleRate(sampleRate);
    m_formatSet = true;
}

int32_t AudioDeck::loadFile(const Hcy::GP::FileName& path)
{
    if (!m_formatSet) return 1;
    AudioStreamLoader& loader = m_reader.loader();
    if (!loader.openFile(path)) {
        // The old stream is gone with the failed open.
        m_loaded = false;
        m_hasStream = false;
        loader.beatDetector().reset();
        return 1;
    }
    // The stripe is read before the listeners are told, so that they find the new track's data.
    // The entry key therefore has to be set before loading.
    applyStripe();
    prepareAfterLoad();
    return 0;
}

void AudioDeck::prepareAfterLoad()
{
    AudioStreamLoader& loader = m_reader.loader();
    // render only tries this lock and plays silence when it fails, so it never sees the detector,
    // filters and reader half switched to the new rate.
    loader.enterOpenLock();
    loader.beatDetector().setSampleRate(loader.sampleRate());
    loader.beatDetector().reserveFor(loader.totalFrames());
    m_filters.clearStates();
    m_reader.setSampleRate(loader.sampleRate());
    m_loaded = true;
    loader.leaveOpenLock();
    m_hasStream = loader.hasStream();
    // A stopped deck that has a sync master starts by itself, without a call of play.
    if (m_hasStream && m_playState == Stopped && master()) m_playState = Starting;
    tellListeners(true);
}

// Does nothing before the format is set, as no file can have been loaded. The play state is left
// alone, so callers that want the deck stopped call stop first.
void AudioDeck::unload()
{
    if (!m_formatSet) return;
    m_reader.loader().close();
    {
        // The lock ends with this block, before the listeners are told, so a listener may ask for
        // stripeData.
        Hcy::GP::CriticalSectionGuard guard(m_stripeLock);
        m_stripe.clear();
    }
    m_loaded = false;
    m_hasStream = false;
    tellListeners(false);
}

void AudioDeck::deactivate()
{
    stop();
    unload();
    setProcessEnabled(false);
}

void AudioDeck::tellListeners(bool loaded)
{
    // Sinks come back as untyped pointers, so they must have been registered as AudioDeckListener
    // pointers; the address of another base class would be misread.
    m_listeners.notify([loaded](void* sink) { static_cast<AudioDeckListener*>(sink)->deckLoadChanged(loaded); });
}

double AudioDeck::positionSeconds() const
{
    const AudioStreamLoader& loader = m_reader.loader();
    // Positions count frames of the file, hence the file's rate and not the deck's.
    if (!loader.hasStream() || loader.sampleRate() == 0) return 0.0;
    return m_reader.position() / double(loader.sampleRate());
}

double AudioDeck::remainingSeconds() const { return std::max(0.0, lengthSeconds() - positionSeconds()); }

double AudioDeck::lengthSeconds() const { return lengthMs() / 1000.0; }

double AudioDeck::lengthMs() const { return double(m_reader.loader().lengthMs()); }

uint32_t AudioDeck::totalFrames() const { return m_reader.loader().totalFrames(); }

double AudioDeck::positionMs() const { return framesToMs(m_reader.position()); }

int32_t AudioDeck::bitrate() const { return m_reader.loader().bitrate(); }

bool AudioDeck::takeEncryptedFlag() { return m_reader.loader().takeEncrypted(); }

void AudioDeck::play()
{
    if (m_playState != Stopped) return;
    m_playState = m_beatStart ? Starting : Playing;
    // Makes render work out the wait anew from the position at which it starts.
    m_beatWait = -1;
    m_smoother.jumpNext();
}

void AudioDeck::stop()
{
    if (m_playState == Stopped) return;
    // Only the state changes: ownSpeed then reports 0, while the stream and its position stay as
    // they are.
    m_playState = Stopped;
}

bool AudioDeck::isPastEnd() const { return m_reader.loader().isPastEnd(); }

uint32_t AudioDeck::msToFrames(double ms) const
{
    // The current rounding mode: halves go to the even neighbour.
    const double frames = std::nearbyint(ms * double(m_reader.loader().sampleRate()) * 0.001);
    // Negative values and NaN give 0, and larger ones are capped at the 32-bit maximum, because
    // converting a double beyond that range is undefined.
    return frames > 0.0 ? uint32_t(std::min(frames, 4294967295.0)) : 0;
}

double AudioDeck::framesToMs(double frames) const
{
    const uint32_t rate = m_reader.loader().sampleRate();
    return rate ? frames * 1000.0 / double(rate) : 0.0;
}

uint32_t AudioDeck::framesUntilBeat()
{
    if (!(m_bpm > 0.0)) return 0;
    // The wait is counted in output frames, hence the deck's rate. At 44100 Hz, 120 bpm and factor
    // 1 a beat lasts 22050 frames, so a phase of 0.25 leaves 16537. A phase of exactly 0 waits a
    // whole beat.
    const double beatFrames = 60.0 * double(m_rate) / (m_bpm * m_tempoFactor);
    double phase = m_reader.loader().beatDetector().beatPhase(m_reader.position(), float(m_bpm));
    if (phase < 0.0) phase += 1.0;
    return uint32_t(std::max(0.0, (1.0 - phase) * beatFrames));
}

// Reached only after a block the reader rendered; silent blocks keep the previous phase.
void AudioDeck::afterRenderBlock()
{
    m_phaseOutput =
        m_bpm > 0.0 ? m_reader.loader().beatDetector().beatPhase(m_reader.position(), float(m_bpm)) : 0.0;
}

bool AudioDeck::render(AudioWavePair* buffer)
{
    AudioWavePair& out = buffer ? *buffer : m_buffer;
    const uint32_t n = out.frames();
    // The countdown runs on through silent blocks too, by the block's length: 512 frames at 44100
    // Hz are about 11.6 ms.
    m_reader.tickCountdown(float(n) * 1000.0f / m_rate);
    AudioStreamLoader& loader = m_reader.loader();
    // Trying instead of waiting keeps the audio thread from blocking. Silence returns true, since
    // it does not mean the track has ended. Every path below has to release the lock.
    if (!m_loaded || !loader.tryEnterOpenLock()) {
        out.clear(n);
        return true;
    }
    if (!m_hasStream) {
        out.clear(n);
        loader.leaveOpenLock();
        return true;
    }
    if (m_playState == Starting) {
        if (m_beatWait < 0) m_beatWait = framesUntilBeat();
        if (m_beatWait > 0) {
            out.clear(n);
            // The wait is used up in whole blocks, so play begins at a block boundary: 700 frames
            // with blocks of 512 go to 188, then 0, and the third block sounds.
            m_beatWait = std::max<int64_t>(0, m_beatWait - int64_t(n));
            loader.leaveOpenLock();
            return true;
        }
        m_playState = Playing;
    } else if (m_playState == Started) {
        m_playState = Playing;
    }

    // setHold on the deck only stores the wish; it is passed on here once per change, so the
    // smoother does not jump in every block.
    if (m_reader.isHolding() != m_hold) {
        m_reader.setHold(m_hold);
        m_smoother.jumpNext();
    }
    update();
    const double speed = getSpeed();
    // Backwards play never stretches; the reader then holds key lock off.
    const bool keyLock = m_keyLockWanted && speed >= 0.0 && m_reader.keyLockHoldOff() <= 0.0f;
    // The wish and the mode are passed separately: during backwards play or the hold-off the mode
    // drops to 0 while stretching stays enabled.
    m_reader.setTimeStretchEnabled(m_keyLockWanted);
    m_reader.setMode(keyLock ? m_keyLockMode : 0);
    m_reader.setSpeed(speed);
    m_reader.setTempoMultiplier(1.0);
    m_reader.render(out);
    loader.leaveOpenLock();
    afterRenderBlock();

    // The position is cut to whole frames and must exceed the total: with 1000 frames, 1000.9 is
    // not yet past the end and 1001 is. Signed 64-bit values keep a negative position from looking
    // huge.
    const bool pastEnd = int64_t(loader.totalFrames()) < int64_t(m_reader.position());
    loader.setPastEnd(pastEnd);
    return !pastEnd;
}

void AudioDeck::refresh(float milliseconds) { m_reader.refresh(milliseconds); }

void AudioDeck::applyStripe()
{
    Hcy::GP::CriticalSectionGuard guard(m_stripeLock);
    // Clearing on failure keeps the previous track's stripe from showing for this one.
    if (m_entryKey.isNull() || !StripeData::readFile(m_entryKey, m_stripe, nullptr)) m_stripe.clear();
}

StripeData AudioDeck::stripeData() const
{
    Hcy::GP::CriticalSectionGuard guard(m_stripeLock);
    return m_stripe;
}

void AudioDeck::stripeChanged(const ByteKey256& audioId)
{
    // Notices about other tracks are ignored, and a deck without a key matches none.
    if (!m_entryKey.isNull() && audioId.equals(m_entryKey)) applyStripe();
}

// Loads the file, plays it once or twice into a Collected record and writes the results only after
// the last play succeeded, so a false return leaves the output arguments untouched. The deck needs
// its format first, and transients, when given, must hold LiveBeatDetector::kRows lists.
bool AudioDeck::analyseTrack(const Hcy::GP::FileName& file, ProgressFileProcessor* progress, StripeData& overview,
                             TransientList* transients, ByteKey256& analysisKey, int32_t& lengthSeconds,
                             float& gainDb, float& headroomDb, int32_t& bitrateOut,
                             const std::atomic<uint8_t>* abort)
{
    AudioWavePair block;
    if (!block.setRateAndResize(kAnalysisBlockFrames, int32_t(m_rate))) return false;
    stop();
    unload();
    if (loadFile(file) != 0) return false;
    // Cleanup in every case: the deck holds no file between analyses.
    struct Cleanup {
        AudioDeck& deck;
        ~Cleanup()
        {
            deck.stop();
            deck.unload();
        }
    } cleanup{*this};

    AudioStreamLoader& loader = m_reader.loader();
    const uint32_t streamRate = loader.sampleRate();
    const uint32_t announced = loader.totalFrames();
    // A file with no audio has nothing to describe.
    if (announced == 0 || streamRate == 0) return false;

    // What one play of the track collects, sized by the frames it covers.
    struct Collected {
        // Declared before columns, which keeps a reference to it. For the same reason the record
        // must stay at its address, so it is held by pointer.
        ByteKey256 key;
        OverviewKeyBuilder columns;
        LoudnessAnalyzer loudness;
        WaveformDataGenerator waveform;
        double seconds;
        float peak = 0.0f;
        // The frames count at the file's rate but the columns at the deck's: 8640000 frames at
        // 48000 Hz become 7938000 at 44100 Hz, giving 15625 per column. The 500 frames left over
        // fall outside the overview.
        Collected(uint32_t frames, uint32_t streamRate, float deckRate, double seconds)
            : columns(key,
                      uint32_t(uint64_t(double(frames) * double(deckRate) / double(streamRate)) / kOverviewColumns)),
              waveform(deckRate, seconds), seconds(seconds)
        {
            // Stored high byte first: 2000 frames give 7 and 208, while a track of 180.6 seconds
            // gives 0 and 181.
            const uint32_t stored = frames < kShortTrackFrames ? frames : uint32_t(seconds + 0.5);
            key.setByte(0, uint8_t((stored >> 8) & 0xFF));
            key.setByte(1, uint8_t(stored & 0xFF));
            loudness.setup(int32_t(deckRate), 2);
        }
    };
    // The loudness analyzer gets samples at 16-bit scale. The pointers below stay valid only while
    // these vectors are not resized.
    std::vector<float> scaledLeft(kAnalysisBlockFrames), scaledRight(kAnalysisBlockFrames);
    const float* scaled[2] = {scaledLeft.data(), scaledRight.data()};
    // From 10240 Hz up this renders at most 50 ms of sound per refresh: at 44100 Hz four blocks,
    // or 2048 frames.
    const uint32_t rendersPerPass = std::max<uint32_t>(1, uint32_t(m_rate / 10240.0f));

    enum class PlayEnd { Complete, SoundEnded, Stopped };
    // Plays the loaded track from its start into `c` until its frames (or
    // the stream) end; progress runs from `fromPercent` to 100 over them.
    // With `untilShortfall` it stops as soon as the decoder delivers nothing
    // before the end it announced.
    auto playThrough = [&](Collected& c, uint32_t frames, double fromPercent, bool untilShortfall) {
        play();
        double lastPosition = -1.0;
        uint32_t stalled = 0;
        // The frame limit ends the second play, where the sound is shorter than the stream's
        // announced length.
        while (!isPastEnd() && double(m_reader.position()) <= double(frames)) {
            refresh(kRefreshMs);
            for (uint32_t r = 0; r < rendersPerPass; ++r) {
                const bool more = render(&block);
                const float* left = block.left();
                const float* right = block.right();
                c.waveform.addSamples(left, right, int32_t(kAnalysisBlockFrames));
                for (uint32_t i = 0; i < kAnalysisBlockFrames; ++i) {
                    c.peak = std::max(c.peak, std::max(std::fabs(left[i]), std::fabs(right[i])));
                    scaledLeft[i] = left[i] * 32767.0f;
                    scaledRight[i] = right[i] * 32767.0f;
                }
                if (c.columns.active()) c.columns.add(left, right, kAnalysisBlockFrames);
                c.loudness.process(scaled, int32_t(kAnalysisBlockFrames), 2);
                // Tested after collecting, so the block that passes the end still counts.
                if (!more) break;
            }
            // Checked once per pass, so an abort takes effect after at most rendersPerPass more
            // blocks.
            if (abort && abort->load(std::memory_order_relaxed) != 0) return PlayEnd::Stopped;
            if (progress) {
                const double done = c.seconds > 0.0 ? std::clamp(positionSeconds() / c.seconds, 0.0, 1.0) : 1.0;
                // Scales the rest of the way: starting from 40 percent, half the track reports 70.
                // A true answer from the callback stops the analysis.
                if (progress->onAnalysisProgress(float(fromPercent + (100.0 - fromPercent) * done)))
                    return PlayEnd::Stopped;
            }
            if (untilShortfall && loader.hasDecodeShortfall()) return PlayEnd::SoundEnded;
            // A stream that stops moving would never pass its end.
            const double position = m_reader.position();
            // Counts passes in a row; any movement starts the count again.
            stalled = position == lastPosition ? stalled + 1 : 0;
            if (stalled >= kStalledPasses) return PlayEnd::Stopped;
            lastPosition = position;
        }
        return PlayEnd::Complete;
    };

    // Written with this-> because the output parameter of the same name hides the method.
    auto collected = std::make_unique<Collected>(announced, streamRate, m_rate, this->lengthSeconds());
    const PlayEnd first = playThrough(*collected, announced, 0.0, true);
    if (first == PlayEnd::Stopped) return false;
    uint32_t frames = announced;
    if (first == PlayEnd::SoundEnded) {
        // The file holds less sound than its header announced: cut short (a
        // download that stopped) or a damaged length. What played was the
        // sound and then silence; the overview's columns and the stored
        // length depend on the real length, so the sound alone is played
        // again, from a fresh load, with that length. Progress goes on from
        // where the first play left it.
        frames = loader.soundEndFrame();
        if (frames == 0) return false;
        // Taken before the unload, while the position still belongs to the first play.
        const double reached = collected->seconds > 0.0
                                   ? std::clamp(positionSeconds() * 100.0 / collected->seconds, 0.0, 100.0)
                                   : 0.0;
        stop();
        unload();
        // A different announced length means the file is no longer the one just measured, so the
        // measured sound end would not apply.
        if (loadFile(file) != 0 || loader.totalFrames() != announced) return false;
        collected = std::make_unique<Collected>(frames, streamRate, m_rate, double(frames) / double(streamRate));
        if (playThrough(*collected, frames, reached, false) != PlayEnd::Complete) return false;
    }

    collected->waveform.finish();
    collected->waveform.getStripeData(overview);
    // Cut, not rounded: 180.6 seconds give 180 here but 181 in the key.
    lengthSeconds = int32_t(collected->seconds);
    bitrateOut = loader.bitrate();
    // 20 log10(65535) is about 96.33, so the result is the analyzer's gain plus about 7.33 dB.
    gainDb = float(20.0 * std::log10(65535.0) - (89.0 - collected->loudness.gain()));
    // A peak of 0.5 leaves about 6.02 dB, and one above 1 gives a negative value. Pure silence
    // reports 0, as its logarithm does not exist.
    headroomDb = collected->peak > 0.0f ? float(20.0 * std::log10(1.0 / double(collected->peak))) : 0.0f;
    if (transients) {
        const LiveBeatDetector& detector = loader.beatDetector();
        for (uint32_t row = 0; row < LiveBeatDetector::kRows; ++row) {
            TransientList& list = transients[row];
            const uint32_t count = detector.onsetCount(row);
            list.resize(int32_t(count));
            // Onsets are kept in frames of the file and handed out in milliseconds: 22050 at 44100
            // Hz becomes 500.
            for (uint32_t j = 0; j < count; ++j)
                list[int32_t(j)] = detector.onsetPosition(row, int32_t(j)) * 1000.0 / double(streamRate);
        }
    }
    analysisKey = collected->key;
    return true;
}

// The caller owns the deck and must still set its format before loading.
std::unique_ptr<AnalysisDeck> makeAudioDeck(IAppBase* app, int32_t deckIndex, int32_t kind, int32_t keyLockMode,
                                            const Hcy::GP::String& name, const Hcy::GP::String& group)
{
    return std::make_unique<AudioDeck>(app, deckIndex, kind, keyLockMode, name, group);
}

void registerAnalysisDeckFactory() { setAnalysisDeckFactory(&makeAudioDeck); }
