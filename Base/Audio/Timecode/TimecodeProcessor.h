#pragma once
// One input pair's timecode: runs the second-generation decoder and the
// legacy decoder side by side on the same signal until one of them has
// calibrated on the medium, then that one alone. While neither has, it
// supervises calibration: an implausible speed restarts it, a medium that
// seems to run backwards gets its channels swapped, inverted polarity is
// tried once after 1.5 s, and after 3 s calibration is forced (marked as
// failed) so that at least relative speed control works. It keeps the
// scope buffers the GUI draws and measures mains hum on the input.
//
// States: 0 off, 1 waiting, 2 calibrating (both decoders calibrating),
// 3 locked (left only through enable or init).
//
// Threads: construct, init, enable, setFortyFive and setScopeEnabled off the
// audio thread or between blocks; process on the audio thread (no
// allocation, no lock). The readers may be called from the GUI thread while
// process runs: each reads values published at the end of a block as
// relaxed atomics, and the scope buffers are atomic bytes (a frame may mix
// two blocks).

#include "Base/Audio/Timecode/Gen2Decoder.h"
#include "Base/Audio/Timecode/HumMeter.h"
#include "Base/Audio/Timecode/LegacyDecoder.h"

#include <atomic>
#include <cstdint>

class TimecodeProcessor {
public:
    enum State : int32_t { Off = 0, Waiting = 1, Calibrating = 2, Locked = 3 };
    enum Decoder : int32_t { SecondGeneration = 0, Legacy = 1 };
    static constexpr int32_t kScopeSize = 8192;

    // What the scope draws: the legacy decoder's two buffers (once locked on
    // it) and the second-generation decoder's four, each with its
    // decoder's calibrated flag; null where absent.
    struct ScopeView {
        const std::atomic<int8_t>* legacy[2] = {nullptr, nullptr};
        bool legacyCalibrated = false;
        const std::atomic<int8_t>* gen2[4] = {nullptr, nullptr, nullptr, nullptr};
        bool gen2Calibrated = false;
    };

    explicit TimecodeProcessor(int32_t id = 0);

    void init(float sampleRate);
    void enable(bool on);
    void setFortyFive(bool on);
    void setScopeEnabled(bool on);
    // Follows the "Deck.DustDetect.Show" setting.
    void setDustDetectorEnabled(bool on);

    // One block of the pair. outPositionMs -1 unless the locked decoder read
    // a valid position; outSpeed the block's mean speed. True when locked
    // and the active decoder gave a position. Audio thread.
    bool process(const float* left, const float* right, int32_t count, double& outPositionMs, float& outSpeed);

    // Readers (any thread).
    int32_t state() const { return m_pubState.load(std::memory_order_relaxed); }
    int32_t activeDecoder() const { return m_pubActive.load(std::memory_order_relaxed); }
    // The locked decoder's code, -1 when not locked.
    int32_t position() const { return m_pubPosition.load(std::memory_order_relaxed); }
    // The locked decoder's medium, null when not locked.
    const TimecodeMedium* medium() const;
    bool isVinyl() const;
    float speedFactor() const { return m_pubSpeedFactor.load(std::memory_order_relaxed); }
    int32_t statusBits() const { return m_pubStatus.load(std::memory_order_relaxed); }
    bool lowInput() const { return m_pubLowInput.load(std::memory_order_relaxed); }
    float stableSpeed() const { return m_pubStableSpeed.load(std::memory_order_relaxed); }
    // Locked: the signal quality; else the calibration progress, a sawtooth
    // restarting every 1.5 s.
    float qualityOrProgress() const { return m_pubQuality.load(std::memory_order_relaxed); }
    // 0 when locked on a medium that is not vinyl.
    float humLevel() const;
    // The active decoder's gains in use; -1 when not locked.
    void scopeGains(float& left, float& right) const;
    float dustLevel() const { return m_pubDust.load(std::memory_order_relaxed); }
    ScopeView scopeView() const;
    double leadInSeconds() const;
    double playSeconds() const;
    int32_t scopeIndex() const { return m_scopeIndex.load(std::memory_order_relaxed); }
    int32_t id() const { return m_id; }

    // Audio thread or tests: the decoders themselves.
    const Gen2Decoder& gen2() const { return m_gen2; }
    const LegacyDecoder& legacy() const { return m_legacy; }
    bool gen2Enabled() const { return m_gen2Enabled.load(std::memory_order_relaxed); }
    bool legacyEnabled() const { return m_legacyEnabled.load(std::memory_order_relaxed); }
    uint32_t calibrationSamples() const { return m_calibrationSamples; }
    bool polarityTried() const { return m_polarityTried; }
    const HumMeter& humMeter() const { return m_humMeter; }

private:
    void detect(int32_t count, float gen2Speed, float legacySpeed);
    void lockOn(int32_t decoder);
    void clearPolarity();
    void publish();

    std::atomic<int32_t> m_activeDecoder{SecondGeneration};
    LegacyDecoder m_legacy;
    Gen2Decoder m_gen2;
    std::atomic<bool> m_legacyEnabled{true}, m_gen2Enabled{true};
    std::atomic<int32_t> m_state{Off};
    uint32_t m_sampleRate = 44100;
    std::atomic<int8_t> m_legacyScope[2][kScopeSize];
    std::atomic<bool> m_scopeEnabled{false};
    std::atomic<int32_t> m_scopeIndex{0}; // 0..8191
    uint32_t m_calibrationSamples = 0;
    bool m_polarityTried = false;
    bool m_fortyFive = false;
    int32_t m_id;
    HumMeter m_humMeter;

    std::atomic<int32_t> m_pubState{Off}, m_pubActive{SecondGeneration}, m_pubPosition{-1};
    // The locked decoder's medium, null when not locked: one value, so that
    // a reader never pairs an index with the other decoder's table, nor finds
    // the medium gone between two reads of it.
    std::atomic<const TimecodeMedium*> m_pubMedium{nullptr};
    std::atomic<int32_t> m_pubStatus{0};
    std::atomic<bool> m_pubLowInput{false};
    std::atomic<float> m_pubSpeedFactor{1.0f}, m_pubStableSpeed{0.0f}, m_pubQuality{0.0f}, m_pubDust{0.0f};
    std::atomic<float> m_pubGainL{-1.0f}, m_pubGainR{-1.0f};
    std::atomic<bool> m_pubLegacyCalibrated{false}, m_pubGen2Calibrated{false};
};
