// Runs the built mailnook-passwd as a subprocess, with its configuration in a temporary home.
#include "mail/PasswordHash.h"
#include "mail/PasswordStore.h"
#include "net/TlsCertificate.h"
#include "net/TlsContext.h"
#include "support/ReasonOf.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int exitCode = -1;  // -1 when the tool did not exit normally
    std::string out;
    std::string err;
};

// A missing or unreadable file gives an empty string, not an error, so a caller that cares must
// check for the file itself.
std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class PasswdTool : public ::testing::Test {
protected:
    const fs::path& Home() const { return m_home.Path(); }
    fs::path PasswordFile() const { return m_home.Path() / "Quillmoor" / "Mailnook.passwd"; }

    // Runs the tool with `input` as the whole of its standard input (a pipe, not a terminal).
    Outcome Run(std::vector<std::string> args, const std::string& input = "")
    {
        // Output goes to files rather than pipes: the tool can't block on a full pipe while this
        // process is still writing its input, and nothing has to be read until it has exited.
        const fs::path outPath = m_home.Path() / "stdout";
        const fs::path errPath = m_home.Path() / "stderr";
        int inPipe[2];
        if (::pipe(inPipe) != 0)
            throw std::runtime_error("pipe failed");
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(inPipe[0], STDIN_FILENO);
            ::close(inPipe[0]);
            ::close(inPipe[1]);
            RedirectTo(outPath, STDOUT_FILENO);
            RedirectTo(errPath, STDERR_FILENO);
            Exec(args);
        }
        ::close(inPipe[0]);
        // The tool may exit before it read everything; that must not kill the test.
        std::signal(SIGPIPE, SIG_IGN);
        for (std::size_t done = 0; done < input.size();) {
            const ssize_t n = ::write(inPipe[1], input.data() + done, input.size() - done);
            // A tool that exited early makes the write fail with EPIPE. That just ends the input;
            // the exit code and the messages decide the test.
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        ::close(inPipe[1]);
        Outcome outcome;
        outcome.exitCode = Wait(pid);
        outcome.out = ReadText(outPath);
        outcome.err = ReadText(errPath);
        fs::remove(outPath);
        fs::remove(errPath);
        return outcome;
    }

    // Runs "set USER" on a pseudo terminal and answers its two prompts.
    Outcome RunOnTerminal(const std::string& user, const std::string& first,
                          const std::string& second)
    {
        // The child's standard input, output and error are all the terminal, so everything shown
        // on it lands in outcome.err and outcome.out stays empty.
        int master = -1;
        const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
        if (pid < 0)
            throw std::runtime_error("forkpty failed");
        if (pid == 0)
            Exec({"set", user});
        Outcome outcome;
        // Each answer waits for its prompt: typed earlier, while the terminal still echoes, it
        // could appear in the output and spoil the echo check.
        if (ReadUntil(master, "New password: ", outcome.err)) {
            Type(master, first + "\n");
            if (ReadUntil(master, "Retype new password: ", outcome.err))
                Type(master, second + "\n");
        }
        ReadUntil(master, "", outcome.err);  // the rest, up to the end
        ::close(master);
        outcome.exitCode = Wait(pid);
        return outcome;
    }

    // A new store object for each call, so that no object made before the tool's last run is asked
    // about the file.
    mail::PasswordStore Store() const { return mail::PasswordStore(PasswordFile()); }

    // The exit code of a tool Start made, -1 when it did not exit normally.
    static int Wait(pid_t pid)
    {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR)  // a signal to the test process is no reason to give up
                return -1;
        }
        // A tool killed by a signal has no exit code and gives -1, which none of the expected
        // codes match.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Starts the tool without waiting, its output into the files `name`.out and `name`.err.
    pid_t Start(const std::vector<std::string>& args, const std::string& name)
    {
        const pid_t pid = ::fork();
        if (pid == 0) {
            RedirectTo(m_home.Path() / (name + ".out"), STDOUT_FILENO);
            RedirectTo(m_home.Path() / (name + ".err"), STDERR_FILENO);
            Exec(args);
        }
        return pid;
    }

private:
    static void RedirectTo(const fs::path& path, int fd)
    {
        const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(file, fd);
        ::close(file);
    }

    // Runs in the child only and never returns: either the tool replaces the process, or 127
    // reports that it could not be started. The changed environment therefore doesn't reach the
    // test process.
    [[noreturn]] void Exec(const std::vector<std::string>& args) const
    {
        ::setenv("XDG_CONFIG_HOME", m_home.Path().c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(MAILNOOK_PASSWD_TOOL)};
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        // execv finds the end of the arguments by this null pointer; an empty string before it is
        // still passed as an argument of its own.
        argv.push_back(nullptr);
        ::execv(MAILNOOK_PASSWD_TOOL, argv.data());
        ::_exit(127);
    }

    // Returns void because ASSERT_EQ needs that. A failed assertion leaves only this function; the
    // caller goes on.
    static void Type(int fd, const std::string& text)
    {
        ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    // Collects terminal output until `wanted` has appeared (or, for "", until the end). A hung
    // tool only makes this give up after a generous pause; nothing is asserted about time.
    static bool ReadUntil(int fd, const std::string& wanted, std::string& seen)
    {
        // Searches only what arrives from now on, so an earlier prompt still held in `seen` can't
        // satisfy a later call.
        const std::size_t from = seen.size();
        // Counts the silent polls in total, not in a row: 100 of 100 ms each give about ten
        // seconds of silence before giving up. Arriving output does not reset the count.
        for (int idle = 0; idle < 100;) {
            if (!wanted.empty() && seen.find(wanted, from) != std::string::npos)
                return true;
            pollfd ready{fd, POLLIN, 0};
            const int polled = ::poll(&ready, 1, 100);
            if (polled == 0) {
                ++idle;
                continue;
            }
            char buffer[256];
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got <= 0)
                return false;  // EIO once the tool has closed the terminal
            seen.append(buffer, static_cast<std::size_t>(got));
        }
        return false;
    }

    testsupport::TempDir m_home;
};

// Masks off the file type bits, leaving the permissions with set-id and sticky bits. If stat fails
// the test is marked failed and the zeroed struct gives 0.
unsigned ModeOf(const fs::path& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST_F(PasswdTool, SetsListsAndRemovesThroughStandardInput)
{
    Outcome set = Run({"set", "Sales"}, "pass  word\r\nnext line is not read\n");
    ASSERT_EQ(set.exitCode, 0) << set.err;
    EXPECT_EQ(ModeOf(PasswordFile()), 0600u);
    EXPECT_EQ(ModeOf(PasswordFile().parent_path()), 0700u);
    EXPECT_EQ(ReadText(PasswordFile()).rfind("Sales:$y$", 0), 0u) << ReadText(PasswordFile());
    EXPECT_TRUE(Store().Check("sales", "pass  word")) << "CR LF not removed or blanks inside dropped";

    ASSERT_EQ(Run({"set", "bob"}, "b").exitCode, 0);  // no final LF
    Outcome replaced = Run({"set", "SALES"}, "new one\n");
    ASSERT_EQ(replaced.exitCode, 0) << replaced.err;
    EXPECT_TRUE(Store().Check("sales", "new one"));
    EXPECT_FALSE(Store().Check("sales", "pass  word"));

    Outcome list = Run({"list"});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_EQ(list.out, "SALES\nbob\n");

    ASSERT_EQ(::chmod(PasswordFile().c_str(), 0644), 0);
    Outcome removed = Run({"remove", "Bob"});
    ASSERT_EQ(removed.exitCode, 0) << removed.err;
    EXPECT_EQ(ModeOf(PasswordFile()), 0600u);
    EXPECT_EQ(Run({"list"}).out, "SALES\n");
    EXPECT_FALSE(Store().Check("bob", "b"));
    EXPECT_TRUE(Store().Check("sales", "new one"));

    // An entry for the empty name, which set no longer makes, can still be removed.
    const platform::Result<std::string> old = mail::HashPassword("old");
    ASSERT_TRUE(old) << old.Error().reason;
    std::ofstream(PasswordFile(), std::ios::app) << ":" << *old << "\n";
    ASSERT_EQ(Run({"list"}).out, "SALES\n\n");
    EXPECT_EQ(Run({"remove", ""}).exitCode, 0);
    EXPECT_EQ(Run({"list"}).out, "SALES\n");
}

TEST_F(PasswdTool, RefusesBadRequestsAndChangesNothing)
{
    ASSERT_EQ(Run({"set", "kept"}, "kept\n").exitCode, 0);
    // Every refused request below is compared with this snapshot. The existing user "kept" also
    // shows that an empty new password leaves the old one in force.
    const std::string before = ReadText(PasswordFile());
    const struct {
        const char* name;
        std::vector<std::string> args;
        // A std::string, so that the row with a zero byte can give its length (4); built from the
        // bare literal it would stop after "a".
        std::string input;
        // 2 stands for a command line the tool can't interpret, 1 for a well-formed command whose
        // name, password or user is refused.
        int exitCode;
    } rows[] = {
        {"no command", {}, "", 2},
        {"unknown command", {"frob"}, "", 2},
        {"set without user", {"set"}, "pw\n", 2},
        {"list with argument", {"list", "x"}, "", 2},
        {"slash in name", {"set", "a/b"}, "pw\n", 1},
        {"colon in name", {"set", "a:b"}, "pw\n", 1},
        {"empty name", {"set", ""}, "pw\n", 1},
        {"line break in name", {"set", "alice\nbob"}, "pw\n", 1},
        {"CR in name", {"set", "alice\r"}, "pw\n", 1},
        {"tab in name", {"set", "a\tb"}, "pw\n", 1},
        {"DEL in name", {"set", "a\x7f"}, "pw\n", 1},
        {"blank in name", {"set", "a b"}, "pw\n", 1},
        {"blank around name", {"set", " sales"}, "pw\n", 1},
        {"star in name", {"remove", "a*"}, "", 1},
        {"name too long", {"set", std::string(248, 'n')}, "pw\n", 1},
        {"no input", {"set", "new"}, "", 1},
        {"empty line", {"set", "new"}, "\n", 1},
        {"only CR", {"set", "new"}, "\r\n", 1},
        {"empty password for existing user", {"set", "kept"}, "\n", 1},
        {"CR inside", {"set", "new"}, "a\rb\n", 1},
        {"zero byte", {"set", "new"}, std::string("a\0b\n", 4), 1},
        {"too long", {"set", "new"}, std::string(512, 'p') + "\n", 1},
        {"blank first", {"set", "new"}, " pw\n", 1},
        {"blank last", {"set", "new"}, "pw \n", 1},
        {"tab first", {"set", "new"}, "\tpw\n", 1},
        {"only a blank", {"set", "new"}, " \n", 1},
        {"unknown user", {"remove", "nobody"}, "", 1},
    };
    for (const auto& row : rows) {
        Outcome outcome = Run(row.args, row.input);
        EXPECT_EQ(outcome.exitCode, row.exitCode) << row.name;
        EXPECT_FALSE(outcome.err.empty()) << row.name << ": no message";
        // One message line (a usage error adds the usage); a control character in a name is
        // shown, not printed raw.
        if (row.exitCode == 1) {
            // The first LF being the last character means exactly one line. An empty message would
            // pass too, since both sides become npos; the check for emptiness above catches that.
            EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << row.name << ": " << outcome.err;
        }
        EXPECT_EQ(ReadText(PasswordFile()), before) << row.name << ": the file changed";
    }
    EXPECT_TRUE(Store().Check("kept", "kept"));
    // The accepted side of the limit: 511 characters pass where the row above with 512 fails. It
    // comes last because it changes the file.
    EXPECT_EQ(Run({"set", "x"}, std::string(511, 'p') + "\n").exitCode, 0) << "longest password";
}

TEST_F(PasswdTool, NeverOverwritesAFileItCannotRead)
{
    // The tool has not run yet in this home, so its directory must be made here.
    fs::create_directories(PasswordFile().parent_path());
    // Bigger than any password file, so the tool can't take it in; it must not replace it.
    const std::string oversized(mail::kMaxPasswordFileSize + 1, '#');
    std::ofstream(PasswordFile(), std::ios::binary) << oversized;
    Outcome set = Run({"set", "sales"}, "pw\n");
    EXPECT_EQ(set.exitCode, 1);
    EXPECT_NE(set.err.find("Mailnook.passwd"), std::string::npos) << set.err;
    EXPECT_EQ(ReadText(PasswordFile()).size(), oversized.size());
    // Listing must fail as well: an empty list with exit code 0 would look like a file without
    // users.
    EXPECT_EQ(Run({"list"}).exitCode, 1);
}

TEST_F(PasswdTool, ListAndHelpWithoutAFile)
{
    // A file that does not exist is no error, unlike one that can't be read: the list is empty and
    // nothing is created.
    Outcome list = Run({"list"});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_EQ(list.out, "");
    EXPECT_FALSE(fs::exists(PasswordFile())) << "list created a file";

    Outcome help = Run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("set USER"), std::string::npos) << help.out;
}

TEST_F(PasswdTool, AsksTwiceWithoutEchoOnATerminal)
{
    Outcome typed = RunOnTerminal("sales", "typed secret", "typed secret");
    EXPECT_EQ(typed.exitCode, 0) << typed.err;
    // The terminal's echo would come back through the same descriptor as the prompts, so the
    // secret must not occur anywhere in the collected output.
    EXPECT_EQ(typed.err.find("typed secret"), std::string::npos) << "echoed: " << typed.err;
    EXPECT_TRUE(Store().Check("sales", "typed secret"));

    Outcome mismatch = RunOnTerminal("sales", "one", "two");
    EXPECT_EQ(mismatch.exitCode, 1);
    EXPECT_NE(mismatch.err.find("do not match"), std::string::npos) << mismatch.err;
    // The second run shares the home with the first, so the password set there must still be the
    // valid one.
    EXPECT_TRUE(Store().Check("sales", "typed secret")) << "a mismatch changed the password";
}

}  // namespace

// The fingerprint a user compares with the mail client's must be that of the certificate the
// program serves: the one made on first use, kept afterwards, or the one the settings name.
TEST_F(PasswdTool, FingerprintOfTheMadeOrTheNamedCertificate)
{
    const fs::path made = Home() / "Quillmoor" / "Mailnook.crt";
    // Gets the reference value from the openssl command rather than from the project's own code.
    // The result keeps the final line feed, so the tool's whole output must match, line end
    // included.
    const auto expected = [](const fs::path& certificate) {
        const std::string command = "openssl x509 -noout -fingerprint -sha256 -in '" + certificate.string() + "'";
        std::string text(256, '\0');
        FILE* pipe = ::popen(command.c_str(), "r");
        // Shrinks the buffer to the bytes read, or to nothing if the command did not start. A
        // SHA-256 fingerprint is 32 hex pairs with 31 colons, 95 characters, so 256 leave ample
        // room for the label.
        text.resize(pipe != nullptr ? std::fread(text.data(), 1, text.size(), pipe) : 0);
        if (pipe != nullptr)
            ::pclose(pipe);
        return text.substr(text.find('=') + 1);  // "sha256 Fingerprint=AB:..."
    };

    const Outcome first = Run({"fingerprint"});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    ASSERT_TRUE(fs::exists(made));
    EXPECT_EQ(first.out, expected(made));
    // The private key made along with the certificate must be readable and writable by its owner
    // alone.
    EXPECT_EQ(fs::status(Home() / "Quillmoor" / "Mailnook.key").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // The same output again shows that the second run kept the certificate; a new one would have
    // another fingerprint.
    EXPECT_EQ(Run({"fingerprint"}).out, first.out);

    const fs::path named = Home() / "named.crt";
    // Moving the certificate leaves the default place empty. If the tool ignored CertFile it would
    // have to make a new one there, which the comparison and the exists check below would both
    // reveal.
    fs::rename(made, named);
    std::ofstream(Home() / "Quillmoor" / "Mailnook.conf") << "[Tls]\nCertFile=" << named.string() << "\n";
    const Outcome second = Run({"fingerprint"});
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(second.out, first.out);
    EXPECT_FALSE(fs::exists(made));

    // A certificate that the settings name but that is gone must be an error naming its path, not
    // a reason to make another.
    fs::remove(named);
    const Outcome missing = Run({"fingerprint"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find(named.string()), std::string::npos) << missing.err;
}

namespace {

// Two makers at once (here two runs of the tool, as the program's first start beside a run
// would be) make one pair between them: both print its fingerprint, and the key is the
// certificate's.
TEST_F(PasswdTool, TwoMakersAtOnceLeaveOneWholePair)
{
    const fs::path certificate = Home() / "Quillmoor" / "Mailnook.crt";
    const fs::path key = Home() / "Quillmoor" / "Mailnook.key";
    for (int round = 0; round < 200; ++round) {
        fs::remove(certificate);
        fs::remove(key);
        const pid_t makers[2] = {Start({"fingerprint"}, "first"), Start({"fingerprint"}, "second")};
        const int exits[2] = {Wait(makers[0]), Wait(makers[1])};
        std::string printed[2];
        for (int i = 0; i < 2; ++i) {
            const std::string name = i == 0 ? "first" : "second";
            ASSERT_EQ(exits[i], 0) << "round " << round << ": " << ReadText(Home() / (name + ".err"));
            printed[i] = ReadText(Home() / (name + ".out"));
        }
        ASSERT_EQ(testsupport::ReasonOf(net::CTlsContext::Load(certificate, key)), "") << "round " << round;
        const platform::Result<std::string> fingerprint = net::CertificateFingerprint(certificate);
        const std::string made = (fingerprint ? *fingerprint : fingerprint.Error().reason) + "\n";
        ASSERT_EQ(printed[0], made) << "round " << round;
        ASSERT_EQ(printed[1], made) << "round " << round;
    }
}

}  // namespace
