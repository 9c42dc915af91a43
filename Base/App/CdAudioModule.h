#pragma once
// The audio-CD part of the application module: at start the CD reader
// thread starts and the drive access becomes the collection's CD reader and
// its two drive slots, which the volume list binds to the machine's first
// two CD drives (Base/Database/TrackFileServices.h); at exit the collection
// loses both first, then the reader stops (which releases the slots).
//
// Threads: the start-up thread, before any collection job asks for CD
// facts, and after the last one has finished.

class CdAudioModule {
public:
    // False when the reader thread could not start: the collection still
    // learns the discs' tracks and texts, but CD tracks do not play.
    static bool start();
    static void stop();
};
