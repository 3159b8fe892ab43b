// A log's text with tiny bounds chosen by the fuzzer, fed pieces chosen by it: after every append
// it holds the newest lines of the stream by their definition (cut at CR LF, a lone CR or a lone
// LF, each kept to its first bytes and the marker), numbered from the first, within its bounds.
// Bounds of a few lines and a few dozen bytes are reached within a few pieces, so each input
// drops blocks, cuts lines and numbers after drops without repeating anything thousands of times.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support/FuzzCheck.h"
#include "platform/LogText.h"

namespace {

using platform::LogText;
using platform::LogTextLimits;

// The lines of the stream so far, by the definition; only the newest maxLines are kept, which is
// more than the text under test ever holds.
class ReferenceLines {
public:
    explicit ReferenceLines(const LogTextLimits& limits)
        : m_limits(limits)
    {
    }

    void Append(std::string_view bytes)
    {
        for (const char c : bytes) {
            if (m_bAfterCR && c == '\n') {
                m_bAfterCR = false;
                continue;
            }
            m_bAfterCR = c == '\r';
            if (c == '\r' || c == '\n') {
                EndLine();
                continue;
            }
            if (m_nOpenSize < m_limits.maxLineBytes)
                m_lines.back() += c;
            else if (m_nOpenSize == m_limits.maxLineBytes)
                m_lines.back() += LogText::kCutMarker;
            ++m_nOpenSize;
        }
    }

    // The open line's number is used up too: the next line after a clear is a new number.
    void Clear()
    {
        m_nDropped = Count();
        m_lines.assign(1, std::string());
        m_nOpenSize = 0;
        m_bAfterCR = false;
    }

    std::uint64_t Count() const { return m_nDropped + m_lines.size(); }
    const std::string& Line(std::uint64_t number) const { return m_lines[number - m_nDropped]; }

private:
    void EndLine()
    {
        m_lines.emplace_back();
        m_nOpenSize = 0;
        if (m_lines.size() > m_limits.maxLines) {
            m_lines.pop_front();
            ++m_nDropped;
        }
    }

    LogTextLimits m_limits;
    std::deque<std::string> m_lines{std::string()};
    std::uint64_t m_nDropped = 0;
    std::size_t m_nOpenSize = 0;
    bool m_bAfterCR = false;
};

// Bounds as small as LogText accepts, with room above each minimum for the fuzzer to vary.
LogTextLimits TinyLimits(FuzzedDataProvider& provider)
{
    LogTextLimits limits;
    limits.maxLines = provider.ConsumeIntegralInRange<std::size_t>(1, 12);
    limits.blockLines = provider.ConsumeIntegralInRange<std::size_t>(1, limits.maxLines);
    limits.maxLineBytes = provider.ConsumeIntegralInRange<std::size_t>(0, 40);
    const std::size_t minBlockBytes = limits.maxLineBytes + LogText::kCutMarker.size();
    limits.blockBytes = provider.ConsumeIntegralInRange<std::size_t>(minBlockBytes, 2 * minBlockBytes + 16);
    limits.maxBytes = provider.ConsumeIntegralInRange<std::size_t>(limits.blockBytes, 4 * limits.blockBytes);
    return limits;
}

class Checker {
public:
    explicit Checker(const LogTextLimits& limits)
        : m_limits(limits)
        , m_text(limits)
        , m_reference(limits)
    {
    }

    void Append(std::string_view bytes)
    {
        m_text.Append(bytes);
        m_reference.Append(bytes);
        Check();
    }

    // One append of two pieces drops old lines once, after both.
    void Append(std::string_view first, std::string_view second)
    {
        m_text.Append({first, second});
        m_reference.Append(first);
        m_reference.Append(second);
        Check();
    }

    void Clear()
    {
        m_text.Clear();
        m_reference.Clear();
        m_firstSeen = m_text.FirstLine();
        Check();
    }

private:
    void Check()
    {
        FUZZ_CHECK(m_text.LineCount() <= m_limits.maxLines, "at most the line bound");
        FUZZ_CHECK(m_text.ByteCount() <= m_limits.maxBytes, "at most the byte bound");
        FUZZ_CHECK(m_text.EndLine() == m_reference.Count(), "one line for each line of the stream");
        FUZZ_CHECK(m_text.FirstLine() >= m_firstSeen, "dropped lines stay dropped");
        if (m_text.FirstLine() > m_firstSeen) {
            m_firstSeen = m_text.FirstLine();
            FUZZ_CHECK(m_text.LineCount() + m_limits.blockLines > m_limits.maxLines ||
                           m_text.ByteCount() + m_limits.blockBytes > m_limits.maxBytes,
                       "old lines go a block at a time, only when a bound is reached");
        }
        std::size_t bytes = 0;
        for (std::uint64_t n = m_text.FirstLine(); n < m_text.EndLine(); ++n) {
            FUZZ_CHECK(m_text.Line(n) == m_reference.Line(n), "each kept line is that line of the stream");
            bytes += m_text.Line(n).size();
        }
        FUZZ_CHECK(bytes == m_text.ByteCount(), "the byte count is the kept lines' bytes");
        FUZZ_CHECK(m_text.Line(m_text.EndLine()).empty() && m_text.Line(m_text.FirstLine() - 1).empty(),
                   "no line outside the kept ones");
    }

    LogTextLimits m_limits;
    LogText m_text;
    ReferenceLines m_reference;
    std::uint64_t m_firstSeen = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider provider(data, size);
    const LogTextLimits limits = TinyLimits(provider);
    const unsigned repeats = provider.ConsumeIntegralInRange<unsigned>(1, 16);
    const bool inPairs = provider.ConsumeBool();
    const unsigned clearAfter = provider.ConsumeIntegralInRange<unsigned>(0, 2 * repeats);
    std::vector<std::string> pieces(provider.ConsumeIntegralInRange<std::size_t>(1, 8));
    for (std::string& piece : pieces)
        piece = provider.ConsumeRandomLengthString(4 * limits.blockBytes);
    // A piece may stand for a long run of one byte, for the cut of long lines.
    if (provider.ConsumeBool())
        pieces.emplace_back(provider.ConsumeIntegralInRange<std::size_t>(0, 3 * limits.maxLineBytes + 3),
                            provider.ConsumeIntegral<char>());

    Checker checker(limits);
    for (unsigned round = 0; round < repeats; ++round) {
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (inPairs && i + 1 < pieces.size()) {
                checker.Append(pieces[i], pieces[i + 1]);
                ++i;
            } else {
                checker.Append(pieces[i]);
            }
        }
        if (round == clearAfter)
            checker.Clear();
    }
    return 0;
}
