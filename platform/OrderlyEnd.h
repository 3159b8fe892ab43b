// The program's orderly end, wherever it is asked for: a signal, the Shutdown command. Inside a
// nested event loop the code that opened the loop is still on the stack and may use what the end
// destroys (the main window), so there the end is put off: every open loop is asked to return,
// and the end runs from the event loop once none is left. Before the main loop runs (a message
// box at start-up) that is at its first turn.
#pragma once

#include <chrono>
#include <functional>

#include "platform/EventDispatcher.h"

namespace platform {

class OrderlyEnd {
public:
    // `end` ends the program; it runs outside every nested loop.
    explicit OrderlyEnd(std::function<void()> end);
    OrderlyEnd(const OrderlyEnd&) = delete;
    OrderlyEnd& operator=(const OrderlyEnd&) = delete;

    // Ends the program now, or as soon as no nested loop is open.
    void Request();
    // For the code of the end itself: true when a nested loop is open, in which case the end has
    // been put off and runs again later; false when it may go ahead now.
    bool PutOff();

private:
    // Open loops are asked again at each retry: one may have opened after the first request.
    static constexpr std::chrono::milliseconds kRetryInterval{20};
    void Retry();

    std::function<void()> m_end;
    Timer m_retry;
    bool m_bPending = false;
};

}  // namespace platform
