// The track the program was started on: "sorvane track.wav" loads the file
// into deck A through the application's load path (its checks, its
// collection entry) once the start has completed and the audio device
// runs, and plays it when the deck has it. A second instance's file goes
// to the first, which loads and plays it the same way (the deck's own
// checks decide, as for any load: a playing deck may refuse it).

#include "Base/App/SorvaneApp.h"

#include "Base/Audio/Mixer/EngineControlIds.h"
#include "Base/Audio/Mixer/MixerDeck.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Database/ContentEntry.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Utils/InvokeInGuiThread.h"
#include "Base/Utils/Log.h"

#include <filesystem>
#include <system_error>

namespace {

constexpr int32_t kStartDeck = 0;

} // namespace

bool SorvaneApp::openStartTrack()
{
    const Hcy::GP::String argument = fileArgument();
    if (argument.empty()) return false;
    return openTrackInStartDeck(argument, u"the program was started on");
}

bool SorvaneApp::openHandedTrack(const Hcy::GP::String& path)
{
    if (path.empty()) return false;
    return openTrackInStartDeck(path, u"a second start handed over");
}

bool SorvaneApp::openTrackInStartDeck(const Hcy::GP::String& argument, const Hcy::GP::String& origin)
{
    // A relative name is taken from where the program was started.
    std::error_code error;
    const std::filesystem::path path = std::filesystem::absolute(Hcy::GP::toUtf8(argument), error);
    if (error || !std::filesystem::is_regular_file(path, error)) {
        writeLog(kLogError, u"The file " + origin + u" is not a file it can read: \"" + argument + u"\".");
        return false;
    }
    const Hcy::GP::FileName file(Hcy::GP::toWideString(path.string()));
    const SmartPtr<ContentEntryTrack> track = createContentEntryDir(this, file);
    const SmartPtr<ContentEntry> entry(track.get());
    if (!entry || !loadDeckTrack(kStartDeck, entry, 0)) {
        writeLog(kLogError, u"The file " + origin + u" could not be loaded: \"" + argument + u"\".");
        return false;
    }
    writeLog(kLogInfo, u"Loading the file " + origin + u" into deck A: \"" + argument + u"\".");
    // Behind the load job and its completion on the load thread; then on
    // the GUI thread, where the deck's controls are set.
    static_cast<MixerDeck*>(mixerDeck())->loadThread().post([this, origin] {
        invokeInGuiThread([this, origin] { playStartTrack(origin); });
    });
    return true;
}

void SorvaneApp::playStartTrack(const Hcy::GP::String& origin)
{
    if (isShuttingDown()) return;
    if (!static_cast<MixerDeck*>(mixerDeck())->getDeckTrackEntry(kStartDeck)) {
        writeLog(kLogError, u"The file " + origin + u" did not load into deck A.");
        return;
    }
    writeLog(kLogInfo, u"Deck A holds the file " + origin + u"; it plays.");
    if (Control* play = getControls()->control(EngineControl::kDeckPlay))
        play->setValue(kStartDeck, ControlValue::fromInt(1), true);
}
