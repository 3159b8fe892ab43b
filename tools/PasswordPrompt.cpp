#include "tools/PasswordPrompt.h"

#include "mail/PasswordHash.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <termios.h>
#include <unistd.h>

namespace tools {
namespace {

// A line longer than any password the store accepts, so a too long one is noticed rather
// than cut short.
constexpr std::size_t kLineLimit = mail::kMaxPasswordLength + 2;

struct Line {
    std::string text;
    bool complete = false;  // ended by LF rather than by the end of input
};

// Byte by byte, so nothing after the line is taken from a pipe that a script shares.
platform::Result<Line> ReadLine(int fd)
{
    Line line;
    char c = 0;
    for (;;) {
        const ssize_t got = ::read(fd, &c, 1);
        if (got < 0) {
            if (errno == EINTR)  // interrupted by a signal before a byte arrived
                continue;
            return platform::Failure{std::string("cannot read the password: ") + std::strerror(errno)};
        }
        if (got == 0)
            break;
        if (c == '\n') {
            line.complete = true;
            break;
        }
        if (line.text.size() == kLineLimit)
            return platform::Failure{"the password is longer than 511 bytes"};
        line.text += c;
    }
    if (line.text.empty() && !line.complete)
        return platform::Failure{"no password given on standard input"};
    return line;
}

termios g_savedTerminal;

// A ^C at the prompt must not leave the terminal without echo.
extern "C" void RestoreTerminalAndDie(int signal)
{
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedTerminal);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

constexpr int kRestoringSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Echo off for its lifetime, and on the signals that would end the program meanwhile.
class EchoOff {
public:
    EchoOff()
    {
        if (::tcgetattr(STDIN_FILENO, &g_savedTerminal) != 0)
            return;
        for (int signal : kRestoringSignals)
            std::signal(signal, RestoreTerminalAndDie);
        termios quiet = g_savedTerminal;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;  // the Return still moves to the next line
        m_active = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff()
    {
        if (m_active)
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedTerminal);
        for (int signal : kRestoringSignals)
            std::signal(signal, SIG_DFL);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

    bool Active() const { return m_active; }

private:
    bool m_active = false;
};

platform::Result<std::string> Ask(const char* prompt)
{
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    platform::Result<Line> line = ReadLine(STDIN_FILENO);
    if (!line)
        return line.Error();
    return std::move(line->text);
}

platform::Result<std::string> AskTwice()
{
    EchoOff echoOff;
    if (!echoOff.Active())
        return platform::Failure{std::string("cannot turn off the terminal's echo: ") + std::strerror(errno)};
    platform::Result<std::string> first = Ask("New password: ");
    if (!first)
        return first;
    platform::Result<std::string> second = Ask("Retype new password: ");
    if (!second)
        return second;
    if (*first != *second)
        return platform::Failure{"the two passwords do not match"};
    return first;
}

platform::Result<std::string> ReadFromScript()
{
    platform::Result<Line> line = ReadLine(STDIN_FILENO);
    if (!line)
        return line.Error();
    std::string& text = line->text;
    if (line->complete && !text.empty() && text.back() == '\r')
        text.pop_back();
    return std::move(text);
}

}  // namespace

platform::Result<std::string> ReadNewPassword()
{
    return ::isatty(STDIN_FILENO) ? AskTwice() : ReadFromScript();
}

}  // namespace tools
