#pragma once
// A CD drive backend for tests: discs with a canned table of contents and
// CD-Text in named drives, sectors generated from their address, and the
// faults a test sets (a vendor and whether the drive answers the CD
// capabilities page, reads that fail or are refused from some sector on, a
// disc pulled, a delay per read). It logs the reads and command blocks it
// was given.
//
// Every sample tells where it came from: the left sample of a sector holds
// the sector's LBA (its low 15 bits), the right one the frame within the
// sector, so a test checks exactly which audio a reader delivered.

#include "Base/Audio/Streams/CdDriveBackend.h"
#include "Base/Audio/Streams/CdToc.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace TestSupport {

inline int16_t cdLeftSample(int32_t lba) { return int16_t(lba & 0x7FFF); }
inline int16_t cdRightSample(uint32_t frame) { return int16_t(int32_t(frame) * 50 - 14700); }
inline float cdLeftValue(int32_t lba) { return float(cdLeftSample(lba)) / 32768.0f; }
inline float cdRightValue(uint32_t frame) { return float(cdRightSample(frame)) / 32768.0f; }

// The 2352 bytes of a sector as the fake drive reads it.
inline void fillCdSector(int32_t lba, uint8_t* out)
{
    for (uint32_t f = 0; f < kCdSectorAudioFrames; ++f) {
        const uint16_t l = uint16_t(cdLeftSample(lba));
        const uint16_t r = uint16_t(cdRightSample(f));
        out[f * 4] = uint8_t(l);
        out[f * 4 + 1] = uint8_t(l >> 8);
        out[f * 4 + 2] = uint8_t(r);
        out[f * 4 + 3] = uint8_t(r >> 8);
    }
}

// A TOC of tracks with the given lengths in frames, track 1 at 00:02:00;
// tracks listed in `dataTracks` (from 1) are data tracks.
inline CdRawToc makeCdToc(const std::vector<int32_t>& lengths, const std::vector<int32_t>& dataTracks = {})
{
    CdRawToc toc;
    toc.firstTrack = 1;
    toc.lastTrack = int32_t(lengths.size());
    int32_t at = kCdPregapFrames;
    for (size_t i = 0; i < lengths.size(); ++i) {
        bool data = false;
        for (int32_t t : dataTracks) data = data || t == int32_t(i) + 1;
        toc.add(uint8_t(i + 1), data ? kCdControlData : 0, packMsf(at));
        at += lengths[i];
    }
    toc.add(kCdLeadOutTrack, 0, packMsf(at));
    return toc;
}

// One CD-Text pack: type (0x80 + index), track, twelve text bytes.
// `blockByte`: pack byte 3, the block in bits 4-6 and two-byte characters
// in bit 7.
inline void addCdTextPack(std::vector<uint8_t>& answer, uint8_t type, uint8_t track, const char (&text)[13],
                          uint8_t blockByte = 0)
{
    if (answer.empty()) answer.assign(4, 0);
    const uint8_t pack[4] = {type, track, 0, blockByte};
    answer.insert(answer.end(), pack, pack + 4);
    answer.insert(answer.end(), text, text + 12);
    answer.push_back(0); // CRC, not checked
    answer.push_back(0);
    const size_t told = answer.size() - 2;
    answer[0] = uint8_t(told >> 8);
    answer[1] = uint8_t(told);
}

class FakeCdDrive final : public CdDriveBackend {
public:
    struct Disc {
        CdRawToc toc;
        std::vector<uint8_t> cdText; // empty: none
        std::string vendor = "GENERIC ";
        bool mmc = true;
        bool tocFails = false;
        uint32_t sectorBytes = 2352; // what the drive's reads hand out per sector
    };
    struct Read {
        int32_t lba;
        uint32_t count;
    };

    // Drives and their discs; a drive listed without a disc has none.
    std::map<std::string, Disc> discs;
    std::vector<std::string> drivesWithoutDisc;

    // Faults, changeable while reads run.
    std::atomic<int32_t> failFrom{INT32_MAX};     // reads touching this LBA or later fail ...
    std::atomic<int32_t> failCode{kCdReadFailed}; // ... with this outcome
    std::atomic<int32_t> failAttempts{1 << 30};   // ... this many times in a row, then succeed
    std::atomic<bool> pulled{false};              // every read fails
    std::atomic<int32_t> delayMs{0};              // per read

    std::vector<Read> reads() const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_reads;
    }
    std::vector<CdScsi::CommandBlock> commands() const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_commands;
    }
    void clearLog()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_reads.clear();
        m_commands.clear();
    }
    int32_t ejects() const { return m_ejects.load(); }
    int32_t opens() const { return m_opens.load(); }

    std::vector<std::string> listDrives() override
    {
        std::vector<std::string> nodes = drivesWithoutDisc;
        for (const auto& [node, disc] : discs) nodes.push_back(node);
        return nodes;
    }

    std::unique_ptr<CdDevice> open(const std::string& node, int32_t& error) override
    {
        ++m_opens;
        const auto found = discs.find(node);
        if (found == discs.end()) {
            bool listed = false;
            for (const std::string& d : drivesWithoutDisc) listed = listed || d == node;
            error = listed ? kCdDeviceOpenFailed : (listDrives().empty() ? kCdNoDrive : kCdNotACdDrive);
            return nullptr;
        }
        error = kCdOk;
        return std::make_unique<Device>(*this, found->second);
    }

    bool eject(const std::string& node) override
    {
        if (!discs.count(node)) return false;
        ++m_ejects;
        return true;
    }

private:
    class Device final : public CdDevice {
    public:
        Device(FakeCdDrive& drive, const Disc& disc) : m_drive(drive), m_disc(disc) {}

        bool runCommand(const CdScsi::CommandBlock& block, uint8_t* data, uint32_t size) override
        {
            {
                std::lock_guard<std::mutex> hold(m_drive.m_mutex);
                m_drive.m_commands.push_back(block);
            }
            std::memset(data, 0, size);
            if (block.bytes[0] == 0x12) {
                for (size_t i = 0; i < 8 && 8 + i < size; ++i)
                    data[8 + i] = uint8_t(i < m_disc.vendor.size() ? m_disc.vendor[i] : ' ');
                return true;
            }
            if (block.bytes[0] == 0x5A && block.bytes[2] == 0x2A) {
                if (!m_disc.mmc) return false;
                if (size > 9) data[9] = 0x18;
                return true;
            }
            return false;
        }

        int32_t readToc(CdRawToc& toc) override
        {
            if (m_disc.tocFails) return kCdTocReadFailed;
            toc = m_disc.toc;
            return kCdOk;
        }

        bool readCdText(std::vector<uint8_t>& answer) override
        {
            answer = m_disc.cdText;
            return !answer.empty();
        }

        int32_t readSectors(int32_t lba, uint32_t count, uint32_t sectorBytes, uint8_t* out) override
        {
            {
                std::lock_guard<std::mutex> hold(m_drive.m_mutex);
                m_drive.m_reads.push_back(Read{lba, count});
            }
            if (const int32_t delay = m_drive.delayMs.load(); delay > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            if (m_drive.pulled.load()) return kCdReadFailed;
            const int32_t end = msfToFrames(m_disc.toc.descriptors[size_t(m_disc.toc.descriptorCount - 1)].address) -
                                kCdPregapFrames;
            if (lba < 0 || int64_t(lba) + count > end) return kCdRangeRefused;
            if (int64_t(lba) + count > m_drive.failFrom.load()) {
                if (m_drive.failAttempts.fetch_sub(1) > 0) return m_drive.failCode.load();
            }
            if (sectorBytes != m_disc.sectorBytes) return kCdReadFailed;
            for (uint32_t i = 0; i < count; ++i) {
                uint8_t* sector = out + size_t(i) * sectorBytes;
                fillCdSector(lba + int32_t(i), sector);
                // The tail a 2368-byte read adds: never audio.
                if (sectorBytes > kCdSectorBytes) std::memset(sector + kCdSectorBytes, 0xEE, sectorBytes - kCdSectorBytes);
            }
            return kCdOk;
        }

    private:
        FakeCdDrive& m_drive;
        Disc m_disc;
    };

    mutable std::mutex m_mutex;
    std::vector<Read> m_reads;
    std::vector<CdScsi::CommandBlock> m_commands;
    std::atomic<int32_t> m_ejects{0};
    std::atomic<int32_t> m_opens{0};
};

} // namespace TestSupport
