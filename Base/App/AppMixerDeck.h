#pragma once
// The application's mixer deck and what connects it to the application: the
// deck channels with their collection-linked track players, live decks and
// sample decks, the preview channel and the program's loop recorder, built
// with the engine; each channel's deferred unloads go to the mixer deck's
// load thread, where the application carries them out (the mixer deck's
// load-request handler). The sample slots are bound by the mixer deck
// itself when it connects its controls at its first start.
//
// Threads: built and wired on the GUI thread while the application object
// is built; executeLoadRequest on the mixer deck's load thread.

#include <memory>

#include "Base/Audio/Mixer/LoadThread.h"

class MixerDeck;
class MixerDeckInterface;

namespace AppMixerDeck {

// The mixer deck the application's engine is built with.
std::unique_ptr<MixerDeckInterface> make();

// Carries out the deferred unloads the channels post from the audio thread.
class ChannelRequests : public LoadRequestHandler {
public:
    // Becomes the mixer deck's load-request handler and gives every channel
    // (the preview too) the mixer deck's load thread under its own index.
    explicit ChannelRequests(MixerDeck& deck);
    void executeLoadRequest(const LoadRequest& request) override;

private:
    MixerDeck& m_deck;
};

} // namespace AppMixerDeck
