/*
 * Sends parse problems to the debug log, or into the caller's vector while a DeferredParseProblems
 * object lives on the same thread.
 */
#include "libs/xml/SaxParserInternal.h"

#include "libs/gp/LibraryLog.h"

namespace SaxSerializationHelper {

namespace {
thread_local std::vector<Hcy::GP::String>* t_deferred = nullptr;
}

DeferredParseProblems::DeferredParseProblems(std::vector<Hcy::GP::String>& into) : m_previous(t_deferred)
{
    t_deferred = &into;
}

// Scopes may nest, but must end in reverse order, on the thread that made them.
DeferredParseProblems::~DeferredParseProblems() { t_deferred = m_previous; }

void logParseProblem(const char16_t* message)
{
    if (t_deferred) {
        t_deferred->emplace_back(message ? message : u"");
        return;
    }
    Hcy::GP::writeLibraryLog(Hcy::GP::kLogDebug, Hcy::GP::String(message ? message : u""));
}

} // namespace SaxSerializationHelper
