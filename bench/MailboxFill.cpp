// Fills a mailbox with benchmark messages before a POP3 run, in the form each server stores
// them, so that both serve the same bytes:
//
//   mailbox_fill mail    --dir D --count N --size BYTES [--user U] [--first NUMBER]
//       D/SMP<hex number>.<user>, lines ended by CR LF, as our SMTP receiver stores them;
//   mailbox_fill maildir --dir D --count N --size BYTES
//       a maildir (D/cur, D/new, D/tmp) whose files have LF line ends and carry their sizes in
//       their names (",S=" stored, ",W=" with CR LF), so its server need not read them to count.
//
// BYTES is the size of each message on the wire.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>

#include "bench/CommandLine.h"
#include "bench/MessageText.h"

namespace {

// The spool numbers of the store: one to four hexadecimal digits.
constexpr std::uint64_t kLastSpoolNumber = 0xFFFF;

void WriteFile(const std::string& path, const std::string& data)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(data.data(), static_cast<std::streamsize>(data.size()));
    file.close();
    if (!file)
        throw std::runtime_error("cannot write " + path);
}

void MakeDirectory(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
}

std::string Hex(std::uint64_t number)
{
    char text[17];
    std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(number));
    return text;
}

void FillMail(const bench::CommandLine& options, const std::string& dir, std::uint64_t count, std::uint64_t size)
{
    const std::string user = options.Text("user", "bench");
    const std::uint64_t first = options.Number("first", 1);
    if (first == 0 || first + count - 1 > kLastSpoolNumber)
        throw std::invalid_argument("spool numbers run from 1 to FFFF");
    for (std::uint64_t index = 0; index < count; ++index) {
        const unsigned serial = static_cast<unsigned>(first + index);
        WriteFile(dir + "/SMP" + Hex(serial) + "." + user, bench::MakeMessage(size, serial));
    }
}

void FillMaildir(const std::string& dir, std::uint64_t count, std::uint64_t size)
{
    for (const char* sub : {"", "/cur", "/new", "/tmp"})
        MakeDirectory(dir + sub);
    for (std::uint64_t index = 0; index < count; ++index) {
        const unsigned serial = static_cast<unsigned>(index + 1);
        const std::string stored = bench::MakeMessage(size, serial, "\n");
        const std::string name = "1700000000.M" + std::to_string(serial) + "P1.bench,S=" +
                                 std::to_string(stored.size()) + ",W=" + std::to_string(size) + ":2,";
        WriteFile(dir + "/cur/" + name, stored);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const bench::CommandLine options(argc, argv);
        const std::string dir = options.Required("dir");
        const std::uint64_t count = options.Number("count", 0);
        const std::uint64_t size = options.Number("size", 2048);
        if (options.Mode() == "mail")
            FillMail(options, dir, count, size);
        else if (options.Mode() == "maildir")
            FillMaildir(dir, count, size);
        else
            throw std::invalid_argument("the mode must be mail or maildir");
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "mailbox_fill: %s\n", error.what());
        return 1;
    }
}
