#include "platform/SignalPipe.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace platform {
namespace {

volatile sig_atomic_t g_writeFd = -1;
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

void OnSignal(int number)
{
    // write() may change errno, which the interrupted code could be about to read.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    if (g_writeFd >= 0)
        [[maybe_unused]] auto ignored = ::write(g_writeFd, &byte, 1);  // a full pipe already holds a wake-up
    errno = saved;
}

}  // namespace

Result<void> SignalPipe::Install()
{
    if (::pipe2(m_fds, O_NONBLOCK | O_CLOEXEC) != 0)
        return Failure::FromErrno();
    g_writeFd = m_fds[1];
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : kSignals)
        ::sigaction(number, &action, nullptr);
    return {};
}

SignalPipe::~SignalPipe()
{
    if (m_fds[0] < 0)
        return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (int number : kSignals)
        ::sigaction(number, &action, nullptr);
    // Cleared before the close, so that no later handler run picks up a closed or reused
    // descriptor number.
    g_writeFd = -1;
    ::close(m_fds[0]);
    ::close(m_fds[1]);
}

int SignalPipe::Drain()
{
    int last = 0;
    unsigned char byte;
    // The read end is non-blocking, so an empty pipe ends the loop.
    while (::read(m_fds[0], &byte, 1) == 1)
        last = byte;
    return last;
}

}  // namespace platform
