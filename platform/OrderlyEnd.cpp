/*
 * Runs the stored end at once when no nested loop is open; otherwise asks the loops to close and
 * tries again by timer.
 */
#include "platform/OrderlyEnd.h"

#include <utility>

#include "platform/NestedLoop.h"

namespace platform {

OrderlyEnd::OrderlyEnd(std::function<void()> end) : m_end(std::move(end)) {}

void OrderlyEnd::Request()
{
    if (!PutOff())
        m_end();
}

bool OrderlyEnd::PutOff()
{
    if (NestedLoop::Depth() == 0)
        return false;
    NestedLoop::CloseAll();
    if (!m_bPending) {
        m_bPending = true;
        m_retry.Start(kRetryInterval, [this] { Retry(); });
    }
    return true;
}

void OrderlyEnd::Retry()
{
    // Cleared first, so PutOff can start the timer again.
    m_bPending = false;
    Request();
}

}  // namespace platform
