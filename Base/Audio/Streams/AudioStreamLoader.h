#pragma once
// The per-player holder of the track's AudioStream: opens a file through the
// stream factory (or takes a stream that is already open), keeps what the
// player reads of it (rate, frames, bitrate, length) and drops it on close.
//
// Opening and installing end in the prepare step: a stream below 11025 Hz
// is not played, and the scratch block buffer is sized to one block. A
// failed open keeps the reader's "encrypted" answer until the player takes
// it.
//
// An MP3 stream's open scans the whole file under the locks; close first
// raises that decoder's abort flag, so that a scan in progress on the load
// thread ends soon instead of making close wait for all of it.
//
// Locks: openFile, setStream and close hold the open lock, the buffer lock
// and the refresh lock, taken in that order. The refresh thread only
// try-enters the refresh lock, and a player on the audio thread only
// try-enters the open lock (tryEnterOpenLock), so neither waits for a load.
//
// Threads: openFile, setStream and close run on the load thread; the
// readers are only called by the thread holding the locks; never the audio
// thread.

#include "Base/Audio/Streams/AudioWavePair.h"
#include "Base/Audio/Streams/StreamFactory.h"
#include "libs/gp/CriticalSection.h"
#include "libs/gp/FileName.h"

#include <cstdint>
#include <memory>

class AudioStream;

namespace Hcy::MEDIA {
class MP3DecoderStream;
}

class AudioStreamLoader {
public:
    static constexpr uint32_t kMinimumSampleRate = 11025;

    AudioStreamLoader();
    virtual ~AudioStreamLoader();
    AudioStreamLoader(const AudioStreamLoader&) = delete;
    AudioStreamLoader& operator=(const AudioStreamLoader&) = delete;

    // Chooses the reader by the file's type, opens the file with it and
    // prepares for it. False, with no stream installed, when there is no
    // reader, the reader cannot open the file or the prepare step fails.
    bool openFile(const Hcy::GP::FileName& fileName);
    // Installs a stream that is already open (a MemoryAudioStream, say);
    // false and nothing changed for null, else the prepare step's answer.
    bool setStream(std::shared_ptr<AudioStream> stream);
    bool hasStream() const { return m_stream != nullptr; }
    // Raises the installed MP3 decoder's abort flag (without waiting for
    // anything), then releases the stream under the locks; the position
    // goes back to 0. Any thread.
    void close();
    // The stream's auxiliary value; -1.0 without a stream.
    float getStreamValue() const;

    const std::shared_ptr<AudioStream>& stream() const { return m_stream; }
    // The MP3 decoder inside the installed (or opening) stream, or null.
    // The thread holding the locks only.
    Hcy::MEDIA::MP3DecoderStream* mp3Decoder() const { return m_mp3Decoder; }
    const Hcy::GP::FileName& fileName() const { return m_fileName; }
    uint32_t sampleRate() const { return m_sampleRate; }
    uint32_t totalFrames() const { return m_totalFrames; }
    int32_t bitrate() const { return m_bitrate; }
    float lengthMs() const { return m_lengthMs; }
    int32_t position() const { return m_position; }
    uint32_t lastSlot() const { return m_lastSlot; }
    bool isPastEnd() const { return m_pastEnd; }
    void setPastEnd(bool pastEnd) { m_pastEnd = pastEnd; }
    float readAheadFraction() const { return m_readAheadFraction; }
    const AudioWavePair& scratchBlock() const { return m_scratch; }
    // Whether the last failed open failed on encrypted audio; reading clears it.
    bool takeEncrypted();

    // The player's hold around a render on the audio thread: never waits.
    bool tryEnterOpenLock() { return m_openLock.tryEnter(); }
    void leaveOpenLock() { m_openLock.leave(); }

protected:
    // The reader of a kind (the stream factory's); a test may offer others.
    virtual std::shared_ptr<AudioStream> makeReader(StreamReaderKind kind);

private:
    // Takes the installed stream's figures and checks that it can be played;
    // drops the stream when not.
    bool prepareStream();
    // Installs a stream (null drops it), remembering its MP3 decoder.
    void installStream(std::shared_ptr<AudioStream> stream);
    void dropStream() { installStream(nullptr); }

    std::shared_ptr<AudioStream> m_stream;
    // Set and cleared under m_decoderLock, before the stream it points into
    // is released, so that close may raise its abort flag from any thread.
    Hcy::MEDIA::MP3DecoderStream* m_mp3Decoder = nullptr;
    Hcy::GP::CriticalSection m_decoderLock;
    Hcy::GP::FileName m_fileName;
    uint32_t m_lastSlot = 0;
    bool m_pastEnd = false;
    bool m_encrypted = false;
    float m_lengthMs = 0.0f;
    float m_readAheadFraction = 0.5f;
    uint32_t m_sampleRate = 44100;
    uint32_t m_totalFrames = 0;
    int32_t m_bitrate = 0;
    int32_t m_position = 0;
    Hcy::GP::CriticalSection m_openLock;
    Hcy::GP::CriticalSection m_refreshLock;
    Hcy::GP::CriticalSection m_bufferLock;
    AudioWavePair m_scratch;
};
