#pragma once
// A track player with a real deck stream reader inside a jog layer (a deck
// channel with its track deck), driven block by block: the control pass,
// the transports, the player's block (the reader renders at the
// transport's speed) and the layer's block with its jog step. The player
// kind here only installs a stream and renders; it stands in for the
// collection-linked player.

#include "Base/Audio/Mixer/Decks/TrackDeck.h"
#include "Base/Audio/Mixer/Decks/TrackPlayer.h"
#include "Base/Audio/Mixer/Decks/UnifiedMacroLayer.h"
#include "Base/Audio/Streams/DeckStreamReader.h"
#include "Base/Audio/Streams/MemoryAudioStream.h"
#include "Base/Audio/Streams/WAVAudioStream.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Database/ContentEntryTrackCue.h"
#include "Base/Utils/JobThread.h"
#include "tests/Base/Audio/Mixer/Decks/DecksTestSupport.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace CuesTest {

using namespace DecksTest;

class ReaderPlayer : public TrackPlayer {
public:
    ReaderPlayer(Controllable* parent, JobThread* jobs) : TrackPlayer(parent, ReaderOption::Track, jobs)
    {
        ownControl.setRunning(true);
        setTransportControl(&ownControl);
    }
    // Load thread: the stream through the loader, the reader at its rate.
    bool install(std::shared_ptr<AudioStream> stream)
    {
        setInstallingStream(true);
        const bool ok = reader()->loader().setStream(stream);
        if (ok) reader()->setSampleRate(reader()->loader().sampleRate());
        setInstallingStream(false);
        return ok;
    }
    bool installFile(const std::string& path)
    {
        setInstallingStream(true);
        const bool ok = reader()->loader().openFile(Hcy::GP::FileName(Hcy::GP::W(path)));
        if (ok) reader()->setSampleRate(reader()->loader().sampleRate());
        setInstallingStream(false);
        return ok;
    }
    int32_t load(const SmartPtr<ContentCollectionMgr>&, uint32_t) override { return hasStream() ? 0 : 1; }
    void unload() override { reader()->loader().close(); }
    void refresh(uint32_t elapsedMs) override { reader()->refresh(float(elapsedMs)); }
    void syncOrArm() override {}
    void phaseSync() override {}
    // Audio thread: a busy loader renders silence.
    void processBlock() override
    {
        AudioWavePair& out = getWorkBuffer();
        AudioStreamLoader& loader = reader()->loader();
        if (!loader.tryEnterOpenLock()) {
            out.clear(out.frames());
            return;
        }
        reader()->setTempoMultiplier(1.0);
        reader()->setSpeed(getSpeed());
        reader()->render(out);
        loader.leaveOpenLock();
        updatePositionDisplay();
    }
    TransportControlInternal ownControl;
};

// Cue records as the collection has them.
inline ContentEntryTrackCue cueRecord(int32_t type, double startMs, double lengthMs = 0.0, int32_t hotcue = -1)
{
    ContentEntryTrackCue c;
    c.setType(type);
    c.setStart(startMs);
    c.setLength(lengthMs);
    c.setHotcue(hotcue);
    return c;
}

// Where mapped input reaches a player control: the channel when it passes
// the command on, else the deck when it forwards it, else the player.
inline Controllable& inputOwner(UnifiedMacroLayer& layer, ReaderPlayer& player, int32_t id)
{
    TrackDeck& deck = *layer.getTrackDeck();
    if (layer.isConnected(id)) return layer;
    if (deck.isConnected(id)) return deck;
    return player;
}

// A click of a decaying 60 Hz burst on every beat from `firstBeat` seconds.
inline std::shared_ptr<MemoryAudioStream> makeClickTrack(double bpm, double seconds, double firstBeat,
                                                         uint32_t rate = 44100)
{
    auto stream = std::make_shared<MemoryAudioStream>(rate);
    AudioWavePair pair;
    const uint32_t frames = uint32_t(seconds * rate);
    pair.resize(frames);
    const double beat = 60.0 / bpm;
    for (uint32_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate - firstBeat;
        const double k = t < 0.0 ? -1.0 : std::fmod(t, beat);
        pair.left()[i] = pair.right()[i] =
            k >= 0.0 && k < 0.1 ? float(0.9 * std::exp(-k * 30.0) * std::sin(2.0 * M_PI * 60.0 * k)) : 0.0f;
    }
    stream->append(pair);
    return stream;
}

// The same samples as a 16-bit stereo WAV file, written with our writer.
inline bool writeWav(const std::string& path, MemoryAudioStream& source)
{
    WAVAudioStream out;
    if (!out.beginWrite(Hcy::GP::FileName(Hcy::GP::W(path)), source.getSampleRate(), 16)) return false;
    AudioWavePair pair;
    const uint32_t frames = source.getTotalFrames();
    if (!pair.resize(frames)) return false;
    std::copy(source.leftData(), source.leftData() + frames, pair.left());
    std::copy(source.rightData(), source.rightData() + frames, pair.right());
    out.writeBlock(pair);
    out.close();
    return true;
}

struct CueRig {
    static constexpr uint32_t kBlock = 128;

    explicit CueRig(std::shared_ptr<AudioStream> stream = nullptr, double bpm = 120.0)
        : layer(u"Channel A",
                [this](TrackDeck& deck) {
                    return std::make_shared<ReaderPlayer>(static_cast<Controllable*>(&deck), &jobs);
                })
    {
        player = static_cast<ReaderPlayer*>(layer.getTrackDeck()->getPlayer().get());
        layer.registerControls(&controls.manager);
        controls.prepare();
        controls.pass();
        layer.setFormat(kBlock, 44100);
        player->setFormat(kBlock, 44100);
        player->reader()->setEngineSampleRate(44100.0);
        if (!stream) stream = makeClickTrack(bpm, 60.0, 0.0);
        installed = player->install(stream);
        player->setReportedValue(bpm);
        fill();
    }

    void fill()
    {
        for (int i = 0; i < 8; ++i) player->refresh(250);
    }
    // One engine block.
    void block()
    {
        controls.pass();
        layer.update();
        player->processBlock();
        layer.processBlock();
        if (handRefresh && ++blocks % 8 == 0) player->refresh(40);
    }
    void blocks_(int n)
    {
        for (int i = 0; i < n; ++i) block();
    }
    // A control of the player where mapped input reaches it: the channel
    // when it passes the command on, else the deck when it forwards it,
    // else the player itself; then the passes that run the handlers.
    void send(int32_t id, const ControlValue& v)
    {
        inputOwner(layer, *player, id).setControlValue(id, v);
        controls.pass();
        controls.pass();
    }
    // The handlers of what the last one wrote, and the transports after.
    void settle()
    {
        controls.pass();
        layer.update();
    }
    void play(bool on)
    {
        layer.setControlValue(kDeckPlay, I(on ? 1 : 0));
        controls.pass();
        settle();
    }
    // Places the play position (stopped deck: at once).
    void seek(double seconds) { player->seekSeconds(seconds, false, false); }
    ControlValue value(int32_t id) const { return valueOf(*player, id); }
    double pos() const { return player->positionSeconds(); }

    JobThread jobs;
    Controls controls;
    UnifiedMacroLayer layer;
    ReaderPlayer* player = nullptr;
    bool installed = false;
    // Off while a refresh thread of the test's decodes ahead.
    bool handRefresh = true;
    uint64_t blocks = 0;
};

} // namespace CuesTest
