#pragma once
// The system audio driver, "ALSA". It lists the sound cards' PCM endpoints
// (playback and capture of each PCM device) and keeps the list current as
// cards come and go: a card with two or more endpoints becomes one
// aggregated device named after the card, a card's lone endpoint a device
// named "description (card)". Named PCMs can be listed beside the cards
// (ALSA's "null" PCM for the smoke test).
//
// A device opens its PCM when opened and configures it when started: the
// rate asked for, the block size as the period, and the first sample
// format of FLOAT_LE, S32_LE, S24_3LE and S16_LE the PCM takes, converted
// to and from the blocks' floats. A device that is its own clock master
// runs one poll thread (SCHED_FIFO where allowed) that moves one period per
// wake-up between the PCM and the engine; inside an aggregate the clock
// master's thread serves the other members. A PCM that never makes poll
// wait (the null PCM) is served one period per period of the monotonic
// clock instead, so its thread does not spin. An xrun is recovered in place:
// the stream is prepared and refilled, and the device keeps running.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "libs/qsa/BaseDriver.h"
#include "libs/qsa/DelayedRescan.h"
#include "libs/qsa/EndpointGroups.h"

namespace Hcy::QSA {

class AlsaAudioDevice : public AudioDeviceOS<std::string> {
public:
    enum class Format { None, Float32, Int32, Int24Packed, Int16 };

    // pcm: the ALSA name ("hw:1,0", "null"); id: the key in the driver's list.
    AlsaAudioDevice(BaseDriver* driver, std::string pcm, Hcy::GP::String name, bool capture, std::string id);
    ~AlsaAudioDevice() override;

    Hcy::GP::String getName() override { return m_name; }
    // Opens the PCM and reads what it offers (channels, rates, periods).
    bool open() override;
    // Nothing while running.
    void close() override;
    bool start() override;
    void stop() override;
    bool isOpen() override;
    bool isRunning() override { return m_running.load(std::memory_order_acquire); }
    // The PCM's channels in its direction, 0 in the other; false when closed.
    bool getOutputChannelCount(uint32_t& count) override;
    bool getInputChannelCount(uint32_t& count) override;
    // The library's rates the PCM takes.
    bool getSupportedSampleRates(std::vector<uint32_t>& rates) override;
    bool getSampleRate(uint32_t& rate) override;
    // Open and stopped, one of the supported rates.
    bool setSampleRate(uint32_t rate) override;
    bool getBlockSize(uint32_t& frames) override;
    // Open and stopped: the nearest period the PCM takes, written back.
    bool setBlockSize(uint32_t& frames) override;
    bool isBlockSizeAdjustable() override;
    bool getBlockSizeRange(uint32_t& a, uint32_t& b) override;
    // One block in the device's direction.
    bool getLatencies(uint32_t& inputFrames, uint32_t& outputFrames) override;
    // One period: playback renders a block and writes it; capture reads
    // one and delivers it. Audio thread (the poll thread, or the clock
    // master's in an aggregate).
    void serviceBuffer() override;
    bool matches(const std::string& key) const override { return key == m_id; }

    bool isCapture() const { return m_capture; }
    const std::string& pcmName() const { return m_pcm; }
    // The format the running stream uses.
    Format format() const { return m_format; }
    uint64_t xrunCount() const { return m_xruns.load(std::memory_order_relaxed); }
    uint64_t periodsServed() const { return m_periods.load(std::memory_order_relaxed); }
    // The kernel id of the running poll thread, 0 when there is none (tests
    // read its CPU time). The thread that starts and stops the device.
    uint32_t pollThreadTask() const;
    // Tests: the next period is taken as an xrun, as the PCM reports one.
    void forceXrunForTest() { m_forceXrun.store(true, std::memory_order_release); }
    // Tests: the formats the next start may choose from (all when empty).
    void restrictFormats(std::vector<Format> formats) { m_allowedFormats = std::move(formats); }

private:
    struct Pcm;
    class PollThread;
    bool configure();
    void writeSilence(uint32_t frames);
    void recover(int error);

    std::string m_pcm;
    Hcy::GP::String m_name;
    bool m_capture;
    std::string m_id;
    std::unique_ptr<Pcm> m_handle;
    std::unique_ptr<PollThread> m_thread;
    std::atomic<bool> m_running{false};
    uint32_t m_channels = 0;
    uint32_t m_sampleRate = 48000;
    uint32_t m_blockSize = 512;
    uint32_t m_periodMin = 0;
    uint32_t m_periodMax = 0;
    std::vector<uint32_t> m_rates;
    Format m_format = Format::None;
    std::vector<Format> m_allowedFormats;
    uint32_t m_bytesPerSample = 0;
    std::vector<uint8_t> m_interleaved;
    std::atomic<uint64_t> m_xruns{0};
    std::atomic<uint64_t> m_periods{0};
    std::atomic<bool> m_forceXrun{false};
};

class AlsaDriver : public AudioDriver<std::string>, public DelayedRescan {
public:
    struct NamedPcm {
        std::string pcm;
        std::string name;
        bool capture = false;
    };
    struct Options {
        bool scanCards = true;
        // Listed after the cards, each as a device of its own.
        std::vector<NamedPcm> namedPcms;
    };

    explicit AlsaDriver(AudioEngine* owner);
    AlsaDriver(AudioEngine* owner, Options options);
    ~AlsaDriver() override;

    Hcy::GP::String getName() const override;
    // Lists the endpoints; watches for cards that come and go. True.
    bool initialize() override;
    void shutdown() override;
    // Lists the endpoints again and applies the difference.
    bool rescan();

    // Tests: a scan result to use in place of the system's cards.
    using Scanner = std::function<std::vector<Endpoint<std::string>>(std::map<std::string, std::string>& cardNames)>;
    void setScannerForTest(Scanner scanner) { m_scanner = std::move(scanner); }

protected:
    bool rescanNow() override { return rescan(); }

private:
    std::vector<Endpoint<std::string>> scan(std::map<std::string, std::string>& cardNames);
    DeviceListItem<AudioDevice, std::string>* makeDevice(const EndpointGroups<std::string>::Group& group,
                                                         const std::map<std::string, std::string>& cardNames);

    Options m_options;
    EndpointGroups<std::string> m_groups;
    Scanner m_scanner;
};

} // namespace Hcy::QSA
