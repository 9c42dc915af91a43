#include "libs/xml/SaxParserInternal.h"

#include "Base/Utils/Log.h"

namespace SaxSerializationHelper {

void logParseProblem(const char16_t* message)
{
    writeLog(kLogDebug, Hcy::GP::String(message ? message : u""));
}

} // namespace SaxSerializationHelper
