/*
 * Announces each real state change to the implementation first, then to the hooks, and gives every
 * Socket its POSIX implementation.
 */
#include "libs/uia/Net/Socket.h"

#include "libs/uia/Net/SocketImplPosix.h"

namespace Hcy::UIA {

namespace DETAIL {

void SocketImpl::setState(int32_t newState, int32_t error)
{
    // The atomic exchange lets only one of two threads setting the same state see a change, so one
    // event goes out.
    const int32_t oldState = m_state.exchange(newState, std::memory_order_acq_rel);
    if (oldState != newState) tellStateChange(oldState, newState, error);
}

void SocketImpl::tellStateChange(int32_t oldState, int32_t newState, int32_t error)
{
    stateChanged();
    // Lives on this stack frame, so a hook must copy what it keeps.
    SocketStateEvent event{m_owner, error, newState, oldState};
    dispatchEvent(EventSocketStateChanged, &event);
}

} // namespace DETAIL

Socket::Socket() : m_impl(std::make_unique<DETAIL::SocketImplPosix>(this)) {}

Socket::~Socket() = default;

} // namespace Hcy::UIA
