#include "libs/xml/SaxParserInternal.h"

#include "libs/gp/LibraryLog.h"

namespace SaxSerializationHelper {

void logParseProblem(const char16_t* message)
{
    Hcy::GP::writeLibraryLog(Hcy::GP::kLogDebug, Hcy::GP::String(message ? message : u""));
}

} // namespace SaxSerializationHelper
