// IMAP load client: drives one IMAP server on loopback lock-step, as a mail client does, and
// prints the figures as "name=value" pairs on one line, for bench/run.sh to put side by side.
//
//   imap_load select --port P --user U --pass W [--count N] [--expect E]
//       N times: connect, LOGIN, SELECT INBOX, LOGOUT; after one uncounted round, which lets a
//       server build what it keeps about the mailbox. LOGIN and SELECT are timed apart.
//   imap_load fetch  --port P --user U --pass W --items ITEMS [--repeat R] [--expect E]
//                    [--watch-pid PID]
//       one session: LOGIN, SELECT INBOX, then R times FETCH 1:* ITEMS; the figures are the
//       median round's, the first round's time beside them. Literal bytes count as bytes.
//       --watch-pid reports that process's resident size after SELECT and after the last FETCH,
//       and its peak in between.
//   imap_load store  --port P --user U --pass W [--expect E]
//       one session: LOGIN, SELECT INBOX, UID STORE 1:* +FLAGS (\Seen), once.
//   imap_load transfer --port P --user U --pass W --verb MOVE|COPY --to MAILBOX
//                      [--create yes] [--expect E]
//       one session: LOGIN, (CREATE MAILBOX with --create yes,) SELECT INBOX, then
//       UID MOVE (or COPY) 1:* MAILBOX, once.
//   imap_load idle   --port P --smtp-port S --user U --pass W [--count N]
//       an IMAP session in IDLE and an SMTP session to the same server; N messages to U, one
//       after the other, each timed from SMTP's 250 after the data to the IMAP session's
//       "* n EXISTS"; prints the median and the slowest in ms.
//
// --expect makes a mailbox of another size an error. A NO, a BAD or an answer out of step ends
// the run with exit status 1.
#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchConnection.h"
#include "bench/CommandLine.h"
#include "bench/MessageText.h"
#include "bench/ProcessMemory.h"
#include "bench/Stopwatch.h"

namespace {

using bench::BenchConnection;

constexpr std::size_t kIdleMessageSize = 2048;
constexpr int kIdleWaitMs = 10000;  // a server that never announces ends the run, not hangs it

// What one command brought back: its untagged FETCH and EXISTS answers and the literal bytes.
struct Answer {
    std::uint64_t fetches = 0;
    std::uint64_t exists = 0;
    std::uint64_t literalBytes = 0;
};

// One response line, the literals it announces skipped (their bytes added to `literalBytes`)
// and the text around them joined.
std::string ReadResponse(BenchConnection& connection, std::uint64_t& literalBytes)
{
    std::string response = connection.ReadLine();
    for (;;) {
        if (response.empty() || response.back() != '}')
            return response;
        const std::size_t open = response.rfind('{');
        if (open == std::string::npos)
            return response;
        const std::uint64_t size = std::stoull(response.substr(open + 1));
        connection.SkipBytes(size);
        literalBytes += size;
        response += connection.ReadLine();
    }
}

std::uint64_t LeadingNumber(const std::string& text, std::size_t from)
{
    return std::stoull(text.substr(from));
}

// Sends `tag command` and reads up to the tagged answer, which must be OK.
Answer Command(BenchConnection& connection, const std::string& tag, const std::string& command)
{
    connection.WriteAll(tag + " " + command + "\r\n");
    Answer answer;
    const std::string tagged = tag + " ";
    for (;;) {
        const std::string response = ReadResponse(connection, answer.literalBytes);
        if (response.rfind(tagged, 0) == 0) {
            if (response.compare(tagged.size(), 3, "OK ") != 0)
                throw std::runtime_error("unexpected answer to " + command + ": " + response);
            return answer;
        }
        if (response.rfind("* ", 0) != 0)
            throw std::runtime_error("unexpected line after " + command + ": " + response.substr(0, 200));
        if (response.find(" FETCH (", 2) != std::string::npos)
            ++answer.fetches;
        else if (response.size() > 9 && response.compare(response.size() - 7, 7, " EXISTS") == 0)
            answer.exists = LeadingNumber(response, 2);
    }
}

struct Session {
    const bench::CommandLine& options;
    unsigned tags = 0;

    std::string NextTag() { return "a" + std::to_string(++tags); }
    Answer Run(BenchConnection& connection, const std::string& command)
    {
        return Command(connection, NextTag(), command);
    }
    void Greeting(BenchConnection& connection)
    {
        const std::string greeting = connection.ReadLine();
        if (greeting.rfind("* OK", 0) != 0)
            throw std::runtime_error("unexpected greeting: " + greeting);
    }
    void Login(BenchConnection& connection)
    {
        Run(connection, "LOGIN " + options.Required("user") + " " + options.Required("pass"));
    }
    std::uint64_t Select(BenchConnection& connection)
    {
        const std::uint64_t exists = Run(connection, "SELECT INBOX").exists;
        const std::uint64_t expected = options.Number("expect", 0);
        if (expected != 0 && exists != expected)
            throw std::runtime_error("INBOX holds " + std::to_string(exists) + " messages, not " +
                                     std::to_string(expected));
        return exists;
    }
    std::unique_ptr<BenchConnection> Open()
    {
        auto connection = std::make_unique<BenchConnection>(options.Text("host", "127.0.0.1"), options.Port());
        Greeting(*connection);
        return connection;
    }
};

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void RunSelect(Session& session)
{
    const std::uint64_t count = session.options.Number("count", 20);
    if (count == 0)
        throw std::invalid_argument("--count must be at least 1");
    double loginSeconds = 0;
    double selectSeconds = 0;
    std::uint64_t exists = 0;
    for (std::uint64_t round = 0; round <= count; ++round) {
        bench::Stopwatch login;
        auto connection = session.Open();
        session.Login(*connection);
        const double loggedIn = login.Seconds();
        bench::Stopwatch select;
        exists = session.Select(*connection);
        const double selected = select.Seconds();
        session.Run(*connection, "LOGOUT");
        if (round == 0)
            continue;
        loginSeconds += loggedIn;
        selectSeconds += selected;
    }
    const double seconds = loginSeconds + selectSeconds;
    std::printf("mode=select messages=%llu rounds=%llu seconds=%.4f per_second=%.2f ms_per_round=%.2f "
                "login_ms=%.2f select_ms=%.2f\n",
                static_cast<unsigned long long>(exists), static_cast<unsigned long long>(count), seconds,
                static_cast<double>(count) / seconds, 1000 * seconds / static_cast<double>(count),
                1000 * loginSeconds / static_cast<double>(count), 1000 * selectSeconds / static_cast<double>(count));
}

void RunFetch(Session& session)
{
    const std::string items = session.options.Required("items");
    const std::uint64_t repeat = std::max<std::uint64_t>(1, session.options.Number("repeat", 1));
    const pid_t watched = static_cast<pid_t>(session.options.Number("watch-pid", 0));
    auto connection = session.Open();
    session.Login(*connection);
    const std::uint64_t exists = session.Select(*connection);
    bench::MemoryFigures before;
    bool peakReset = false;
    if (watched != 0) {
        peakReset = bench::ResetPeak(watched);
        before = bench::ReadMemory(watched);
    }
    std::vector<double> times;
    Answer answer;
    for (std::uint64_t round = 0; round < repeat; ++round) {
        bench::Stopwatch clock;
        answer = session.Run(*connection, "FETCH 1:* " + items);
        times.push_back(clock.Seconds());
        if (answer.fetches != exists)
            throw std::runtime_error("FETCH answered for " + std::to_string(answer.fetches) + " of " +
                                     std::to_string(exists) + " messages");
    }
    const double seconds = Median(times);
    std::printf("mode=fetch messages=%llu bytes=%llu seconds=%.4f first_seconds=%.4f per_second=%.1f "
                "mb_per_second=%.1f",
                static_cast<unsigned long long>(exists), static_cast<unsigned long long>(answer.literalBytes),
                seconds, times.front(), static_cast<double>(exists) / seconds,
                static_cast<double>(answer.literalBytes) / 1e6 / seconds);
    if (watched != 0) {
        const bench::MemoryFigures after = bench::ReadMemory(watched);
        std::printf(" rss_before_kib=%llu rss_after_kib=%llu peak_kib=%llu peak_reset=%s",
                    static_cast<unsigned long long>(before.rssKiB), static_cast<unsigned long long>(after.rssKiB),
                    static_cast<unsigned long long>(after.hwmKiB), peakReset ? "yes" : "no");
    }
    std::printf("\n");
    session.Run(*connection, "LOGOUT");
}

void RunStore(Session& session)
{
    auto connection = session.Open();
    session.Login(*connection);
    const std::uint64_t exists = session.Select(*connection);
    bench::Stopwatch clock;
    const Answer answer = session.Run(*connection, "UID STORE 1:* +FLAGS (\\Seen)");
    const double seconds = clock.Seconds();
    if (answer.fetches != exists)
        throw std::runtime_error("STORE answered for " + std::to_string(answer.fetches) + " of " +
                                 std::to_string(exists) + " messages");
    std::printf("mode=store messages=%llu seconds=%.4f per_second=%.1f\n", static_cast<unsigned long long>(exists),
                seconds, static_cast<double>(exists) / seconds);
    session.Run(*connection, "LOGOUT");
}

void RunTransfer(Session& session)
{
    const std::string verb = session.options.Required("verb");
    const std::string target = session.options.Required("to");
    if (verb != "MOVE" && verb != "COPY")
        throw std::invalid_argument("--verb must be MOVE or COPY");
    auto connection = session.Open();
    session.Login(*connection);
    if (session.options.Text("create", "no") == "yes")
        session.Run(*connection, "CREATE " + target);
    const std::uint64_t exists = session.Select(*connection);
    bench::Stopwatch clock;
    session.Run(*connection, "UID " + verb + " 1:* " + target);
    const double seconds = clock.Seconds();
    std::printf("mode=transfer verb=%s messages=%llu seconds=%.4f per_second=%.1f\n", verb.c_str(),
                static_cast<unsigned long long>(exists), seconds, static_cast<double>(exists) / seconds);
    session.Run(*connection, "LOGOUT");
}

std::string SmtpReply(BenchConnection& connection, char expected, const std::string& after)
{
    std::string reply;
    do
        reply = connection.ReadLine();
    while (reply.size() > 3 && reply[3] == '-');
    if (reply.empty() || reply[0] != expected)
        throw std::runtime_error("unexpected SMTP reply to " + after + ": " + reply);
    return reply;
}

// Waits for the idling session's next "* n EXISTS" and returns n.
std::uint64_t AwaitExists(BenchConnection& imap)
{
    std::string line;
    for (;;) {
        while (imap.NextBufferedLine(line)) {
            if (line.size() > 9 && line.rfind("* ", 0) == 0 && line.compare(line.size() - 7, 7, " EXISTS") == 0)
                return LeadingNumber(line, 2);
        }
        pollfd ready{imap.Fd(), POLLIN, 0};
        const int polled = ::poll(&ready, 1, kIdleWaitMs);
        if (polled == 0)
            throw std::runtime_error("no EXISTS within 10 s of the message being stored");
        if (polled < 0)
            continue;  // a signal; wait again
        if (!imap.ReadAvailable())
            throw std::runtime_error("the IMAP server closed during IDLE");
    }
}

void RunIdle(Session& session)
{
    const std::uint64_t count = std::max<std::uint64_t>(1, session.options.Number("count", 50));
    const std::string user = session.options.Required("user");
    auto imap = session.Open();
    session.Login(*imap);
    std::uint64_t exists = session.Select(*imap);
    imap->WriteAll("i1 IDLE\r\n");
    if (imap->ReadLine().rfind("+", 0) != 0)
        throw std::runtime_error("IDLE was not accepted");

    BenchConnection smtp(session.options.Text("host", "127.0.0.1"),
                         static_cast<std::uint16_t>(session.options.Number("smtp-port", 0)));
    SmtpReply(smtp, '2', "the connection");
    smtp.WriteAll("EHLO bench\r\n");
    SmtpReply(smtp, '2', "EHLO");
    std::vector<double> latencies;
    for (std::uint64_t sent = 1; sent <= count; ++sent) {
        smtp.WriteAll("MAIL FROM:<load@localhost>\r\n");
        SmtpReply(smtp, '2', "MAIL");
        smtp.WriteAll("RCPT TO:<" + user + "@localhost>\r\n");
        SmtpReply(smtp, '2', "RCPT");
        smtp.WriteAll("DATA\r\n");
        SmtpReply(smtp, '3', "DATA");
        smtp.WriteAll(bench::MakeMessage(kIdleMessageSize, static_cast<unsigned>(sent)) + ".\r\n");
        SmtpReply(smtp, '2', "the end of data");
        // An EXISTS that came before the 250 is read at once: the time is then what reading it
        // takes, near nothing, which is what the user sees.
        bench::Stopwatch clock;
        const std::uint64_t announced = AwaitExists(*imap);
        latencies.push_back(1000 * clock.Seconds());
        if (announced != exists + 1)
            throw std::runtime_error("EXISTS " + std::to_string(announced) + " after " + std::to_string(exists));
        exists = announced;
    }
    smtp.WriteAll("QUIT\r\n");
    SmtpReply(smtp, '2', "QUIT");
    imap->WriteAll("DONE\r\n");
    std::printf("mode=idle messages=%llu median_ms=%.2f max_ms=%.2f\n", static_cast<unsigned long long>(count),
                Median(latencies), *std::max_element(latencies.begin(), latencies.end()));
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const bench::CommandLine options(argc, argv);
        Session session{options};
        if (options.Mode() == "select")
            RunSelect(session);
        else if (options.Mode() == "fetch")
            RunFetch(session);
        else if (options.Mode() == "store")
            RunStore(session);
        else if (options.Mode() == "transfer")
            RunTransfer(session);
        else if (options.Mode() == "idle")
            RunIdle(session);
        else
            throw std::invalid_argument("the mode must be select, fetch, store, transfer or idle");
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "imap_load: %s\n", error.what());
        return 1;
    }
}
