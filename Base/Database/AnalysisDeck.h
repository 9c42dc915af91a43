#pragma once
// The deck the track analyzer decodes a file on, as this library sees it.
// The deck itself (AudioDeck) lives in the mixer, above this library: the
// mixer registers a factory at start-up (registerAnalysisDeckFactory in
// Base/Audio/Mixer/AudioDeck.h; the application's registerApplicationHooks
// calls it), and the analyzer asks createAnalysisDeck for its deck. Without
// a registered factory there is no deck, and every analysis fails.
//
// Threads: one deck is used by one thread at a time (the analyzer's job
// thread); only the abort flag is written by other threads.

#include <atomic>
#include <cstdint>
#include <memory>

#include "libs/gp/String.h"

class ByteKey256;
class IAppBase;
class StripeData;
class TransientList;
namespace Hcy::GP {
class FileName;
}

// What a deck that processes a whole file reports its progress to.
class ProgressFileProcessor {
public:
    // Whether the processor takes a file now; a deck may ask before it
    // starts a file (the analysis does not: an analyzer always does).
    virtual bool acceptsFile() = 0;
    // The share of the file processed so far, 0..100; true asks the deck to
    // stop.
    virtual bool onAnalysisProgress(float percent) = 0;
    virtual ~ProgressFileProcessor() = default;
};

class AnalysisDeck {
public:
    virtual ~AnalysisDeck() = default;

    // The output format: the rate the file is analysed at and the block size.
    virtual void setFormat(float sampleRate, uint32_t blockFrames) = 0;
    // Decodes the whole file and fills the outputs: the waveform overview,
    // the onset times of the low (transients[0]) and high (transients[1])
    // band in milliseconds, the 256-byte analysis key (a coarse overview of
    // the track that names its analysis files), the length in whole seconds,
    // the loudness and the peak level in dB, and the bit rate. Progress goes
    // to `progress` (when given); its true answer or a set abort flag stops
    // the analysis. False when the file cannot be opened or the analysis was
    // stopped; the outputs are then not to be used.
    virtual bool analyseTrack(const Hcy::GP::FileName& file, ProgressFileProcessor* progress, StripeData& overview,
                              TransientList* transients, ByteKey256& analysisKey, int32_t& lengthSeconds,
                              float& gainDb, float& headroomDb, int32_t& bitrate,
                              const std::atomic<uint8_t>* abort) = 0;
    // Closes the file the deck holds, if any.
    virtual void unload() = 0;
    // Takes the deck out of processing: stopped, unloaded, rendering nothing.
    virtual void deactivate() = 0;
};

// What the mixer registers: a deck for the application with its engine deck
// index (-1: attached to no engine controls), its kind and key-lock mode,
// and its name and group name.
using AnalysisDeckFactory = std::unique_ptr<AnalysisDeck> (*)(IAppBase* app, int32_t deckIndex, int32_t kind,
                                                              int32_t keyLockMode, const Hcy::GP::String& name,
                                                              const Hcy::GP::String& group);

// Null unregisters. Any thread; for the run (or a test).
void setAnalysisDeckFactory(AnalysisDeckFactory factory);
// A deck from the registered factory; null while none is registered.
std::unique_ptr<AnalysisDeck> createAnalysisDeck(IAppBase* app, int32_t deckIndex, int32_t kind, int32_t keyLockMode,
                                                 const Hcy::GP::String& name, const Hcy::GP::String& group);
