// The line assembler fed the same bytes cut into arrivals at fuzzer-chosen points: however they
// are cut, the same lines come out, and they are the bytes between the CR LFs.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support/FuzzCheck.h"
#include "net/LineBuffer.h"

namespace {

struct Assembled {
    std::vector<std::string> lines;
    std::size_t pending = 0;

    bool operator==(const Assembled&) const = default;
};

void TakeLines(net::LineBuffer& buffer, Assembled& out)
{
    while (const auto line = buffer.PeekLine()) {
        out.lines.emplace_back(*line);
        buffer.ConsumeLine();
    }
    out.pending = buffer.PendingSize();
}

// The lines by the definition: the stream cut at each CR LF, without it.
Assembled Reference(std::string_view stream)
{
    Assembled out;
    for (std::size_t end = stream.find("\r\n"); end != std::string_view::npos; end = stream.find("\r\n")) {
        out.lines.emplace_back(stream.substr(0, end));
        stream.remove_prefix(end + 2);
    }
    out.pending = stream.size();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The arrival plan comes from the end of the input, the stream from its front.
    FuzzedDataProvider provider(data, size);
    struct Arrival {
        std::size_t length;
        std::size_t room;  // extra space asked of PrepareAppend and left unfilled
        bool viaAppend;
    };
    std::vector<Arrival> plan(provider.ConsumeIntegralInRange<std::size_t>(0, 32));
    for (Arrival& arrival : plan)
        arrival = {provider.ConsumeIntegralInRange<std::size_t>(0, 512), provider.ConsumeIntegralInRange<std::size_t>(0, 64),
                   provider.ConsumeBool()};
    const std::string stream = provider.ConsumeRemainingBytesAsString();

    const Assembled expected = Reference(stream);

    net::LineBuffer whole;
    Assembled wholeOut;
    whole.Append(stream);
    TakeLines(whole, wholeOut);
    FUZZ_CHECK(wholeOut == expected, "one arrival gives the lines between the CR LFs");

    net::LineBuffer cut;
    Assembled cutOut;
    std::string_view rest = stream;
    for (std::size_t i = 0; !rest.empty(); ++i) {
        // Once the plan runs out, the rest comes one byte at a time.
        const Arrival arrival = i < plan.size() ? plan[i] : Arrival{1, 0, false};
        const std::string_view piece = rest.substr(0, arrival.length);
        rest.remove_prefix(piece.size());
        if (arrival.viaAppend) {
            cut.Append(piece);
        } else {
            char* room = cut.PrepareAppend(piece.size() + arrival.room);
            std::memcpy(room, piece.data(), piece.size());
            cut.Commit(piece.size());
        }
        TakeLines(cut, cutOut);
    }
    TakeLines(cut, cutOut);
    FUZZ_CHECK(cutOut == expected, "the same bytes cut differently give the same lines");
    FUZZ_CHECK(cut.IsEmpty() == (expected.pending == 0), "only an unfinished line stays behind");
    return 0;
}
