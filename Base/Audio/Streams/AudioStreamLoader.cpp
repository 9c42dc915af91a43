#include "Base/Audio/Streams/AudioStreamLoader.h"

#include "Base/Audio/Streams/AudioStream.h"
#include "Base/Audio/Streams/WrapperAudioStream.h"
#include "libs/media/MP3DecoderStream.h"

namespace {

// The loader's three locks for a load or close, in their fixed order.
class LoadLocks {
public:
    LoadLocks(Hcy::GP::CriticalSection& open, Hcy::GP::CriticalSection& buffer, Hcy::GP::CriticalSection& refresh)
        : m_open(open), m_buffer(buffer), m_refresh(refresh)
    {
    }

private:
    Hcy::GP::CriticalSectionGuard m_open;
    Hcy::GP::CriticalSectionGuard m_buffer;
    Hcy::GP::CriticalSectionGuard m_refresh;
};

} // namespace

AudioStreamLoader::AudioStreamLoader() = default;

AudioStreamLoader::~AudioStreamLoader() = default;

std::shared_ptr<AudioStream> AudioStreamLoader::makeReader(StreamReaderKind kind)
{
    return createStreamReader(kind);
}

bool AudioStreamLoader::openFile(const Hcy::GP::FileName& fileName)
{
    LoadLocks hold(m_openLock, m_bufferLock, m_refreshLock);
    m_totalFrames = 0;
    m_bitrate = 0;
    m_lengthMs = 0.0f;
    m_fileName = fileName;
    const StreamReaderKind kind = chooseStreamReader(m_fileName);
    dropStream();
    installStream(makeReader(kind));
    if (!m_stream) return false;
    if (m_stream->open(m_fileName.fullPath().c_str())) return prepareStream();
    m_encrypted = m_stream->isEncrypted();
    dropStream();
    return false;
}

bool AudioStreamLoader::setStream(std::shared_ptr<AudioStream> stream)
{
    if (!stream) return false;
    LoadLocks hold(m_openLock, m_bufferLock, m_refreshLock);
    installStream(std::move(stream));
    return prepareStream();
}

bool AudioStreamLoader::prepareStream()
{
    m_pastEnd = false;
    m_totalFrames = m_stream->getTotalFrames();
    m_bitrate = m_stream->getBitrate();
    m_sampleRate = m_stream->getSampleRate();
    m_lengthMs = m_sampleRate ? float(double(m_totalFrames) / (double(m_sampleRate) * 0.001)) : 0.0f;
    m_position = 0;
    m_lastSlot = 0;
    if (m_sampleRate < kMinimumSampleRate) {
        dropStream();
        return false;
    }
    // A scratch buffer the heap refuses leaves the stream installed: the
    // refresh turns find it without storage and decode nothing.
    m_scratch.resize(m_stream->getBlockFrames());
    return true;
}

void AudioStreamLoader::installStream(std::shared_ptr<AudioStream> stream)
{
    using MP3Reader = WrapperAudioStream<Hcy::MEDIA::MP3DecoderStream, 1024>;
    auto* mp3 = dynamic_cast<MP3Reader*>(stream.get());
    {
        // The pointer is forgotten before the old stream goes.
        Hcy::GP::CriticalSectionGuard guard(m_decoderLock);
        m_mp3Decoder = mp3 ? &mp3->decoder() : nullptr;
    }
    m_stream = std::move(stream);
}

void AudioStreamLoader::close()
{
    {
        // Not under the load locks: a load in progress holds them while it
        // scans, and the flag is what ends that scan.
        Hcy::GP::CriticalSectionGuard guard(m_decoderLock);
        if (m_mp3Decoder) m_mp3Decoder->abort();
    }
    LoadLocks hold(m_openLock, m_bufferLock, m_refreshLock);
    if (!m_stream) return;
    dropStream();
    m_position = 0;
}

float AudioStreamLoader::getStreamValue() const
{
    return m_stream ? m_stream->getAuxiliaryValue() : -1.0f;
}

bool AudioStreamLoader::takeEncrypted()
{
    const bool encrypted = m_encrypted;
    m_encrypted = false;
    return encrypted;
}
