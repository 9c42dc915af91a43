#include "Base/Analysis/TransientsFile.h"

#include <climits>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "Base/Analysis/LiveBeatDetector.h"
#include "Base/Analysis/TransientList.h"
#include "Base/Utils/ByteKey256.h"
#include "Base/Utils/Stripe/AnalysisFilePath.h"
#include "libs/gp/BinaryStream.h"
#include "libs/gp/FileName.h"
#include "libs/gp/FileSystem.h"
#include "libs/gp/PosixIo.h"

using Hcy::GP::FileName;
using Hcy::GP::Stream;

namespace {

// The length field before the stored id; written as the id's size, ignored
// on reading.
constexpr uint32_t kIdLength = ByteKey256::kSize;

std::mutex g_folderLock;
FileName g_folder;

// Bytes left between the stream's position and the end of its data; 0 when
// that cannot be told.
uint64_t remainingBytes(Stream& stream)
{
    Hcy::GP::IStorage* storage = stream.storage();
    if (!storage || !storage->isGood()) return 0;
    const int64_t position = storage->getPosition64();
    const int64_t size = Hcy::GP::storageSize64(*storage);
    return position >= 0 && size > position ? uint64_t(size - position) : 0;
}

bool writeList(Stream& stream, const TransientList& list)
{
    const int32_t count = list.count();
    bool written = stream.writeInt32(count) == 4;
    for (int32_t i = 0; written && i < count; ++i) written = stream.writeDouble(list[i]) == 8;
    return written;
}

// One list into `out`. The count comes from the file: it must fit in what
// the stream still holds before anything is allocated for it.
bool readList(Stream& stream, TransientList& out)
{
    const uint32_t count = uint32_t(stream.readInt32());
    if (stream.storage()->hasFailed()) return false;
    if (count > uint32_t(INT32_MAX) || uint64_t(count) * sizeof(double) > remainingBytes(stream)) {
        stream.storage()->setFailed();
        return false;
    }
    TransientList list;
    list.resize(int32_t(count));
    for (uint32_t i = 0; i < count; ++i) list[int32_t(i)] = stream.readDouble();
    if (stream.storage()->hasFailed()) return false;
    out = std::move(list);
    return true;
}

bool writeStreamForm(Stream& stream, const TransientList* markers)
{
    bool written = stream.writeInt8(int8_t(TransientsFile::kVersion)) == 1 &&
                   stream.writeInt32(TransientList::kBands) == 4;
    for (int32_t i = 0; written && i < TransientList::kBands; ++i) written = writeList(stream, markers[i]);
    return written;
}

} // namespace

bool serializeTransients(Stream& stream, TransientList* markers, bool write)
{
    if (!stream.storage()) return false;
    if (write) return writeStreamForm(stream, markers);

    if (uint8_t(stream.readInt8()) != TransientsFile::kVersion || stream.storage()->hasFailed()) return false;
    const int32_t lists = stream.readInt32();
    if (stream.storage()->hasFailed()) return false;
    // Read into scratch lists first: a stream that breaks off leaves the
    // caller's lists as they were.
    TransientList read[TransientList::kBands];
    const int32_t kept = lists < 0 ? 0 : (lists < TransientList::kBands ? lists : TransientList::kBands);
    for (int32_t i = 0; i < kept; ++i)
        if (!readList(stream, read[i])) return false;
    for (int32_t i = 0; i < kept; ++i) markers[i] = std::move(read[i]);
    return true;
}

bool initTransientsFolder(const FileName& root)
{
    const FileName folder = analysisFolder(root, u"Transients");
    {
        std::lock_guard<std::mutex> held(g_folderLock);
        g_folder = folder;
    }
    if (folder.isEmpty()) return false;
    if (!Hcy::GP::directoryExists(folder)) Hcy::GP::createDirectory(folder);
    return Hcy::GP::directoryExists(folder);
}

FileName transientsFolder()
{
    std::lock_guard<std::mutex> held(g_folderLock);
    return g_folder;
}

bool transientsFilePath(const ByteKey256& audioId, FileName& out, bool createFolders)
{
    return analysisFilePath(transientsFolder(), audioId, out, createFolders);
}

bool writeTransientsFile(const ByteKey256& audioId, const TransientList* markers, TransientsWrite how)
{
    FileName path;
    if (!transientsFilePath(audioId, path, true)) return false;
    uint64_t size = 1 + 4 + ByteKey256::kSize + 1 + 4;
    for (int32_t i = 0; i < TransientList::kBands; ++i) size += 4 + uint64_t(markers[i].count()) * sizeof(double);
    if (size >= 0x7FFFFF00u) return false; // beyond what the 32-bit stream form can hold
    Hcy::GP::MemoryStream stream;
    if (!stream.memory().allocate(Hcy::GP::StorageModeReadWrite, uint32_t(size), 1 << 16)) return false;
    stream.setByteOrder(Hcy::GP::ByteOrderLittleEndian);
    const bool built = stream.writeInt8(int8_t(TransientsFile::kFileKind)) == 1 &&
                       stream.writeInt32(int32_t(kIdLength)) == 4 &&
                       stream.write(audioId.data(), ByteKey256::kSize) == ByteKey256::kSize &&
                       writeStreamForm(stream, markers) && stream.memory().isGood();
    // Through a temporary renamed over the old file: a BPM detection reading
    // the file meanwhile sees the old lists or the new ones, and a write that
    // fails (a full disk) leaves the old file.
    const std::string_view bytes(reinterpret_cast<const char*>(stream.memory().data()), stream.memory().position());
    if (!built) return false;
    const std::string target = Hcy::GP::pathToNative(path.fullPath());
    return how == TransientsWrite::Replace ? Hcy::GP::replaceFileContents(target, bytes, 0644)
                                           : Hcy::GP::createFileContents(target, bytes, 0644);
}

bool readTransientsFile(const ByteKey256& audioId, TransientList* markers, ByteKey256* storedId)
{
    if (audioId.isNull()) return false;
    FileName path;
    if (!transientsFilePath(audioId, path, false) || !Hcy::GP::fileExists(path)) return false;
    Hcy::GP::FileStream file;
    if (!file.open(path, Hcy::GP::StorageModeRead)) return false;
    file.setByteOrder(Hcy::GP::ByteOrderLittleEndian);
    if (uint8_t(file.readInt8()) != TransientsFile::kFileKind || file.file().hasFailed()) return false;
    file.readInt32(); // the id's length: always 256
    uint8_t id[ByteKey256::kSize];
    if (file.read(id, ByteKey256::kSize) != ByteKey256::kSize) return false;
    if (storedId)
        for (uint32_t i = 0; i < ByteKey256::kSize; ++i) storedId->setByte(i, id[i]);
    // Another version of the stream form is no error here (the lists stay
    // as they were); a stream form cut short or out of bounds is.
    serializeTransients(file, markers, false);
    return !file.file().hasFailed();
}

bool transientsFileExists(const ByteKey256& audioId)
{
    FileName path;
    return transientsFilePath(audioId, path, false) && Hcy::GP::fileExists(path);
}

bool deleteTransientsFile(const ByteKey256& audioId)
{
    FileName path;
    return transientsFilePath(audioId, path, false) && Hcy::GP::fileExists(path) && Hcy::GP::deleteFile(path);
}

void buildTransientMarkers(const LiveBeatDetector& detector, TransientList* markers)
{
    const double millisecondsPerFrame = 1000.0 / double(detector.sampleRate());
    for (int32_t row = 0; row < TransientList::kBands; ++row) {
        const int32_t count = int32_t(detector.onsetCount(uint32_t(row)));
        markers[row].resize(count);
        for (int32_t j = 0; j < count; ++j) markers[row][j] = detector.onsetPosition(uint32_t(row), j) * millisecondsPerFrame;
    }
}
