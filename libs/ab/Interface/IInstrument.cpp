/*
 * Supplies the fallback behaviour of an instrument, which derived classes override where they have
 * something of their own to report. Both block queries run through one helper that reads the
 * host's channel counts and builds a localised name. Parameter text and values convert through
 * denormalise and normalise, which ask the virtual getParameterInfo for the range, so overriding
 * that one method also changes what is shown and parsed.
 */
#include "libs/ab/Interface/IInstrument.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <boost/format.hpp>

#include "libs/ab/Interface/InterfaceBase.h"
#include "libs/gp/Localisation.h"
#include "libs/gp/LocalisationFormat.h"
#include "libs/uia/Application.h"

namespace Hcy::AB {

namespace {

// A catalogue format filled with one number; a translation whose
// placeholders do not fit is reported and its key shown instead.
Hcy::GP::String formatNumber(const char* key, int32_t number)
{
    using namespace Hcy::GP;
    // Building the format and feeding it the number can both throw, so both stay inside the try.
    try {
        boost::wformat format = localisedFormat(libName(), key);
        return stringFromWide((format % number).str());
    } catch (const std::exception& error) {
        String out;
        reportInternationalizationException(out, error, key);
        return out;
    }
}

const char* inputNameFormat(uint32_t room)
{
    if (room >= 4) return "In %1%";
    if (room == 3) return "In%1%";
    return "I%1%";
}

const char* outputNameFormat(uint32_t room)
{
    // "Out1" already takes four characters, so a room of 3 falls through to "O1".
    if (room >= 5) return "Out %1%";
    if (room == 4) return "Out%1%";
    return "O%1%";
}

} // namespace

IInstrument::IInstrument(InterfaceBase* host, int32_t value) : m_host(host), m_value(value) {}

IInstrument::~IInstrument()
{
    // Clears the inputs first; member destruction alone would start with the outputs, which are
    // declared last.
    m_inputs.clear();
    m_outputs.clear();
}

bool IInstrument::open() { return true; }
void IInstrument::close() {}

void IInstrument::enterHostBusy()
{
    if (Hcy::UIA::Application* application = Hcy::UIA::getApplication()) application->enterHostBusy();
}

void IInstrument::leaveHostBusy()
{
    if (Hcy::UIA::Application* application = Hcy::UIA::getApplication()) application->leaveHostBusy();
}

void IInstrument::hostNotify(int32_t) {}
bool IInstrument::supportsSampleRate(uint32_t) { return true; }

void IInstrument::blockInfo(uint32_t blockIndex, BlockInfo& info, bool output)
{
    // Without a host the count is 0, which gives the stereo arrangement, as does any count other
    // than 1.
    const uint32_t hostChannels = m_host ? (output ? m_host->outputCount() : m_host->inputCount()) : 0;
    info.arrangement = hostChannels == 1 ? 1 : 2;
    const uint32_t room = info.maxNameLength;
    const int32_t number = int32_t(blockIndex + 1);
    if (room == 0) info.name.clear();
    else if (room == 1) info.name = Hcy::GP::wideFromNarrow(std::to_string(number));
    else info.name = formatNumber(output ? outputNameFormat(room) : inputNameFormat(room), number);
}

void IInstrument::getInputBlockInfo(uint32_t blockIndex, BlockInfo& info) { blockInfo(blockIndex, info, false); }
void IInstrument::getOutputBlockInfo(uint32_t blockIndex, BlockInfo& info) { blockInfo(blockIndex, info, true); }

void IInstrument::getProgramName(int32_t, Hcy::GP::String& text) { text = u"<empty>"; }
void IInstrument::getSecondaryName(int32_t, Hcy::GP::String& text) { text = u"<empty>"; }

void IInstrument::getParameterName(int32_t index, uint32_t, Hcy::GP::String& text)
{
    text = formatNumber("Param %1%", index + 1);
}

void IInstrument::getParameterInfo(int32_t index, ParameterInfo& info)
{
    // The range queries below leave maxNameLength at 0, so they skip the catalogue lookup.
    if (info.maxNameLength) getParameterName(index, info.maxNameLength, info.name);
    info.secondText.clear();
    info.flag = 1;
    info.minimum = 0.0f;
    info.maximum = 1.0f;
    info.defaultValue = 0.5f;
    info.further[0] = info.further[1] = info.further[2] = 0;
}

float IInstrument::getParameterValue(int32_t) { return 0.0f; }
void IInstrument::setParameterValue(int32_t, float, int32_t) {}

bool IInstrument::getParameterText(int32_t index, float value, Hcy::GP::String& text)
{
    char digits[64];
    // %g keeps six significant digits, so parsing the text back may give a slightly different
    // value.
    std::snprintf(digits, sizeof digits, "%g", double(denormalise(index, value)));
    text = Hcy::GP::wideFromNarrow(digits);
    return true;
}

bool IInstrument::parseParameterText(int32_t index, const Hcy::GP::String& text, float& value)
{
    const std::string narrow = Hcy::GP::toUtf8(text);
    char* end = nullptr;
    const float read = std::strtof(narrow.c_str(), &end);
    // No number at the start: value stays untouched. Text after a number is ignored, so "0.5 x"
    // reads as 0.5.
    if (end == narrow.c_str()) return false;
    value = normalise(index, read);
    return true;
}

float IInstrument::denormalise(int32_t index, float x)
{
    ParameterInfo info;
    getParameterInfo(index, info);
    // With a range of -12 to 12, 0.75 gives -12 + 24 * 0.75 = 6; x is not clamped here.
    return info.minimum + (info.maximum - info.minimum) * x;
}

float IInstrument::normalise(int32_t index, float x)
{
    ParameterInfo info;
    getParameterInfo(index, info);
    const float span = info.maximum - info.minimum;
    // An empty range would divide by zero below.
    if (span == 0.0f) return 0.0f;
    // Typed numbers outside the range end at its nearest limit: with 0 to 1, 3 becomes 1.
    return std::clamp((x - info.minimum) / span, 0.0f, 1.0f);
}

} // namespace Hcy::AB
