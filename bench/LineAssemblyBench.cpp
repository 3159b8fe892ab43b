// Line assembly must cost time in proportion to the bytes received, however they arrive: one huge
// arrival of short lines, socket-sized arrivals through a conversation, or one long line that
// trickles in. Each benchmark runs at 1, 4, 16 and 64 MiB and fits a complexity to the times.
#include <benchmark/benchmark.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

#include "net/ConvSocket.h"
#include "net/LineBuffer.h"

namespace {

constexpr std::int64_t kMiB = 1024 * 1024;

std::string ShortLines(std::size_t size)
{
    std::string bytes;
    bytes.reserve(size + 64);
    while (bytes.size() < size)
        bytes += "RCPT TO:<someone@example.org>\r\n";
    return bytes;
}

void Sizes(benchmark::internal::Benchmark* bench)
{
    bench->RangeMultiplier(4)->Range(kMiB, 64 * kMiB)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
}

void LineBufferOneArrival(benchmark::State& state)
{
    const std::string input = ShortLines(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        net::LineBuffer buffer;
        buffer.Append(input);
        std::size_t lines = 0;
        while (auto line = buffer.PeekLine()) {
            benchmark::DoNotOptimize(line->data());
            buffer.ConsumeLine();
            ++lines;
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
    state.SetComplexityN(static_cast<std::int64_t>(input.size()));
}
BENCHMARK(LineBufferOneArrival)->Apply(Sizes);

void LineBufferLongLineInSmallArrivals(benchmark::State& state)
{
    const std::string piece(4096, 'a');
    const auto pieces = state.range(0) / static_cast<std::int64_t>(piece.size());
    for (auto _ : state) {
        net::LineBuffer buffer;
        for (std::int64_t i = 0; i < pieces; ++i) {
            buffer.Append(piece);
            benchmark::DoNotOptimize(buffer.PeekLine());
        }
        buffer.Append("\r\n");
        benchmark::DoNotOptimize(buffer.PeekLine());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(LineBufferLongLineInSmallArrivals)->Apply(Sizes);

// Counts lines without reporting them: what is measured is reading and cutting, not notices.
class CountingConversation : public CConvSocket {
public:
    CountingConversation() : CConvSocket(110) {}
    std::size_t lines = 0;

protected:
    bool ProcessLine(std::string_view line) override
    {
        benchmark::DoNotOptimize(line.data());
        ++lines;
        return true;
    }
};

// Through OnReceive over a socket pair: each arrival is as much as the socket buffer takes.
void ConvSocketOnReceive(benchmark::State& state)
{
    const std::string input = ShortLines(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) {
            state.SkipWithError("socketpair failed");
            return;
        }
        CountingConversation conv;
        conv.Attach(ends[1]);
        std::string_view rest = input;
        while (!rest.empty()) {
            const ssize_t sent = ::send(ends[0], rest.data(), rest.size(), MSG_NOSIGNAL);
            if (sent < 0 && errno != EAGAIN && errno != EINTR) {
                state.SkipWithError("send failed");
                break;
            }
            if (sent > 0)
                rest.remove_prefix(static_cast<std::size_t>(sent));
            conv.OnReceive(0);
        }
        benchmark::DoNotOptimize(conv.lines);
        ::close(ends[0]);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
    state.SetComplexityN(static_cast<std::int64_t>(input.size()));
}
BENCHMARK(ConvSocketOnReceive)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
