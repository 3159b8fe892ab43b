// A log's text fed pieces chosen by the fuzzer, repeated so that its bounds are reached: it holds
// the newest lines of the stream by their definition (cut at CR LF, a lone CR or a lone LF, each
// kept to its first bytes and the marker), numbered from the first, within its bounds.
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

// The lines of the stream so far, by the definition; only the newest kMaxLines are kept.
class ReferenceLines {
public:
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
            if (m_nOpenSize < LogText::kMaxLineBytes)
                m_lines.back() += c;
            else if (m_nOpenSize == LogText::kMaxLineBytes)
                m_lines.back() += LogText::kCutMarker;
            ++m_nOpenSize;
        }
    }

    std::uint64_t Count() const { return m_nDropped + m_lines.size(); }
    const std::string& Line(std::uint64_t number) const { return m_lines[number - m_nDropped]; }

private:
    void EndLine()
    {
        m_lines.emplace_back();
        m_nOpenSize = 0;
        if (m_lines.size() > LogText::kMaxLines + 1) {
            m_lines.pop_front();
            ++m_nDropped;
        }
    }

    std::deque<std::string> m_lines{std::string()};
    std::uint64_t m_nDropped = 0;
    std::size_t m_nOpenSize = 0;
    bool m_bAfterCR = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider provider(data, size);
    const unsigned repeats = provider.ConsumeIntegralInRange<unsigned>(1, 3000);
    std::vector<std::string> pieces(provider.ConsumeIntegralInRange<std::size_t>(1, 8));
    for (std::string& piece : pieces)
        piece = provider.ConsumeRandomLengthString(2048);
    // A piece may stand for a long run of one byte, for the cut of long lines.
    if (provider.ConsumeBool())
        pieces.emplace_back(provider.ConsumeIntegralInRange<std::size_t>(0, 3 * LogText::kMaxLineBytes),
                            provider.ConsumeIntegral<char>());

    LogText text;
    ReferenceLines reference;
    std::size_t dropsSeen = 0;
    for (unsigned round = 0; round < repeats; ++round) {
        for (const std::string& piece : pieces) {
            text.Append(piece);
            reference.Append(piece);
        }
        FUZZ_CHECK(text.LineCount() <= LogText::kMaxLines, "at most the line bound");
        FUZZ_CHECK(text.ByteCount() <= LogText::kMaxBytes, "at most the byte bound");
        FUZZ_CHECK(text.EndLine() == reference.Count(), "one line for each line of the stream");
        if (text.FirstLine() > dropsSeen) {
            dropsSeen = text.FirstLine();
            FUZZ_CHECK(text.LineCount() > LogText::kMaxLines - LogText::kBlockLines ||
                           text.ByteCount() > LogText::kMaxBytes - LogText::kBlockBytes,
                       "old lines go a block at a time, only when a bound is reached");
        }
    }
    std::size_t bytes = 0;
    for (std::uint64_t n = text.FirstLine(); n < text.EndLine(); ++n) {
        FUZZ_CHECK(text.Line(n) == reference.Line(n), "each kept line is that line of the stream");
        bytes += text.Line(n).size();
    }
    FUZZ_CHECK(bytes == text.ByteCount(), "the byte count is the kept lines' bytes");
    return 0;
}
