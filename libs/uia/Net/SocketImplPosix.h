#pragma once
// The Linux completion of the socket implementation: the worker waits in
// poll on the socket and an eventfd that wake() writes, descriptors are
// O_NONBLOCK, and errno values become SocketErrors.

#include "libs/uia/Net/SocketImplPOSIXBase.h"

namespace Hcy::UIA::DETAIL {

class SocketImplPosix final : public SocketImplPOSIXBase {
public:
    explicit SocketImplPosix(Socket* owner);
    ~SocketImplPosix() override;

    bool pollEvents() override;
    void wake() override;
    // Both forms only make the descriptor non-blocking: the worker polls
    // whatever descriptor the socket holds. False without a wake
    // descriptor, as a worker that cannot be woken could never let go of
    // the socket.
    bool attachSocket(int handle, bool nonBlockingOnly) override;
    int32_t translateError(int osError) override;
    int32_t lastError() override;

private:
    SocketDescriptor m_wakeFd;
};

} // namespace Hcy::UIA::DETAIL
