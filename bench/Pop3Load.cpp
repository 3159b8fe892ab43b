// POP3 load client: logs in to one server on loopback, fetches and deletes every message of the
// maildrop in one session, lock-step as mail clients do, and prints the figures as "name=value"
// pairs on one line, for bench/run.sh to put side by side.
//
//   pop3_load --port P --user U --pass W [--host H] [--expect N] [--watch-pid PID]
//   pop3_load handshakes --port P [--count N]      connect, greeting, QUIT, close; N times
//
// With --stls CAFILE the session runs STLS after the greeting, with --tls CAFILE it speaks TLS
// from the first byte; either way the server's certificate must be the one in CAFILE, for the
// name localhost.
//
// The time runs from the connection to the reply to QUIT, so a server that removes deleted
// messages only at QUIT pays for that too. --expect makes a maildrop of another size an error;
// --watch-pid reports the peak resident memory of that process from the login on. Any -ERR,
// or bytes that do not add up to the sizes STAT announced, end the run with exit status 1.
#include <cstdio>
#include <exception>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench/BenchConnection.h"
#include "bench/CommandLine.h"
#include "bench/ProcessMemory.h"
#include "bench/Stopwatch.h"

namespace {

using bench::BenchConnection;

// A server that refuses a peer while it still finishes the previous one accepts and closes at
// once; a new attempt follows, this many at most.
constexpr int kMaxRefusals = 1000;

std::string ExpectOk(BenchConnection& connection, const std::string& command)
{
    std::string reply = connection.ReadLine();
    if (reply.rfind("+OK", 0) != 0)
        throw std::runtime_error("unexpected reply to " + command + ": " + reply);
    return reply;
}

std::string Command(BenchConnection& connection, const std::string& command)
{
    connection.WriteAll(command + "\r\n");
    return ExpectOk(connection, command);
}

struct Target {
    std::string host;
    std::uint16_t port;
    std::string stlsCaFile;      // STLS after the greeting, when set
    std::string implicitCaFile;  // TLS from the first byte, when set
};

std::unique_ptr<BenchConnection> OpenSession(const Target& target, unsigned& refusals)
{
    for (int attempt = 0; attempt <= kMaxRefusals; ++attempt) {
        auto connection = std::make_unique<BenchConnection>(target.host, target.port);
        std::string greeting;
        const bool secured = target.implicitCaFile.empty() || connection->StartTls(target.implicitCaFile);
        if (secured && connection->TryReadLine(greeting)) {
            if (greeting.rfind("+OK", 0) != 0)
                throw std::runtime_error("unexpected greeting: " + greeting);
            if (!target.stlsCaFile.empty()) {
                Command(*connection, "STLS");
                if (!connection->StartTls(target.stlsCaFile))
                    throw std::runtime_error("the server closed after STLS");
            }
            return connection;
        }
        ++refusals;
        std::this_thread::yield();
    }
    throw std::runtime_error("the server refused every connection");
}

void RunHandshakes(const Target& target, const bench::CommandLine& options)
{
    const std::uint64_t count = options.Number("count", 1000);
    unsigned refusals = 0;
    bench::Stopwatch clock;
    for (std::uint64_t made = 0; made < count; ++made) {
        auto connection = OpenSession(target, refusals);
        Command(*connection, "QUIT");
    }
    const double seconds = clock.Seconds();
    std::printf("mode=handshakes connections=%llu seconds=%.4f per_second=%.1f refused=%u\n",
                static_cast<unsigned long long>(count), seconds, static_cast<double>(count) / seconds, refusals);
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const bench::CommandLine options(argc, argv);
        const Target target{options.Text("host", "127.0.0.1"), options.Port(), options.Text("stls", ""),
                            options.Text("tls", "")};
        if (options.Mode() == "handshakes") {
            RunHandshakes(target, options);
            return 0;
        }
        if (!options.Mode().empty())
            throw std::invalid_argument("unknown mode " + options.Mode());
        const std::string user = options.Required("user");
        const std::string password = options.Required("pass");
        const std::uint64_t expected = options.Number("expect", 0);
        const pid_t watched = static_cast<pid_t>(options.Number("watch-pid", 0));

        unsigned refusals = 0;
        bench::Stopwatch clock;
        auto connection = OpenSession(target, refusals);
        Command(*connection, "USER " + user);
        Command(*connection, "PASS " + password);
        // The peak is taken from here on: checking a memory-hard password hash costs the server a
        // fixed amount of memory per login, which says nothing about how it sends messages.
        bench::MemoryFigures before;
        bool peakReset = false;
        if (watched != 0) {
            peakReset = bench::ResetPeak(watched);
            before = bench::ReadMemory(watched);
        }
        std::istringstream stat(Command(*connection, "STAT").substr(3));
        std::uint64_t count = 0;
        std::uint64_t octets = 0;
        if (!(stat >> count >> octets))
            throw std::runtime_error("STAT reply without count and size");
        if (expected != 0 && count != expected)
            throw std::runtime_error("the maildrop holds " + std::to_string(count) + " messages, not " +
                                     std::to_string(expected));
        std::uint64_t received = 0;
        for (std::uint64_t number = 1; number <= count; ++number) {
            Command(*connection, "RETR " + std::to_string(number));
            received += connection->SkipDotTerminated();
            Command(*connection, "DELE " + std::to_string(number));
        }
        Command(*connection, "QUIT");
        const double seconds = clock.Seconds();

        // The messages hold no line that starts with a dot, so what arrived is what STAT counted.
        if (received != octets)
            throw std::runtime_error("received " + std::to_string(received) + " bytes, STAT announced " +
                                     std::to_string(octets));
        std::printf("messages=%llu bytes=%llu seconds=%.4f per_second=%.1f mb_per_second=%.1f refused=%u",
                    static_cast<unsigned long long>(count), static_cast<unsigned long long>(received), seconds,
                    static_cast<double>(count) / seconds, static_cast<double>(received) / 1e6 / seconds, refusals);
        if (watched != 0) {
            const bench::MemoryFigures after = bench::ReadMemory(watched);
            std::printf(" rss_before_kib=%llu peak_kib=%llu peak_reset=%s",
                        static_cast<unsigned long long>(before.rssKiB),
                        static_cast<unsigned long long>(after.hwmKiB), peakReset ? "yes" : "no");
        }
        std::printf("\n");
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pop3_load: %s\n", error.what());
        return 1;
    }
}
