// Message bytes stuffed for a multi-line reply, fed in fuzzer-chosen blocks: the cut does not
// matter, the terminating line can never appear early or be missed, and a client that takes one
// dot from each line that starts with one reads the stored bytes (or, for TOP, a start of them).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support/FuzzCheck.h"
#include "fuzz/support/ReadBack.h"
#include "mail/DotStuffer.h"

namespace {

struct Stuffed {
    std::string bytes;  // with the line end before the terminator
    bool wantsMore = true;

    bool operator==(const Stuffed&) const = default;
};

Stuffed Stuff(std::string_view message, std::optional<std::size_t> limit, const std::vector<std::size_t>& blocks)
{
    mail::DotStuffer stuffer(limit);
    Stuffed out;
    for (std::size_t i = 0; !message.empty() && out.wantsMore; ++i) {
        const std::string_view block = message.substr(0, i < blocks.size() ? blocks[i] : message.size());
        message.remove_prefix(block.size());
        out.wantsMore = stuffer.Feed(block, out.bytes);
    }
    out.bytes += stuffer.LineEndBeforeTerminator();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider provider(data, size);
    std::optional<std::size_t> limit;
    if (provider.ConsumeBool())
        limit = provider.ConsumeIntegralInRange<std::size_t>(0, 16);
    std::vector<std::size_t> blocks(provider.ConsumeIntegralInRange<std::size_t>(0, 16));
    for (std::size_t& block : blocks)
        block = provider.ConsumeIntegralInRange<std::size_t>(1, 256);
    const std::string message = provider.ConsumeRemainingBytesAsString();

    const Stuffed whole = Stuff(message, limit, {});
    FUZZ_CHECK(Stuff(message, limit, blocks) == whole, "the same bytes cut differently stuff the same");

    // The terminating line follows: CR LF . CR LF must first appear there, even for a strict client.
    const std::string reply = "\r\n" + whole.bytes + ".\r\n";
    FUZZ_CHECK(reply.find("\r\n.\r\n") == whole.bytes.size(), "the terminating line is the first lone dot");

    const std::string read = fuzzsupport::Unstuff(whole.bytes);
    if (limit)
        FUZZ_CHECK(fuzzsupport::IsSentFormOf(read, message, false), "TOP sends the start of the message");
    else
        FUZZ_CHECK(fuzzsupport::IsSentFormOf(read, message, true) && whole.wantsMore, "RETR sends the whole message");
    return 0;
}
