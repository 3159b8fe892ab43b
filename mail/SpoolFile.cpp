#include "mail/SpoolFile.h"

#include <cstdio>
#include <unistd.h>

#include "platform/FileSystem.h"

namespace mail {

namespace {

// Large enough that a message costs few system calls, small enough to stay out of the way.
constexpr std::size_t kFlushThreshold = 64 * 1024;

void AppendInTextMode(std::string& out, std::string_view line)
{
    char previous = '\0';
    for (const char c : line) {
        if (c == '\n' && previous != '\r')
            out += '\r';
        out += c;
        previous = c;
    }
    out += "\r\n";
}

}  // namespace

SpoolFile::~SpoolFile()
{
    if (IsOpen() && !Close())
        std::fprintf(stderr, "Mailnook: the spool file left behind may be incomplete\n");
}

bool SpoolFile::Open(const std::string& path)
{
    if (IsOpen())
        return false;
    m_fd = platform::OpenHeldForAppend(path);
    m_buffer.clear();
    m_failed = false;
    return IsOpen();
}

bool SpoolFile::WriteLine(std::string_view line)
{
    if (!IsOpen() || m_failed)
        return false;
    AppendInTextMode(m_buffer, line);
    if (m_buffer.size() >= kFlushThreshold)
        return Flush();
    return true;
}

bool SpoolFile::Flush()
{
    if (!m_failed && !platform::WriteAll(m_fd.Get(), m_buffer.data(), m_buffer.size()))
        m_failed = true;
    m_buffer.clear();
    return !m_failed;
}

bool SpoolFile::Close()
{
    if (!IsOpen())
        return false;
    const bool written = Flush() && ::fsync(m_fd.Get()) == 0;
    const bool closed = m_fd.Close();
    return written && closed;
}

}  // namespace mail
