/*
 * Holds the application code and caption, and builds and shows the library's message boxes.
 * makeMessageBoxRequest brings the arguments into range; showMessageBox then passes the request to
 * the installed hook, or to the debug output when there is none, and checks the answer against the
 * request's buttons. A fatal error, such as a failed version check, takes the same path and then
 * ends the process. The hook is shared between threads under a mutex.
 */
#include "libs/gp/Init_GP.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>

#include <unistd.h>

#include "libs/gp/Init_GPImpl.h"

namespace Hcy::GP {

namespace {


uint32_t g_applicationCode = makeFourCC('?', '?', '?', '?');
constexpr uint32_t kCaptionCapacity = 256;
char16_t g_caption[kCaptionCapacity] = u"Halcyra";

// 1 at process start; each report takes one away. A report that finds it
// below 0 (two reports already in progress) gives up at once.
std::atomic<int32_t> g_fatalReentry{1};

std::mutex g_hookMutex;

void storeCaption(const char16_t* caption);
MessageBoxHook g_messageBoxHook;

} // namespace

void storeLibraryStartValues(uint32_t applicationCode, const char16_t* caption)
{
    g_applicationCode = applicationCode;
    storeCaption(caption);
}

namespace {

void storeCaption(const char16_t* caption)
{
    if (!caption) {
        const char16_t fallback[] = u"Halcyra";
        for (uint32_t i = 0; i < sizeof fallback / sizeof fallback[0]; ++i) g_caption[i] = fallback[i];
        return;
    }
    // A caption of 300 units stops at n = 255, or at 254 when unit 254 is the first half of a
    // pair. Reading caption[255] is within the text, as the 255 units before it were not zero.
    uint32_t n = 0;
    while (n < kCaptionCapacity - 1 && caption[n]) ++n;
    // Never end on the first half of a surrogate pair.
    if (n == kCaptionCapacity - 1 && caption[n] != 0 && caption[n - 1] >= 0xD800 && caption[n - 1] <= 0xDBFF)
        --n;
    for (uint32_t i = 0; i < n; ++i) g_caption[i] = caption[i];
    g_caption[n] = 0;
}

const char* buttonName(int32_t button)
{
    switch (button) {
    case MB_Ok: return "OK";
    case MB_Cancel: return "Cancel";
    case MB_Yes: return "Yes";
    case MB_No: return "No";
    case MB_Abort: return "Abort";
    case MB_Retry: return "Retry";
    case MB_Ignore: return "Ignore";
    default: return "?";
    }
}

// Headless: the box goes to the debug output and its default button answers.
int32_t headlessMessageBox(const MessageBoxRequest& request)
{
    std::string buttons;
    for (int32_t b : request.buttons) {
        if (!buttons.empty()) buttons += ' ';
        buttons += '[';
        buttons += buttonName(b);
        // The star marks the answer that will be given: OK/Cancel defaulting to Cancel reads "[OK]
        // [Cancel*]".
        if (b == request.defaultButton) buttons += '*';
        buttons += ']';
    }
    std::string text = toUtf8(request.caption) + ": " + toUtf8(request.message) + " " + buttons;
    writeDebugOutputNarrow("+GP.MessageBox", text);
    return request.defaultButton;
}

} // namespace

uint32_t getApplicationCode()
{
    return g_applicationCode;
}

const char16_t* getLibraryCaption()
{
    return g_caption;
}

void checkGPVersion(uint32_t interfaceVersion, uint32_t libraryVersion)
{
    if (interfaceVersion != kGPInterfaceVersion) reportFatalError(kInitUnitName, 205);
    // The revision is compared before the major version, so against 0x70001 a caller's 0x80002
    // reports 208, not 211.
    if ((libraryVersion & 0xFFFF) != (kGPLibraryVersion & 0xFFFF)) reportFatalError(kInitUnitName, 208);
    if ((libraryVersion >> 16) != (kGPLibraryVersion >> 16)) reportFatalError(kInitUnitName, 211);
}

void reportFatalError(const char* file, int line, const char* message)
{
    // fetch_sub answers the value before the subtraction: the first report reads 1, the second 0,
    // the third -1 and stops. The second is let through so that an error raised while showing the
    // first still appears.
    if (g_fatalReentry.fetch_sub(1) < 0) {
        // Two reports are already showing: stop here for good.
        g_fatalReentry.fetch_add(1);
        // The loop keeps this function from returning when a handler or debugger lets the signal
        // pass.
        for (;;) std::raise(SIGTRAP);
    }
    char text[1024];
    if (message)
        std::snprintf(text, sizeof text, "Error %s:%d\n\n%s", file ? file : "", line, message);
    else
        std::snprintf(text, sizeof text, "Error %s:%d", file ? file : "", line);
    char16_t wide[1024];
    uint32_t length = widenAscii(wide, text, 1024);
    MessageBoxRequest request =
        makeMessageBoxRequest(String(wide, length), MB_SetOk, MB_Ok, MB_IconStop, nullptr);
    showMessageBox(request);
    // _exit runs no exit handlers or static destructors and flushes no streams, so buffered output
    // must be written before it.
    std::fflush(nullptr);
    ::fcloseall();
    ::_exit(1);
}

MessageBoxRequest makeMessageBoxRequest(const String& message, int32_t buttonSet, int32_t defaultButton,
                                        int32_t icon, const char16_t* caption)
{
    MessageBoxRequest r;
    r.message = message;
    r.caption = caption ? String(caption) : String(g_caption);
    // A default button outside the set falls back to the set's first one: Yes/No with MB_Cancel
    // gives Yes. An unknown set becomes a lone OK.
    switch (buttonSet) {
    case MB_SetOkCancel:
        r.buttons = {MB_Ok, MB_Cancel};
        r.defaultButton = defaultButton == MB_Cancel ? MB_Cancel : MB_Ok;
        break;
    case MB_SetYesNo:
        r.buttons = {MB_Yes, MB_No};
        r.defaultButton = defaultButton == MB_No ? MB_No : MB_Yes;
        break;
    case MB_SetYesNoCancel:
        r.buttons = {MB_Yes, MB_No, MB_Cancel};
        r.defaultButton = defaultButton == MB_No ? MB_No : defaultButton == MB_Cancel ? MB_Cancel : MB_Yes;
        break;
    case MB_SetRetryCancel:
        r.buttons = {MB_Retry, MB_Cancel};
        r.defaultButton = defaultButton == MB_Cancel ? MB_Cancel : MB_Retry;
        break;
    case MB_SetAbortRetryIgnore:
        r.buttons = {MB_Abort, MB_Retry, MB_Ignore};
        r.defaultButton =
            defaultButton == MB_Retry ? MB_Retry : defaultButton == MB_Ignore ? MB_Ignore : MB_Abort;
        break;
    default:
        r.buttons = {MB_Ok};
        r.defaultButton = MB_Ok;
        break;
    }
    r.icon = (icon >= MB_IconStop && icon <= MB_IconInformation) ? icon : MB_IconNone;
    return r;
}

int32_t showMessageBox(const MessageBoxRequest& request)
{
    MessageBoxHook hook;
    {
        // The hook is copied under the lock and called after it is released, so a hook may show
        // another box or replace itself without deadlock.
        std::lock_guard<std::mutex> lock(g_hookMutex);
        hook = g_messageBoxHook;
    }
    int32_t answer = hook ? hook(request) : headlessMessageBox(request);
    for (int32_t b : request.buttons)
        if (b == answer) return answer;
    // MB_Ok is 0 and is returned even when the set has no OK button, so a Yes/No caller can get an
    // answer that is neither.
    return MB_Ok;
}

int32_t showMessageBox(const String& message, int32_t buttonSet, int32_t defaultButton, int32_t icon,
                       const char16_t* caption)
{
    return showMessageBox(makeMessageBoxRequest(message, buttonSet, defaultButton, icon, caption));
}

void setMessageBoxHook(MessageBoxHook hook)
{
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_messageBoxHook = std::move(hook);
}

} // namespace Hcy::GP
