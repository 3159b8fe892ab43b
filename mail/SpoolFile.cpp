#include "mail/SpoolFile.h"

#include <cstdio>
#include <utility>

#include "platform/FileSystem.h"

namespace mail {

namespace {

// Large enough that a message costs few system calls, small enough to stay out of the way.
constexpr std::size_t kFlushThreshold = 64 * 1024;

// Copies whole runs between line feeds: a byte at a time cost most of a large message's time.
void AppendInTextMode(std::string& out, std::string_view line)
{
    std::size_t from = 0;
    for (auto lf = line.find('\n'); lf != std::string_view::npos; lf = line.find('\n', from)) {
        out.append(line.data() + from, lf - from);
        if (lf == 0 || line[lf - 1] != '\r')
            out += '\r';
        out += '\n';
        from = lf + 1;
    }
    out.append(line.data() + from, line.size() - from);
    out += "\r\n";
}

}  // namespace

SpoolFile::~SpoolFile()
{
    if (IsOpen() && !Close())
        std::fprintf(stderr, "Mailnook: the spool file left behind may be incomplete\n");
}

bool SpoolFile::Adopt(platform::HeldFd fd)
{
    if (IsOpen())
        return false;
    m_fd = std::move(fd);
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
    const bool written = Flush() && platform::SyncFile(m_fd.Get());
    const bool closed = static_cast<bool>(m_fd.Close());
    return written && closed;
}

}  // namespace mail
