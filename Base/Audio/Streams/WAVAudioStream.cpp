#include "Base/Audio/Streams/WAVAudioStream.h"

#include "Base/Audio/Streams/AudioWavePair.h"
#include "Base/Audio/Streams/PcmFrames.h"
#include "libs/gp/FileName.h"
#include "libs/media/PcmBytes.h"
#include "libs/gp/LibraryLog.h"
#include "libs/media/ChunkList.h"
#include "libs/media/RiffChunk.h"
#include "libs/media/SampleBound.h"

#include <algorithm>
#include <cstring>

namespace {

bool writeId(Hcy::GP::Stream& stream, const char (&id)[5])
{
    return Hcy::MEDIA::writeChunkId(stream, Hcy::MEDIA::chunkId(id));
}

PcmFormat pcmFormatOf(uint32_t bits)
{
    return bits == 16 ? PcmFormat::Signed16 : bits == 24 ? PcmFormat::Signed24 : PcmFormat::Signed32;
}

// What the header repair reads of a file's end: an APE footer before an
// ID3v1 tag, and both.
constexpr uint32_t kId3v1Bytes = 128;
constexpr uint32_t kApeFooterBytes = 32;
constexpr uint32_t kTailBytes = kId3v1Bytes + kApeFooterBytes;

// Whether the bytes after a file's stated data (from `dataEnd` to `size`)
// carry what another program puts after the audio without counting it in
// the RIFF size: an ID3v1 tag ("TAG" and 125 bytes that end the file), an
// APE tag (its 32-byte footer "APETAGEX" ends the file or comes just
// before an ID3v1 tag), or a chunk a tagger appended (four printable
// characters and a size that fits in the file) right after the data or its
// pad byte. Our writer leaves none of these.
enum class AfterData { Frames, Foreign, Unreadable };
AfterData bytesAfterData(Hcy::GP::FileStorage& file, uint64_t size, uint64_t dataEnd, bool padded)
{
    if (size <= dataEnd) return AfterData::Frames;
    unsigned char tail[kTailBytes];
    const uint64_t tailStart = size - std::min<uint64_t>(size - dataEnd, kTailBytes);
    const uint32_t tailBytes = uint32_t(size - tailStart);
    file.seek64(int64_t(tailStart), Hcy::GP::SeekFromStart);
    if (file.read(tail, tailBytes) != tailBytes) return AfterData::Unreadable;
    // Whether `id` stands `fromEnd` bytes before the end, after the data.
    auto endsWith = [&](uint32_t fromEnd, const char* id, size_t n) {
        return fromEnd <= tailBytes && std::memcmp(tail + (tailBytes - fromEnd), id, n) == 0;
    };
    if (endsWith(kId3v1Bytes, "TAG", 3)) return AfterData::Foreign;
    if (endsWith(kApeFooterBytes, "APETAGEX", 8) || endsWith(kTailBytes, "APETAGEX", 8)) return AfterData::Foreign;
    for (uint64_t at = dataEnd; at <= dataEnd + (padded ? 1 : 0); ++at) {
        unsigned char chunk[8];
        if (at + 8 > size) break;
        file.seek64(int64_t(at), Hcy::GP::SeekFromStart);
        if (file.read(chunk, 8) != 8) return AfterData::Unreadable;
        const bool printable = std::all_of(chunk, chunk + 4, [](unsigned char c) { return c >= 0x20 && c <= 0x7E; });
        const uint64_t chunkSize = uint32_t(Hcy::MEDIA::littleInt32(chunk + 4));
        if (printable && at + 8 + chunkSize <= size) return AfterData::Foreign;
    }
    return AfterData::Frames;
}

} // namespace

WAVAudioStream::WAVAudioStream() = default;

WAVAudioStream::~WAVAudioStream()
{
    close();
}

int32_t WAVAudioStream::getBitrate() const
{
    if (!m_open) return -1;
    const uint64_t rate = uint64_t(m_bitsPerSample) * m_sampleRate * (m_stereo ? 2 : 1);
    return rate > 0x7FFFFFFFu ? 0x7FFFFFFF : int32_t(rate);
}

uint32_t WAVAudioStream::getTotalFrames() const
{
    if (m_writing) return m_blockAlign ? m_writtenBytes / m_blockAlign : 0;
    return m_totalFrames;
}

uint32_t WAVAudioStream::getBlockCount() const
{
    return uint32_t((uint64_t(getTotalFrames()) + kBlockFrames - 1) / kBlockFrames);
}

void WAVAudioStream::seekToBlock(uint32_t block)
{
    m_position = uint64_t(block) * kBlockFrames;
    m_seekPending = true;
}

uint32_t WAVAudioStream::getCurrentBlock() const
{
    return uint32_t((m_position + kBlockFrames - 1) / kBlockFrames);
}

// ---- reading -------------------------------------------------------------------

bool WAVAudioStream::open(const char16_t* path)
{
    close();
    m_position = 0;
    m_writing = false;
    if (!path) return false;
    const Hcy::GP::FileName name{Hcy::GP::String(path)};
    if (!m_file.open(name, Hcy::GP::StorageModeRead)) {
        m_file.close();
        return false;
    }
    m_file.setByteOrder(Hcy::GP::ByteOrderLittleEndian);
    Hcy::GP::IStorage& storage = m_file.file();
    const int64_t fileSize = m_file.file().getSize();
    auto fail = [this] {
        m_file.close();
        m_blockAlign = 0;
        m_sampleRate = 44100;
        m_bitsPerSample = 16;
        return false;
    };

    const uint32_t riff = Hcy::MEDIA::readChunkId(m_file);
    m_file.readInt32();
    const uint32_t wave = Hcy::MEDIA::readChunkId(m_file);
    if (storage.hasFailed() || riff != Hcy::MEDIA::chunkId("RIFF") || wave != Hcy::MEDIA::chunkId("WAVE")) return fail();

    bool haveFormat = false;
    for (uint32_t walked = 0;; ++walked) {
        // Millions of empty chunks would take minutes to walk.
        if (walked >= Hcy::MEDIA::ChunkList::kMaxChunks) {
            Hcy::GP::writeLibraryLog(Hcy::GP::kLogWarning, Hcy::GP::W("WAV file refused: more than 1024 chunks"));
            return fail();
        }
        const int64_t at = storage.getPosition64();
        // No room for another chunk header: the file ended without "data".
        if (at < 0 || at + 8 > fileSize) return fail();
        const uint32_t id = Hcy::MEDIA::readChunkId(m_file);
        const uint32_t size = uint32_t(m_file.readInt32());
        if (storage.hasFailed()) return fail();
        const int64_t payload = at + 8;
        const int64_t end = payload + int64_t(size);

        if (id == Hcy::MEDIA::chunkId("data")) {
            // Without a format there is nothing to divide the data by.
            if (!haveFormat) return fail();
            // A data chunk the file cuts short delivers what is there.
            const int64_t present = std::min<int64_t>(size, fileSize - payload);
            m_dataStart = uint64_t(payload);
            m_totalFrames = uint32_t(present / m_blockAlign);
            m_buffer.reset(new (std::nothrow) unsigned char[size_t(m_blockAlign) * kBlockFrames]);
            if (!m_buffer) return fail();
            m_name = name.namePart();
            m_open = true;
            m_seekPending = false;
            return true;
        }
        // Every other chunk lies wholly inside the file.
        if (end > fileSize) return fail();
        if (id == Hcy::MEDIA::chunkId("fmt ")) {
            if (!readFormat(size)) return fail();
            haveFormat = true;
        }
        // An odd chunk is followed by a pad byte; a writer that left it out
        // put the next id there, and no id starts with a 0 byte.
        int64_t next = end;
        if ((size & 1) && next < fileSize) {
            storage.seek64(next, Hcy::GP::SeekFromStart);
            if (m_file.readInt8() == 0) ++next;
        }
        storage.seek64(next, Hcy::GP::SeekFromStart);
        if (storage.hasFailed()) return fail();
    }
}

bool WAVAudioStream::readFormat(uint32_t size)
{
    if (size < 16) return false;
    uint32_t tag = uint16_t(m_file.readInt16());
    const uint32_t channels = uint16_t(m_file.readInt16());
    const uint32_t rate = uint32_t(m_file.readInt32());
    m_file.readInt32(); // byte rate: worked out from the rest
    uint32_t blockAlign = uint16_t(m_file.readInt16());
    const uint32_t bits = uint16_t(m_file.readInt16());
    if (m_file.file().hasFailed()) return false;
    if (tag == Hcy::MEDIA::kWaveFormatExtensible && size >= Hcy::MEDIA::WaveFormatChunk::kExtensibleSize) {
        // The extension names the real format: read as its plain tag.
        unsigned char skipped[8]; // cbSize, valid bits, channel mask
        unsigned char guid[16];
        if (m_file.read(skipped, sizeof skipped) != sizeof skipped || m_file.read(guid, sizeof guid) != sizeof guid)
            return false;
        tag = Hcy::MEDIA::waveSubFormatTag(guid);
    }
    if (tag != 1 && tag != 3) return false;
    if (channels != 1 && channels != 2) return false;
    if (rate == 0) return false;
    const bool depthKnown = tag == 3 ? bits == 32 : (bits == 8 || bits == 16 || bits == 20 || bits == 24 || bits == 32);
    if (!depthKnown) return false;
    // Frames are whole bytes per sample, channel after channel: another
    // block align would read frames out of step or past the read buffer.
    const uint32_t frameBytes = channels * ((bits + 7) / 8);
    if (blockAlign == 0) blockAlign = frameBytes;
    if (blockAlign != frameBytes) return false;
    m_sampleRate = rate;
    m_bitsPerSample = bits;
    m_blockAlign = blockAlign;
    m_stereo = channels == 2;
    m_float = tag == 3;
    return true;
}

uint32_t WAVAudioStream::readBlock(float* left, float* right)
{
    if (!m_open || m_writing || !left || !right) return 0;
    Hcy::GP::IStorage& storage = m_file.file();
    if (m_seekPending) {
        storage.seek64(int64_t(m_dataStart + m_position * m_blockAlign), Hcy::GP::SeekFromStart);
        m_seekPending = false;
    }
    uint32_t n = 0;
    if (m_position + kBlockFrames < m_totalFrames) n = kBlockFrames;
    else if (m_position < m_totalFrames) n = uint32_t(m_totalFrames - m_position);
    if (n == 0) {
        std::fill(left, left + kBlockFrames, 0.0f);
        std::fill(right, right + kBlockFrames, 0.0f);
        return 0;
    }
    const uint32_t got = storage.read(m_buffer.get(), n * m_blockAlign);
    const uint32_t frames = got / m_blockAlign;
    // A file that shrank under us: read again from the right place next time.
    if (frames < n) m_seekPending = true;
    convert(frames, left, right);
    std::fill(left + frames, left + kBlockFrames, 0.0f);
    std::fill(right + frames, right + kBlockFrames, 0.0f);
    m_position += n;
    return frames;
}

void WAVAudioStream::convert(uint32_t frames, float* left, float* right) const
{
    const unsigned char* in = m_buffer.get();
    switch (m_bitsPerSample) {
    case 8:
        convertPcmFrames<1>(in, frames, m_stereo, left, right, [](const unsigned char* p) { return float(int32_t(*p) - 128) * (1.0f / 128.0f); });
        break;
    case 16:
        convertPcmFrames<2>(in, frames, m_stereo, left, right, [](const unsigned char* p) { return float(Hcy::MEDIA::littleInt16(p)) * (1.0f / kPcm16Scale); });
        break;
    case 20:
    case 24:
        convertPcmFrames<3>(in, frames, m_stereo, left, right, [](const unsigned char* p) { return float(Hcy::MEDIA::littleInt24High(p)) * float(1.0 / kPcm32Scale); });
        break;
    case 32:
        if (m_float)
            convertPcmFrames<4>(in, frames, m_stereo, left, right, [](const unsigned char* p) {
                return Hcy::MEDIA::boundSample(Hcy::MEDIA::littleFloat32(p));
            });
        else
            convertPcmFrames<4>(in, frames, m_stereo, left, right, [](const unsigned char* p) { return float(Hcy::MEDIA::littleInt32(p)) * float(1.0 / kPcm32Scale); });
        break;
    default: break;
    }
}

// ---- writing -------------------------------------------------------------------

bool WAVAudioStream::beginWrite(const Hcy::GP::FileName& name, uint32_t sampleRate, uint32_t bitsPerSample)
{
    close();
    if (bitsPerSample != 16 && bitsPerSample != 24 && bitsPerSample != 32) return false;
    if (!m_file.open(name, Hcy::GP::StorageModeWrite)) {
        m_file.close();
        return false;
    }
    m_file.setByteOrder(Hcy::GP::ByteOrderLittleEndian);
    m_sampleRate = sampleRate;
    m_bitsPerSample = bitsPerSample;
    m_blockAlign = 2 * ((bitsPerSample + 7) / 8);
    m_stereo = true;
    m_float = false;
    m_writtenBytes = 0;
    m_buffer.reset(new (std::nothrow) unsigned char[size_t(m_blockAlign) * kBlockFrames]);

    Hcy::GP::Stream& s = m_file;
    const bool written = m_buffer && writeId(s, "RIFF") && s.writeInt32(36) == 4 && writeId(s, "WAVE")
                         && writeId(s, "fmt ") && s.writeInt32(16) == 4 && s.writeInt16(1) == 2 && s.writeInt16(2) == 2
                         && s.writeInt32(int32_t(sampleRate)) == 4
                         && s.writeInt32(int32_t(sampleRate * m_blockAlign)) == 4
                         && s.writeInt16(int16_t(m_blockAlign)) == 2 && s.writeInt16(int16_t(bitsPerSample)) == 2
                         && writeId(s, "data") && s.writeInt32(0) == 4;
    if (!written) {
        m_file.close();
        m_buffer.reset();
        return false;
    }
    m_name = name.namePart();
    m_open = true;
    m_writing = true;
    return true;
}

uint32_t WAVAudioStream::writeBlock(const AudioWavePair& pair)
{
    const uint32_t frames = pair.frames();
    if (!m_open || !m_writing || frames == 0) return 0;
    // The sizes in the header are 32-bit: a block that would pass them is
    // refused whole rather than wrapping the header.
    if (uint64_t(m_writtenBytes) + uint64_t(frames) * m_blockAlign > m_dataLimit) return 0;
    const PcmFormat format = pcmFormatOf(m_bitsPerSample);
    uint32_t written = 0;
    for (uint32_t start = 0; start < frames; start += kBlockFrames) {
        const uint32_t bytes = pair.toPcm(m_buffer.get(), format, start, std::min(kBlockFrames, frames - start));
        const uint32_t done = m_file.write(m_buffer.get(), bytes);
        written += done;
        m_writtenBytes += done;
        if (done != bytes) break;
    }
    return written;
}

bool WAVAudioStream::finishWrite()
{
    if (!m_writing) {
        close();
        return true;
    }
    Hcy::GP::Stream& s = m_file;
    // A full disk loses what the handle still buffered (counted as written)
    // and keeps part of the write that failed (not counted): the header
    // states the whole frames the file holds. The sizes are patched over
    // bytes already on disk, which needs no space.
    m_file.file().flush();
    const int64_t size = m_file.file().getSize();
    if (size >= int64_t(kHeaderBytes) && m_blockAlign) {
        const uint64_t held = uint64_t(size - kHeaderBytes) / m_blockAlign * m_blockAlign;
        if (held <= m_dataLimit) m_writtenBytes = uint32_t(held);
    }
    m_file.file().seek64(0, Hcy::GP::SeekFromStart);
    bool ok = writeId(s, "RIFF") && s.writeInt32(int32_t(m_writtenBytes + 36)) == 4;
    m_file.file().seek64(36, Hcy::GP::SeekFromStart);
    ok = writeId(s, "data") && s.writeInt32(int32_t(m_writtenBytes)) == 4 && ok;
    ok = m_file.close() && ok;
    m_buffer.reset();
    m_name.clear();
    m_open = false;
    m_writing = false;
    m_writtenBytes = 0;
    return ok;
}

bool WAVAudioStream::updateHeader()
{
    if (!m_writing) return false;
    Hcy::GP::FileStorage& file = m_file.file();
    Hcy::GP::Stream& s = m_file;
    // The data first: a header that counted bytes still in the handle's
    // buffer would promise frames a killed writer never wrote.
    if (!file.flush()) return false;
    const uint64_t end = uint64_t(kHeaderBytes) + m_writtenBytes;
    file.seek64(4, Hcy::GP::SeekFromStart);
    bool ok = s.writeInt32(int32_t(m_writtenBytes + 36)) == 4;
    file.seek64(40, Hcy::GP::SeekFromStart);
    ok = s.writeInt32(int32_t(m_writtenBytes)) == 4 && ok;
    file.seek64(int64_t(end), Hcy::GP::SeekFromStart);
    return file.flush() && ok && !file.hasFailed();
}

WAVAudioStream::HeaderRepair WAVAudioStream::repairHeaderSizes(const Hcy::GP::FileName& name, uint32_t& frames,
                                                               uint32_t* sampleRate)
{
    frames = 0;
    if (sampleRate) *sampleRate = 0;
    unsigned char h[kHeaderBytes];
    Hcy::GP::FileStream in;
    if (!in.open(name, Hcy::GP::StorageModeRead)) return HeaderRepair::Failed;
    const int64_t size = in.file().getSize();
    if (size < int64_t(kHeaderBytes)) return HeaderRepair::NotOurLayout;
    if (in.file().read(h, kHeaderBytes) != kHeaderBytes) return HeaderRepair::Failed;
    using Hcy::MEDIA::littleInt16;
    using Hcy::MEDIA::littleInt32;
    auto is = [&](size_t at, const char* id) { return std::memcmp(h + at, id, 4) == 0; };
    const uint32_t riffSize = uint32_t(littleInt32(h + 4));
    const uint32_t tag = uint16_t(littleInt16(h + 20));
    const uint32_t channels = uint16_t(littleInt16(h + 22));
    const uint32_t rate = uint32_t(littleInt32(h + 24));
    const uint32_t blockAlign = uint16_t(littleInt16(h + 32));
    const uint32_t bits = uint16_t(littleInt16(h + 34));
    const uint32_t dataSize = uint32_t(littleInt32(h + 40));
    const bool layout = is(0, "RIFF") && is(8, "WAVE") && is(12, "fmt ") && littleInt32(h + 16) == 16 && tag == 1 &&
                        (channels == 1 || channels == 2) && rate != 0 && (bits == 8 || bits == 16 || bits == 24 || bits == 32) &&
                        blockAlign == channels * bits / 8 && is(36, "data");
    if (!layout) return HeaderRepair::NotOurLayout;
    // The writer patches the RIFF size first and the data size after it: a
    // kill between the two leaves a RIFF size ahead of the data's, by whole
    // frames the file holds. Any other difference is another writer's (a
    // chunk after the data counted in the RIFF size; one that passes these
    // tests is found by its id below).
    const uint64_t riffData = uint64_t(riffSize) - 36;
    const bool sizesAgree = uint64_t(riffSize) == uint64_t(dataSize) + 36;
    const bool torn = uint64_t(riffSize) > uint64_t(dataSize) + 36 && dataSize % blockAlign == 0 &&
                      (riffData - dataSize) % blockAlign == 0 && riffData <= uint64_t(size) - kHeaderBytes;
    if (!sizesAgree && !torn) return HeaderRepair::NotOurLayout;
    const uint64_t limit = kMaxDataBytes / blockAlign * blockAlign;
    const uint64_t held = std::min<uint64_t>(uint64_t(size) - kHeaderBytes, limit) / blockAlign * blockAlign;
    if (held <= dataSize) {
        if (sampleRate) *sampleRate = rate;
        frames = uint32_t(std::min<uint64_t>(dataSize, held) / blockAlign);
        return HeaderRepair::Sound;
    }
    // A file another program wrote or tagged (a user copies it into the
    // recordings folder) can carry a tag or a chunk after its data that
    // its RIFF size leaves out; grown over them, the data would play the
    // tag as noise from then on. Such a file is not this writer's and is
    // left as it is. A killed recording whose last frames happen to look
    // like a tag is left unrepaired as well: it still reads up to its
    // stated size, which loses less than turning a user's tag into audio.
    switch (bytesAfterData(in.file(), uint64_t(size), kHeaderBytes + uint64_t(dataSize), dataSize % 2 != 0)) {
    case AfterData::Frames: break;
    case AfterData::Foreign: return HeaderRepair::NotOurLayout;
    case AfterData::Unreadable: return HeaderRepair::Failed;
    }
    in.close();
    // Both sizes lie over bytes the file has: rewriting them needs no space.
    Hcy::GP::FileStream out;
    if (!out.open(name, Hcy::GP::StorageModeReadWrite)) return HeaderRepair::Failed;
    out.setByteOrder(Hcy::GP::ByteOrderLittleEndian);
    Hcy::GP::Stream& s = out;
    out.file().seek64(4, Hcy::GP::SeekFromStart);
    bool ok = s.writeInt32(int32_t(uint32_t(held) + 36)) == 4;
    out.file().seek64(40, Hcy::GP::SeekFromStart);
    ok = s.writeInt32(int32_t(uint32_t(held))) == 4 && ok;
    ok = out.close() && ok;
    if (!ok) return HeaderRepair::Failed;
    if (sampleRate) *sampleRate = rate;
    frames = uint32_t(held / blockAlign);
    return HeaderRepair::Repaired;
}

void WAVAudioStream::close()
{
    if (m_writing) {
        finishWrite();
        return;
    }
    m_file.close();
    m_buffer.reset();
    m_name.clear();
    m_position = 0;
    m_totalFrames = 0;
    m_open = false;
    m_seekPending = false;
}
