// The rate at which this disk lets a program save files durably, the way a mail store that
// acknowledges only what is on disk must: exclusive create, write, fsync, rename, fsync of the
// directory. Prints "name=value" pairs on one line.
//
//   durable_saves --dir D [--count N] [--size BYTES]
//
// D must exist and should be on the file system under test; the saved files are removed after
// the timed loop.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "bench/CommandLine.h"
#include "bench/MessageText.h"
#include "bench/Stopwatch.h"

namespace {

[[noreturn]] void Fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void WriteAll(int fd, const std::string& data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t written = ::write(fd, data.data() + done, data.size() - done);
        if (written < 0) {
            if (errno == EINTR)  // nothing written yet: write again
                continue;
            Fail("write");
        }
        done += static_cast<std::size_t>(written);
    }
}

void SaveOne(int directory, const std::string& data, std::uint64_t serial)
{
    const std::string spool = "save" + std::to_string(serial) + ".tmp";
    const std::string final = "save" + std::to_string(serial) + ".msg";
    const int fd = ::openat(directory, spool.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        Fail("create " + spool);
    WriteAll(fd, data);
    if (::fsync(fd) != 0)
        Fail("fsync " + spool);
    if (::close(fd) != 0)
        Fail("close " + spool);
    if (::renameat(directory, spool.c_str(), directory, final.c_str()) != 0)
        Fail("rename " + spool);
    if (::fsync(directory) != 0)
        Fail("fsync of the directory");
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const bench::CommandLine options(argc, argv);
        const std::string path = options.Required("dir");
        const std::uint64_t count = options.Number("count", 2000);
        const std::string data = bench::MakeMessage(options.Number("size", 2048), 0);
        const int directory = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (directory < 0)
            Fail("open " + path);
        bench::Stopwatch clock;
        for (std::uint64_t serial = 0; serial < count; ++serial)
            SaveOne(directory, data, serial);
        const double seconds = clock.Seconds();
        for (std::uint64_t serial = 0; serial < count; ++serial) {
            const std::string final = "save" + std::to_string(serial) + ".msg";
            if (::unlinkat(directory, final.c_str(), 0) != 0)
                Fail("remove " + final);
        }
        ::close(directory);
        std::printf("saves=%llu seconds=%.4f per_second=%.1f\n", static_cast<unsigned long long>(count), seconds,
                    static_cast<double>(count) / seconds);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "durable_saves: %s\n", error.what());
        return 1;
    }
}
