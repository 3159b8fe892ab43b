#include "mail/SpoolFile.h"

#include <cstdio>
#include <utility>

#include "mail/StoreFailure.h"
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

platform::Failure NotOpen()
{
    return platform::Failure{"no spool file is open"};
}

}  // namespace

SpoolFile::~SpoolFile()
{
    if (!IsOpen())
        return;
    if (const platform::Result<void> closed = Close(); !closed)
        std::fprintf(stderr, "Mailnook: the spool file left behind may be incomplete: %s\n", closed.Error().reason.c_str());
}

bool SpoolFile::Adopt(platform::HeldFd fd, std::string path)
{
    if (IsOpen())
        return false;
    m_fd = std::move(fd);
    m_strPath = std::move(path);
    m_buffer.clear();
    m_failure.reset();
    return IsOpen();
}

platform::Result<void> SpoolFile::WriteLine(std::string_view line)
{
    if (!IsOpen())
        return NotOpen();
    if (m_failure)
        return *m_failure;
    AppendInTextMode(m_buffer, line);
    if (m_buffer.size() >= kFlushThreshold)
        return Flush();
    return {};
}

platform::Result<void> SpoolFile::Flush()
{
    if (!m_failure) {
        if (const platform::Result<void> written = platform::WriteAll(m_fd.Get(), m_buffer.data(), m_buffer.size()); !written)
            m_failure = StoreFailure("write", m_strPath, written.Error());
    }
    m_buffer.clear();
    if (m_failure)
        return *m_failure;
    return {};
}

platform::Result<void> SpoolFile::Close()
{
    if (!IsOpen())
        return NotOpen();
    platform::Result<void> written = Flush();
    if (written) {
        if (const platform::Result<void> synced = platform::SyncFile(m_fd.Get()); !synced)
            written = StoreFailure("sync", m_strPath, synced.Error());
    }
    const platform::Result<void> closed = m_fd.Close();
    if (!written)
        return written;
    if (!closed)
        return StoreFailure("close", m_strPath, closed.Error());
    return {};
}

}  // namespace mail
