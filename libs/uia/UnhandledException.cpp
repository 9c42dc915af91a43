#include "libs/uia/UnhandledException.h"

#include "libs/gp/CrashLog.h"
#include "libs/gp/LibraryLog.h"

#include <csignal>
#include <exception>
#include <string>

namespace Hcy::UIA::DETAIL {

void reportUnhandledException(const char* where) noexcept
{
    std::string what = "an exception of unknown type";
    try {
        throw;
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    try {
        Hcy::GP::writeLibraryLog(Hcy::GP::kLogError,
                                 Hcy::GP::W(std::string("Unhandled exception in ") + where + ": " + what));
    } catch (...) {
        // The report below still names the place.
    }
    // The first report of the run wins; the abort that follows the
    // propagating exception then adds none of its own.
    Hcy::GP::crashFilter(SIGABRT, nullptr);
}

} // namespace Hcy::UIA::DETAIL
