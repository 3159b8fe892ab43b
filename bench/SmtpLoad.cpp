// SMTP load client: drives one server on loopback in one of four ways and prints the figures as
// "name=value" pairs on one line, for bench/run.sh to put side by side.
//
//   smtp_load lockstep    --port P [--count N] [--size BYTES]   one connection, wait for each reply
//   smtp_load pipelined   --port P [--count N] [--size BYTES]   every command written ahead
//   smtp_load large       --port P [--size BYTES] [--watch-pid PID] [--starttls CAFILE]
//                                                               one long message (over STARTTLS,
//                                                               checking the server's
//                                                               certificate for localhost)
//   smtp_load connections --port P [--count N]                  connect, greeting, QUIT, close
//
// Common options: --host (127.0.0.1), --rcpt (bench), --auth-plain RESPONSE (lockstep and
// connections: each session says EHLO and logs in with "AUTH PLAIN RESPONSE", the base64 of
// "\0name\0password", before its first command). Any reply other than the expected one ends the
// run with a message on standard error and exit status 1.
#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "bench/BenchConnection.h"
#include "bench/CommandLine.h"
#include "bench/MessageText.h"
#include "bench/ProcessMemory.h"
#include "bench/Stopwatch.h"

namespace {

using bench::BenchConnection;
using bench::CommandLine;

constexpr std::string_view kEndOfData = ".\r\n";
// A server that refuses a peer while it still finishes the previous one accepts and closes at
// once; a new attempt follows, this many at most for one session.
constexpr int kMaxRefusals = 1000;
// A server that stops moving ends the run with an error instead of hanging it.
constexpr int kStallMilliseconds = 120'000;

struct Target {
    std::string host;
    std::uint16_t port;
    std::string rcpt;
    std::string authPlain;  // empty: no login
};

// Reads one reply, continuation lines ("250-...") included, and returns its last line.
std::string ReadReply(BenchConnection& connection)
{
    std::string line = connection.ReadLine();
    while (line.size() > 3 && line[3] == '-')
        line = connection.ReadLine();
    return line;
}

void Expect(BenchConnection& connection, char digit, std::string_view after)
{
    const std::string reply = ReadReply(connection);
    if (reply.empty() || reply[0] != digit)
        throw std::runtime_error("unexpected reply after " + std::string(after) + ": " + reply);
}

// Connects and reads the greeting, trying again while the server refuses.
std::unique_ptr<BenchConnection> OpenSession(const Target& target, unsigned& refusals)
{
    for (int attempt = 0; attempt <= kMaxRefusals; ++attempt) {
        auto connection = std::make_unique<BenchConnection>(target.host, target.port);
        std::string greeting;
        if (connection->TryReadLine(greeting)) {
            while (greeting.size() > 3 && greeting[3] == '-')
                greeting = connection->ReadLine();
            if (greeting.rfind("220", 0) != 0)
                throw std::runtime_error("unexpected greeting: " + greeting);
            return connection;
        }
        ++refusals;
        std::this_thread::yield();
    }
    throw std::runtime_error("the server refused every connection");
}

// EHLO and AUTH PLAIN with the target's response, as a sender that must log in starts.
void LogIn(const Target& target, BenchConnection& connection)
{
    connection.WriteAll("EHLO load.localhost\r\n");
    Expect(connection, '2', "EHLO");
    connection.WriteAll("AUTH PLAIN " + target.authPlain + "\r\n");
    Expect(connection, '2', "AUTH PLAIN");
}

// A session ready for MAIL: greeted, then HELO, or the login when the target has one.
std::unique_ptr<BenchConnection> OpenHelloSession(const Target& target, unsigned& refusals)
{
    auto connection = OpenSession(target, refusals);
    if (!target.authPlain.empty()) {
        LogIn(target, *connection);
        return connection;
    }
    connection->WriteAll("HELO load.localhost\r\n");
    Expect(*connection, '2', "HELO");
    return connection;
}

std::string Envelope(const Target& target)
{
    return "MAIL FROM:<load@localhost>\r\nRCPT TO:<" + target.rcpt + "@localhost>\r\nDATA\r\n";
}

void Quit(BenchConnection& connection)
{
    connection.WriteAll("QUIT\r\n");
    Expect(connection, '2', "QUIT");
}

void PrintRate(const char* mode, const char* unitName, std::uint64_t count, double seconds, unsigned refusals)
{
    std::printf("mode=%s %s=%llu seconds=%.4f per_second=%.1f refused=%u\n", mode, unitName,
                static_cast<unsigned long long>(count), seconds, static_cast<double>(count) / seconds, refusals);
}

void RunLockstep(const Target& target, const CommandLine& options)
{
    const std::uint64_t count = options.Number("count", 2000);
    const std::string message = bench::MakeMessage(options.Number("size", 2048), 0);
    unsigned refusals = 0;
    auto connection = OpenHelloSession(target, refusals);
    const std::string mail = "MAIL FROM:<load@localhost>\r\n";
    const std::string rcpt = "RCPT TO:<" + target.rcpt + "@localhost>\r\n";
    const std::string body = message + std::string(kEndOfData);
    bench::Stopwatch clock;
    for (std::uint64_t sent = 0; sent < count; ++sent) {
        connection->WriteAll(mail);
        Expect(*connection, '2', "MAIL");
        connection->WriteAll(rcpt);
        Expect(*connection, '2', "RCPT");
        connection->WriteAll("DATA\r\n");
        Expect(*connection, '3', "DATA");
        connection->WriteAll(body);
        Expect(*connection, '2', "the end of data");
    }
    const double seconds = clock.Seconds();
    Quit(*connection);
    PrintRate("lockstep", "messages", count, seconds, refusals);
}

// Writes the whole batch as fast as the socket takes it while reading the replies as they come,
// so that neither side can stall the other on full buffers.
void RunPipelined(const Target& target, const CommandLine& options)
{
    const std::uint64_t count = options.Number("count", 5000);
    const std::string one = Envelope(target) + bench::MakeMessage(options.Number("size", 2048), 0) +
                            std::string(kEndOfData);
    std::string batch;
    batch.reserve(one.size() * count);
    for (std::uint64_t index = 0; index < count; ++index)
        batch += one;
    // MAIL, RCPT, DATA and the end of data each get one reply.
    const std::uint64_t expected = 4 * count;

    unsigned refusals = 0;
    auto connection = OpenHelloSession(target, refusals);
    std::string_view unsent = batch;
    std::uint64_t replies = 0;
    std::string line;
    bench::Stopwatch clock;
    while (replies < expected) {
        pollfd watched{connection->Fd(), static_cast<short>(POLLIN | (unsent.empty() ? 0 : POLLOUT)), 0};
        const int ready = ::poll(&watched, 1, kStallMilliseconds);
        if (ready < 0) {
            if (errno == EINTR)  // a signal; the sockets are as they were
                continue;
            throw std::runtime_error("poll failed");
        }
        if (ready == 0)
            throw std::runtime_error("the server neither took nor sent anything for two minutes");
        if ((watched.revents & POLLOUT) != 0)
            unsent.remove_prefix(connection->WriteSome(unsent));
        if ((watched.revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            continue;
        if (!connection->ReadAvailable())
            throw std::runtime_error("server closed after " + std::to_string(replies) + " replies");
        while (connection->NextBufferedLine(line)) {
            if (line.size() > 3 && line[3] == '-')
                continue;
            const char wanted = replies % 4 == 2 ? '3' : '2';
            if (line.empty() || line[0] != wanted)
                throw std::runtime_error("unexpected reply " + std::to_string(replies + 1) + ": " + line);
            ++replies;
        }
    }
    const double seconds = clock.Seconds();
    Quit(*connection);
    PrintRate("pipelined", "messages", count, seconds, refusals);
}

void RunLarge(const Target& target, const CommandLine& options)
{
    const std::uint64_t size = options.Number("size", 50'000'000);
    const pid_t watched = static_cast<pid_t>(options.Number("watch-pid", 0));
    const std::string body = bench::MakeMessage(size, 0) + std::string(kEndOfData);
    const std::string caFile = options.Text("starttls", "");
    unsigned refusals = 0;
    auto connection = OpenSession(target, refusals);
    if (!caFile.empty()) {
        connection->WriteAll("EHLO load.localhost\r\nSTARTTLS\r\n");
        Expect(*connection, '2', "EHLO");
        Expect(*connection, '2', "STARTTLS");
        if (!connection->StartTls(caFile))
            throw std::runtime_error("the server closed after STARTTLS");
    }
    connection->WriteAll("HELO load.localhost\r\n");
    Expect(*connection, '2', "HELO");
    bench::MemoryFigures before;
    bool peakReset = false;
    if (watched != 0) {
        peakReset = bench::ResetPeak(watched);
        before = bench::ReadMemory(watched);
    }
    bench::Stopwatch clock;
    connection->WriteAll("MAIL FROM:<load@localhost>\r\n");
    Expect(*connection, '2', "MAIL");
    connection->WriteAll("RCPT TO:<" + target.rcpt + "@localhost>\r\n");
    Expect(*connection, '2', "RCPT");
    connection->WriteAll("DATA\r\n");
    Expect(*connection, '3', "DATA");
    connection->WriteAll(body);
    Expect(*connection, '2', "the end of data");
    const double seconds = clock.Seconds();
    std::printf("mode=large tls=%s bytes=%llu seconds=%.4f mb_per_second=%.1f", caFile.empty() ? "no" : "starttls", static_cast<unsigned long long>(size),
                seconds, static_cast<double>(size) / 1e6 / seconds);
    if (watched != 0) {
        const bench::MemoryFigures after = bench::ReadMemory(watched);
        std::printf(" rss_before_kib=%llu peak_kib=%llu peak_reset=%s",
                    static_cast<unsigned long long>(before.rssKiB), static_cast<unsigned long long>(after.hwmKiB),
                    peakReset ? "yes" : "no");
    }
    std::printf("\n");
    Quit(*connection);
}

void RunConnections(const Target& target, const CommandLine& options)
{
    const std::uint64_t count = options.Number("count", 5000);
    unsigned refusals = 0;
    bench::Stopwatch clock;
    for (std::uint64_t made = 0; made < count; ++made) {
        auto connection = OpenSession(target, refusals);
        if (!target.authPlain.empty())
            LogIn(target, *connection);
        Quit(*connection);
    }
    PrintRate("connections", "connections", count, clock.Seconds(), refusals);
}

struct Mode {
    const char* name;
    void (*run)(const Target&, const CommandLine&);
};

constexpr Mode kModes[] = {
    {"lockstep", RunLockstep},
    {"pipelined", RunPipelined},
    {"large", RunLarge},
    {"connections", RunConnections},
};

}  // namespace

int main(int argc, char** argv)
{
    try {
        const CommandLine options(argc, argv);
        const Target target{options.Text("host", "127.0.0.1"),
                            options.Port(),
                            options.Text("rcpt", "bench"),
                            options.Text("auth-plain", "")};
        for (const Mode& mode : kModes) {
            if (options.Mode() == mode.name) {
                mode.run(target, options);
                return 0;
            }
        }
        throw std::invalid_argument("unknown mode " + options.Mode());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "smtp_load: %s\n", error.what());
        return 1;
    }
}
