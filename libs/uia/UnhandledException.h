#pragma once
// What the library does with an exception that escapes a handler it called
// (event delivery, timer dispatch, the module's run): the exception is named
// in the program's log and the crash report is written while the stack still
// shows where it happened; then the caller lets it propagate, and the
// process ends as it would have without us.
//
//     try { target->dispatchEvent(type, event); }
//     catch (...) { DETAIL::reportUnhandledException("event delivery"); throw; }

namespace Hcy::UIA::DETAIL {

// Only inside a catch block. Never throws.
void reportUnhandledException(const char* where) noexcept;

} // namespace Hcy::UIA::DETAIL
