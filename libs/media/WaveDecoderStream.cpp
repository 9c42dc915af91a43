#include "libs/media/WaveDecoderStream.h"

#include "libs/ab/AudioBlock.h"
#include "libs/gp/LibraryLog.h"
#include "libs/media/PcmBytes.h"
#include "libs/media/SampleBound.h"

#include <algorithm>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Hcy::MEDIA {

namespace {

// One read holds at most this many bytes: a file of thousands of channels
// reads a few frames per call instead of asking for a huge buffer.
constexpr uint32_t kMaxReadBytes = 256 * 1024;

// The scale of 24- and 32-bit samples: the double 0x3E00000001000000.
constexpr double kIntScale = 4.656612890424627e-10;
constexpr float kScale16 = float(32769.0 / 1073741824.0);
constexpr float kScale8 = 0.0078740157f;

template <class Convert>
void convertChannel(const unsigned char* in, uint32_t stride, uint32_t frames, float* out, Convert convert)
{
    for (uint32_t i = 0; i < frames; ++i, in += stride) out[i] = convert(in);
}

} // namespace

WaveDecoderStream::WaveDecoderStream() = default;

WaveDecoderStream::~WaveDecoderStream()
{
    detachStorage();
}

bool WaveDecoderStream::attachStorage(Hcy::GP::IStorage* storage, bool attached, bool owns)
{
    AudioStream::attachStorage(storage, attached, owns);
    m_stream = std::make_unique<Hcy::GP::Stream>(storage);
    return true;
}

void WaveDecoderStream::detachStorage()
{
    // The chunks point into the stream wrapper: they go first.
    m_data = nullptr;
    m_formatChunk = nullptr;
    m_chunks.clear();
    m_stream.reset();
    m_converter = Converter::None;
    AudioStream::detachStorage();
}

bool WaveDecoderStream::seek(uint32_t frame)
{
    m_position = frame;
    return true;
}

bool WaveDecoderStream::open()
{
    m_format = AudioFormat{};
    m_data = nullptr;
    m_formatChunk = nullptr;
    m_converter = Converter::None;
    m_bytesPerFrame = 0;
    m_position = 0;
    m_chunks.clear();
    if (!m_stream || !m_storage) return false;

    Hcy::GP::Stream& stream = *m_stream;
    m_storage->seek64(0, Hcy::GP::SeekFromStart);
    uint32_t riff = 0, wave = 0;
    readChunkId(stream, riff);
    stream.readInt32();
    readChunkId(stream, wave);
    if (m_storage->hasFailed() || riff != chunkId("RIFF") || wave != chunkId("WAVE")) return false;
    m_storage->seek64(0, Hcy::GP::SeekFromStart);
    if (!m_chunks.parse(stream, false)) {
        const ChunkList::Error error = m_chunks.error();
        if (error == ChunkList::Error::TooManyChunks || error == ChunkList::Error::TooMuchData)
            Hcy::GP::writeLibraryLog(Hcy::GP::kLogWarning,
                                     Hcy::GP::W(std::string("WAV file refused: ") + ChunkList::describe(error)));
        return false;
    }

    auto* data = dynamic_cast<StreamedChunk*>(m_chunks.find(chunkId("data")));
    auto* format = dynamic_cast<WaveFormatChunk*>(m_chunks.find(chunkId("fmt ")));
    if (!data || !format) return false;

    // An extensible record reads as the plain tag of its sub-format.
    const uint32_t tag = format->sampleFormatTag();
    const uint32_t bits = format->bitsPerSample;
    if ((tag != 1 && tag != 3) || format->sampleRate == 0 || format->channels == 0) return false;
    Converter converter = Converter::None;
    if (tag == 3) {
        if (bits == 32) converter = Converter::Float32;
    } else if (bits == 8) {
        converter = Converter::Unsigned8;
    } else if (bits == 16) {
        converter = Converter::Signed16;
    } else if (bits == 20 || bits == 24) {
        converter = Converter::Packed24;
    } else if (bits == 32) {
        converter = Converter::Signed32;
    }
    if (converter == Converter::None) return false;
    // Checked before anything is divided by it; a file whose frames are
    // laid out otherwise would be read out of step.
    const uint32_t bytesPerFrame = format->bytesPerFrame();
    if (format->blockAlign != 0 && format->blockAlign != bytesPerFrame) return false;

    m_data = data;
    m_formatChunk = format;
    m_converter = converter;
    m_bytesPerFrame = bytesPerFrame;

    AudioFormat record;
    record.known = true;
    record.sampleRate = format->sampleRate;
    record.totalFrames = data->availableBytes() / bytesPerFrame;
    record.channels = format->channels;
    record.bitsPerSample = bits;
    const uint64_t bitrate = uint64_t(format->averageBytesPerSecond) * 8;
    record.bitrate = bitrate > 0x7FFFFFFFu ? 0x7FFFFFFFu : uint32_t(bitrate);
    record.variableBitrate = false;
    // Both factors come from the file: their product passes 32 bits (and
    // for 32768 channels of 32 bits without a block align wrapped to 0,
    // which the packet count then divided by).
    const uint64_t perPacket = uint64_t(format->channels) * (format->blockAlign ? format->blockAlign : bytesPerFrame);
    record.framesPerPacket = uint32_t(std::min<uint64_t>(perPacket, 0xFFFFFFFFu));
    record.packetCount = uint32_t(record.totalFrames / perPacket);
    record.seekable = true;
    setFormat(record);
    return true;
}

uint32_t WaveDecoderStream::decode(Hcy::AB::AudioBlock& block)
{
    const uint32_t frames = read(block, m_position);
    m_position += frames;
    m_decodedChannels = m_format.channels;
    return frames;
}

uint32_t WaveDecoderStream::read(Hcy::AB::AudioBlock& block, uint32_t position)
{
    const uint32_t wanted = block.frames();
    const uint32_t channels = std::min<uint32_t>(block.channelCount(), m_format.channels);
    uint32_t delivered = 0;
    if (m_data && m_converter != Converter::None && wanted > 0 && position < m_format.totalFrames) {
        const uint32_t count =
            std::min({wanted, m_format.totalFrames - position, std::max<uint32_t>(1, kMaxReadBytes / m_bytesPerFrame)});
        const uint32_t bytes = count * m_bytesPerFrame;
        if (m_buffer.size() < bytes) m_buffer.resize(bytes);
        // position x bytes per frame stays inside the data chunk, whose size
        // is 32-bit.
        const uint32_t got = m_data->readData(m_buffer.data(), position * m_bytesPerFrame, bytes);
        delivered = got / m_bytesPerFrame;
    }

    const uint32_t bytesPerSample = m_bytesPerFrame / std::max<uint32_t>(1, m_format.channels);
    uint32_t converted = 0; // frames of both channels done by the stereo path
#if defined(__SSE2__)
    // 16-bit stereo into a stereo block, the most common deck file: four
    // frames per step, the same values as the per-channel loop below.
    if (m_converter == Converter::Signed16 && m_format.channels == 2 && channels == 2 && block.channel(0)
        && block.channel(1)) {
        float* left = block.channel(0);
        float* right = block.channel(1);
        const __m128 scale = _mm_set1_ps(kScale16);
        for (; converted + 4 <= delivered; converted += 4) {
            const __m128i frames = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_buffer.data() + converted * 4));
            const __m128i l = _mm_srai_epi32(_mm_slli_epi32(frames, 16), 16);
            const __m128i r = _mm_srai_epi32(frames, 16);
            _mm_storeu_ps(left + converted, _mm_mul_ps(_mm_cvtepi32_ps(l), scale));
            _mm_storeu_ps(right + converted, _mm_mul_ps(_mm_cvtepi32_ps(r), scale));
        }
    }
#endif
    for (uint32_t c = 0; c < channels; ++c) {
        float* const samples = block.channel(c);
        if (!samples) continue;
        const unsigned char* in = m_buffer.data() + converted * m_bytesPerFrame + c * bytesPerSample;
        const uint32_t stride = m_bytesPerFrame;
        const uint32_t rest = delivered - converted;
        float* const out = samples + converted;
        switch (m_converter) {
        case Converter::Unsigned8:
            convertChannel(in, stride, rest, out, [](const unsigned char* p) { return float(*p) * kScale8 - 1.0f; });
            break;
        case Converter::Signed16:
            convertChannel(in, stride, rest, out, [](const unsigned char* p) { return float(littleInt16(p)) * kScale16; });
            break;
        case Converter::Packed24:
            convertChannel(in, stride, rest, out, [](const unsigned char* p) {
                return float(double(littleInt24High(p)) * kIntScale);
            });
            break;
        case Converter::Signed32:
            convertChannel(in, stride, rest, out, [](const unsigned char* p) { return float(double(littleInt32(p)) * kIntScale); });
            break;
        case Converter::Float32:
            convertChannel(in, stride, rest, out, [](const unsigned char* p) { return boundSample(littleFloat32(p)); });
            break;
        case Converter::None: break;
        }
        // Past the end of the data: silence, never what the buffer held
        // (zero bytes would decode to full scale in 8-bit).
        if (delivered < wanted) std::memset(samples + delivered, 0, (wanted - delivered) * sizeof(float));
        block.state(c).peakValid.store(false, std::memory_order_relaxed);
    }
    return delivered;
}

} // namespace Hcy::MEDIA
