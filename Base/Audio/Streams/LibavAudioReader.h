#pragma once
// One audio track of an MP4/M4A or ASF (WMA) file, demuxed by libavformat and
// decoded by libavcodec over the program's own file storage: the layer under
// MP4AudioStream and WMAAudioStreamLinux.
//
//     LibavAudioReader reader;
//     reader.openContainer(name, LibavAudioReader::Container::Mp4);
//     ... reader.codecTag() ...        // the container's facts, before decoding
//     reader.openDecoder();            // decodes the first sample
//     while (reader.next(sample) == LibavAudioReader::Fetch::Sample) ...
//
// Samples are the decoder's output as it comes, in two float channels (the
// first two of the track; a mono track gives the same pointer twice);
// libswresample turns other sample formats into floats, never changing the
// rate. A sample's start is its first frame on the file's timeline, in
// frames of the decoded rate. ASF stamps packets in whole milliseconds; as
// decoded samples follow each other without gaps, a sample's start is taken
// from the previous sample's end while the stamps agree with it, and after
// a seek it is put on the decoder's frame grid.
//
// setRange positions the reader so that the next sample is the one holding
// the frame asked for, decoded after two packets of pre-roll (the codecs
// overlap neighbouring packets, so the first packet after a jump decodes
// wrongly, and the WMA decoders deliver nothing for it at all); a seek may
// land late, on a later sample.
//
// Threads: one thread at a time (the loader's); never the audio thread.

#include <cstdint>
#include <memory>
#include <string>

namespace Hcy::GP {
class FileName;
}

class LibavAudioReader {
public:
    enum class Container : int32_t {
        Mp4, // QuickTime/MP4 family ("mov" demuxer)
        Asf, // Windows Media
    };
    enum class Fetch : int32_t {
        Sample, // a decoded sample
        Failed, // a packet could not be decoded; the next call goes on after it
        End,    // no more samples (end of the file, or a read failure)
    };
    struct Sample {
        const float* left = nullptr;
        const float* right = nullptr;
        int64_t start = 0;
        uint32_t frames = 0;
    };

    LibavAudioReader();
    ~LibavAudioReader();
    LibavAudioReader(const LibavAudioReader&) = delete;
    LibavAudioReader& operator=(const LibavAudioReader&) = delete;

    // Closes what is open, opens the file as that container and finds its
    // first audio track. False, closed, when the file cannot be read as that
    // container or has no audio track.
    bool openContainer(const Hcy::GP::FileName& name, Container container);
    // Opens the track's decoder and decodes the first sample, which next()
    // hands out first. False (the reader stays open, without a decoder)
    // when no decoder knows the codec, it refuses the track or no sample can
    // be decoded.
    bool openDecoder();
    void close();
    bool isOpen() const;

    // The container's facts about the track (after openContainer).
    // The sample entry or format tag as stored (little-endian four
    // characters: 'd' | 'r' << 8 | 'm' << 16 | 's' << 24 for "drms").
    uint32_t codecTag() const;
    uint32_t containerChannels() const;
    // Bits per second of the track as the container states it; 0 unknown.
    int64_t bitrate() const;
    // The file's title (UTF-8); empty when it has none.
    std::string title() const;

    // The decoder's facts (after openDecoder), from its first sample.
    uint32_t sampleRate() const;
    uint32_t channels() const;
    // Start of the first sample decoded from the beginning of the file.
    int64_t firstSampleStart() const;
    // The track's length as the container states it, in frames of the
    // decoded rate; 0 when unknown.
    int64_t durationFrames() const;

    // The longest packet or decoded sample seen so far, in frames (at least
    // one AAC packet, 1024).
    int64_t longestSampleFrames() const;

    // The next decoded sample; its pointers stay valid until the next call.
    Fetch next(Sample& sample);
    // Seeks so that the next sample holds `frame` (see above). False when
    // the container could not seek; then nothing more comes until a
    // setRange succeeds.
    bool setRange(int64_t frame);
    // Whether the latest setRange had to start at the file's beginning:
    // a sample that still lands after the frame asked for has nothing
    // earlier to be found.
    bool rangeAtStart() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};
