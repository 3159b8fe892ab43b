// The whole program in one process: start-up with its settings file, the real SMTP and POP3
// services on free loopback ports, the log window and the tray (through a recording stand-in of
// the shell), an SMTP conversation followed by a POP3 one, and the orderly end.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QEventLoop>
#include <QLineEdit>
#include <QTimer>

#include "app/GatewayApp.h"
#include "app/OrderlyShutdown.h"
#include "mail/PasswordHash.h"
#include "mail/PasswordStore.h"
#include "net/ListenSocket.h"
#include "net/TlsCertificate.h"
#include "platform/IniFile.h"
#include "platform/PrivateFile.h"
#include "platform/Socket.h"
#include "platform/UniqueFd.h"
#include "platform/qt/QtEventDispatcher.h"
#include "res/ResourceIds.h"
#include "shell/LogView.h"
#include "shell/Resources.h"
#include "support/FreePort.h"
#include "support/LoopbackClient.h"
#include "support/ReasonOf.h"
#include "support/ScopedEnv.h"
#include "ui/DesktopHarness.h"
#include "ui/LogWindow.h"

namespace {

using Clock = std::chrono::steady_clock;
// Only a fault waits this long: every loop ends as soon as its condition holds.
constexpr std::chrono::seconds kPatience{20};

// The condition is checked before the clock, so one that came true during the last slice still
// counts. Running out of time only returns false and fails no test by itself: a caller that
// depends on the condition must assert the result.
template <class Predicate>
bool RunEventsUntil(Predicate done)
{
    const auto deadline = Clock::now() + kPatience;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        // Services and client share this process, so the wait has to run the event loop: a plain
        // sleep would keep the server from answering. The call does not block for events; it
        // returns once none are pending or after 20 ms, and the condition is then tried again.
        // That matters for conditions that read a socket themselves, as the client's do.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A mail client or sender: one line out, the reply in, while the program's events run.
class Client {
public:
    bool Connect(std::uint16_t port) { return m_client.Connect(port); }

    // Pumping belongs in the condition, because nothing else moves the client's bytes while the
    // program's events run. The outcome of the wait is dropped here, so a reply that did not come
    // shows up in the caller's comparison of the text. Lines keep their "\r\n", which the
    // comparisons include.
    std::string NextLine()
    {
        RunEventsUntil([&] {
            m_client.Pump();
            return m_client.HasLine();
        });
        return m_client.TakeLine();
    }

    // The line goes in without its ending, which is added here; it may hold several lines, as the
    // message text after DATA does. Just one line of the reply is taken: after a command with a
    // multi-line answer the rest must be fetched with Body() or NextLine(), or the next Ask()
    // would get it as its own reply.
    std::string Ask(const std::string& line)
    {
        EXPECT_TRUE(m_client.Send(line + "\r\n")) << line;
        return NextLine();
    }

    // The lines of a multi-line POP3 answer after its status line, through the lone ".".
    std::vector<std::string> Body()
    {
        // The closing "." is consumed but not returned. An empty line string also ends the loop,
        // since a real empty line arrives as "\r\n". Dots doubled for the transfer are left
        // doubled.
        std::vector<std::string> lines;
        for (std::string line = NextLine(); !line.empty() && line != ".\r\n"; line = NextLine())
            lines.push_back(line);
        return lines;
    }

    // The close is noticed only by reading, hence the pump in each round.
    bool WaitClosed()
    {
        return RunEventsUntil([&] {
            m_client.Pump();
            return m_client.PeerClosed();
        });
    }

private:
    testsupport::LoopbackClient m_client;
};

// The lines of a log that start with each expected prefix, in this order (other lines between
// them allowed).
::testing::AssertionResult HasInOrder(const std::string& log, const std::vector<std::string>& patterns)
{
    // The offset into the whole log where the search for the next pattern begins; it moves only
    // forward, which is what enforces the order.
    std::size_t from = 0;
    for (const std::string& pattern : patterns) {
        // Each pattern is a regular expression, so brackets, dots and plus signs meant literally
        // must be escaped. The start-of-text alternative is needed when the match before took the
        // "\r\n" of its own line: the next line then begins exactly at the start of the remaining
        // text.
        const std::regex line("(^|\r\n)" + pattern);
        std::smatch match;
        const std::string rest = log.substr(from);
        if (!std::regex_search(rest, match, line))
            return ::testing::AssertionFailure() << "no line /" << pattern << "/ after offset " << from << " in:\n" << log;
        // The match position counts from the start of the remaining text, so it is added to the
        // offset: from 100, a match at 4 of length 6 continues at 110.
        from += static_cast<std::size_t>(match.position(0) + match.length(0));
    }
    return ::testing::AssertionSuccess();
}

struct WholeProgramTest : testing::Test {
    testsupport::SpoolDirectory spool;
    testsupport::TempDir config;
    testsupport::ScopedEnv configHome{"XDG_CONFIG_HOME", config.Path().string()};
    testsupport::ScopedEnv runtimeDir{"XDG_RUNTIME_DIR", config.Path().string()};
    testsupport::RecordingShell shell;
    testsupport::DesktopRecorder recorder;
    platform::QtEventDispatcher dispatcher;
    CGatewayApp app;
    CListenSocket smtpListener;
    CListenSocket pop3Listener;
    CListenSocket smtpTlsListener;
    CListenSocket pop3TlsListener;
    // Chosen while the fixture is built, so that the settings text in SetUp can name them; 0 means
    // that no free port was found.
    std::uint16_t smtpPort = testsupport::FreeLoopbackPort();
    std::uint16_t pop3Port = testsupport::FreeLoopbackPort();
    std::uint16_t imapPort = 0;  // in the settings file; 0: no IMAP on a plain port
    bool quitAsked = false;
    // Empty until SetUp, because its callback uses a pointer that is set there.
    std::optional<COrderlyShutdown> shutdown;

    void SetUp() override
    {
        ASSERT_NE(smtpPort, 0);
        ASSERT_NE(pop3Port, 0);
        ASSERT_NE(smtpPort, pop3Port);
        platform::IniFile settings;
        // TlsSection() is virtual and is called here rather than in a constructor, so a derived
        // fixture's section gets into the file. It comes last in the text and brings its own
        // header.
        settings.Parse("[Network]\nListenAddress=127.0.0.1\nSmtpPort=" + std::to_string(smtpPort) +
                       "\nPop3Port=" + std::to_string(pop3Port) + "\nImapPort=" + std::to_string(imapPort) +
                       "\n[Settings]\nLogSends=1\nLogRecvs=1\n" + TlsSection());
        const platform::Result<void> saved = settings.Save(CGatewayApp::SettingsPath());
        ASSERT_TRUE(saved) << saved.Error().reason;
        const platform::Result<std::string> hash = mail::HashPassword("secret");
        ASSERT_TRUE(hash) << hash.Error().reason;
        // One line of user name, colon and hash; this is the account "sales" with password
        // "secret" that the POP3 conversation logs in with. Like the settings, it is written
        // before InitInstance starts the program.
        const platform::Result<void> written = platform::WritePrivateFile(mail::PasswordFilePath(), "sales:" + *hash + "\n");
        ASSERT_TRUE(written) << written.Error().reason;

        // The callbacks capture nothing and reach the flag through this static pointer. Every test
        // gets a new fixture, so the pointer is set again each time; otherwise it would still name
        // the flag of a fixture already destroyed.
        static bool* quitFlag = nullptr;
        quitFlag = &quitAsked;
        app.SetQuitRequest([] { *quitFlag = true; });
        shutdown.emplace([] { *quitFlag = true; });
        app.SetOrderlyEnd(&shutdown->End());
        ASSERT_TRUE(app.InitInstance({smtpListener, pop3Listener, smtpTlsListener, pop3TlsListener}));
    }

    // Section Tls of the settings file.
    virtual std::string TlsSection() const { return ""; }

    void TearDown() override
    {
        // A test may have ended the program itself, in which case there is no window left to send
        // the command to.
        if (app.MainWindow() != nullptr)
            app.MainWindow()->SendMessage(WM_COMMAND, ID_SHUTDOWN, 0);
        // Objects given to deleteLater() wait for an event loop, and none runs after the test
        // body. Sending their deletion events here destroys them while the fixture's members still
        // exist.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The text of a log control, or "" once the main window is gone, so a wait on a log line then
    // runs to its time limit instead of using a null window. An id whose control is not a LogView
    // throws std::bad_cast.
    std::string Log(int id) const
    {
        auto* window = dynamic_cast<shell::DialogWindow*>(app.MainWindow());
        return window != nullptr ? dynamic_cast<shell::LogView&>(*window->GetDlgItem(id)).Text() : "";
    }

    bool LogHas(int id, const std::string& text) const { return Log(id).find(text) != std::string::npos; }

    // The tray states shown so far, by name, each with its tip.
    std::vector<std::string> TrayStates() const
    {
        // Handles can be compared by address because LoadIconResource makes each icon once and
        // returns the same pointer for the same id afterwards.
        const std::map<shell::HICON, std::string> names = {
            {shell::LoadIconResource(IDI_MAIL), "mail"},
            {shell::LoadIconResource(IDI_BUSY), "busy"},
            {shell::LoadIconResource(IDI_EMPTY), "empty"},
        };
        std::vector<std::string> states;
        // Every recorded call gives one entry, so a repeated update with the same icon and tip
        // would appear twice and break an exact comparison. Adding and modifying are not told
        // apart. An icon outside the three above makes at() throw, which fails the test.
        for (const testsupport::ShellCall& call : shell.calls) {
            if (call.operation == shell::NIM_DELETE)
                states.push_back("removed");
            else
                states.push_back(names.at(call.record.hIcon) + ": " + call.Tip());
        }
        return states;
    }
};

TEST_F(WholeProgramTest, AMessageInBySmtpAndOutByPop3)
{
    // Matches a time such as "07 Mar 25 14:05:09"; the values themselves are not checked.
    const std::string time = "\\d\\d [A-Z][a-z][a-z] \\d\\d \\d\\d:\\d\\d:\\d\\d";
    {
        Client sender;
        ASSERT_TRUE(sender.Connect(smtpPort));
        EXPECT_EQ(sender.NextLine(), "220 Quillmoor SMTP Server ready\r\n");
        EXPECT_EQ(sender.Ask("HELO tester").substr(0, 3), "250");
        EXPECT_EQ(sender.Ask("MAIL FROM:<a@example.org>").substr(0, 3), "250");
        EXPECT_EQ(sender.Ask("RCPT TO:<sales@example.org>").substr(0, 3), "250");
        EXPECT_EQ(sender.Ask("DATA").substr(0, 3), "354");
        // SMTP ends the text with a line holding a single dot: the last "." here gets its "\r\n"
        // from Ask(). A text line that begins with a dot is sent with a second one, so "..dotted"
        // stands for ".dotted" in the message.
        EXPECT_EQ(sender.Ask("Subject: hello\r\n\r\n..dotted\r\n.").substr(0, 3), "250");
        sender.Ask("QUIT");
        EXPECT_TRUE(sender.WaitClosed());
    }
    // The client can see the connection close before the service has logged it. Waiting for the
    // log line also keeps the two conversations apart, which the tray states expected below rely
    // on.
    ASSERT_TRUE(RunEventsUntil([&] { return LogHas(IDC_SMTP_LOG, "[Disconnected]"); })) << Log(IDC_SMTP_LOG);
    {
        Client client;
        ASSERT_TRUE(client.Connect(pop3Port));
        EXPECT_EQ(client.NextLine().substr(0, 3), "+OK");
        EXPECT_EQ(client.Ask("USER sales").substr(0, 3), "+OK");
        EXPECT_EQ(client.Ask("PASS secret").substr(0, 3), "+OK");
        EXPECT_EQ(client.Ask("STAT").substr(0, 5), "+OK 1");
        EXPECT_EQ(client.Ask("RETR 1").substr(0, 3), "+OK");
        const std::vector<std::string> body = client.Body();
        // The dot is doubled again on the way out, since POP3 uses the same rule, and Body() does
        // not undo it.
        EXPECT_EQ(body, (std::vector<std::string>{"Subject: hello\r\n", "\r\n", "..dotted\r\n"}));
        EXPECT_EQ(client.Ask("DELE 1").substr(0, 3), "+OK");
        client.Ask("QUIT");
        EXPECT_TRUE(client.WaitClosed());
    }
    ASSERT_TRUE(RunEventsUntil([&] { return LogHas(IDC_POP3_LOG, "[Disconnected]"); })) << Log(IDC_POP3_LOG);

    // The greeting is expected before the line that reports the connection; the list follows the
    // order of the log.
    EXPECT_TRUE(HasInOrder(Log(IDC_SMTP_LOG), {
        "> 220 Quillmoor SMTP Server ready\r\n",
        "\\[Connected\\] 127\\.0\\.0\\.1 " + time + "\r\n",
        "< HELO tester\r\n", "> 250",
        "< MAIL FROM:<a@example\\.org>\r\n",
        "< RCPT TO:<sales@example\\.org>\r\n",
        "< DATA\r\n", "> 354",
        "< QUIT\r\n",
        "\\[Disconnected\\] " + time + "\r\n",
    }));
    // The "\r\n" straight after PASS is the point of that entry: the log shows the command without
    // the password.
    EXPECT_TRUE(HasInOrder(Log(IDC_POP3_LOG), {
        "> \\+OK",
        "\\[Connected\\] 127\\.0\\.0\\.1 " + time + "\r\n",
        "< USER sales\r\n", "< PASS\r\n", "< STAT\r\n", "> \\+OK 1",
        "< RETR 1\r\n", "< DELE 1\r\n", "< QUIT\r\n",
        "\\[Disconnected\\] " + time + "\r\n",
    }));
    // The list is compared whole, so an extra redraw fails it too. It starts empty, turns busy for
    // the SMTP connection, shows the one message waiting, turns busy for POP3, and is empty again
    // because DELE and QUIT removed that message.
    EXPECT_EQ(TrayStates(), (std::vector<std::string>{
        "empty: Your Mailnook is empty.",
        "busy: A connection is in progress.",
        "mail: There are 1 message(s) pending",
        "busy: A connection is in progress.",
        "empty: Your Mailnook is empty.",
    }));

    app.MainWindow()->SendMessage(WM_COMMAND, ID_SHUTDOWN, 0);
    // No events are run between the command and this check: the shutdown command asks to quit
    // before it returns.
    EXPECT_TRUE(quitAsked);
    EXPECT_EQ(TrayStates().back(), "removed");
    EXPECT_EQ(app.ExitInstance(), 0);
    platform::IniFile written;
    written.Load(CGatewayApp::SettingsPath());
    // The default -1 tells a missing entry from a stored 0. LogSends was in the file that SetUp
    // wrote; Alarm was not, so finding 1 shows that the program wrote its own settings at the end.
    EXPECT_EQ(written.GetInt("Settings", "LogSends", -1), 1);
    EXPECT_EQ(written.GetInt("Settings", "Alarm", -1), 1);
}

TEST_F(WholeProgramTest, SettingsThatCannotBeWrittenAtTheEndAreSaidOnStandardError)
{
    // The program is ended first, so that what follows disturbs only the saving done in
    // ExitInstance.
    app.MainWindow()->SendMessage(WM_COMMAND, ID_SHUTDOWN, 0);
    // A directory where the file was: the new file cannot be renamed over it.
    const std::filesystem::path settings = CGatewayApp::SettingsPath();
    std::filesystem::remove(settings);
    std::filesystem::create_directories(settings / "in-the-way");

    // Only the output of ExitInstance is captured. The exit code stays 0: settings that could not
    // be saved are reported but do not make the run a failure.
    testing::internal::CaptureStderr();
    EXPECT_EQ(app.ExitInstance(), 0);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("Mailnook: the settings were not saved: cannot rename the new file to " + settings.string()),
              std::string::npos) << said;
}

// A signal while the user has a dialog or the tray menu open: that closes, the code that opened
// it returns with the main window still there, and only then does the program end in order.
struct SignalWhileOpenTest : WholeProgramTest, testing::WithParamInterface<const char*> {};

TEST_P(SignalWhileOpenTest, ClosesItAndEndsInOrderAfterwards)
{
    const std::string what = GetParam();
    bool opened = false;
    // Runs inside the nested event loop of the dialog or menu. The timer has that widget as its
    // context, so it is dropped if the widget is destroyed first and the captured reference is not
    // used after that.
    const auto signal = [&](QWidget& open) {
        opened = true;
        ::raise(SIGTERM);
        // Should the end not close it, the test fails instead of waiting for a click.
        QTimer::singleShot(5000, &open, [&open] { open.close(); });
    };
    // Kept to compare with later: the same window must still be there when the nested loop has
    // returned.
    platform::Window* window = app.MainWindow();
    if (what == "tray menu") {
        // The hook has to be in place before the message is sent, as SendMessage returns only
        // after the menu has closed.
        testsupport::WhenPopupOpens(signal);
        window->SendMessage(WM_TRAY_NOTIFY, IDR_TRAY, WM_RBUTTONUP);
    } else if (what == "log text menu") {
        testsupport::WhenPopupOpens(signal);
        auto& log = dynamic_cast<shell::LogView&>(*dynamic_cast<CLogWindow&>(*window).GetDlgItem(IDC_SMTP_LOG));
        const QPoint inside(5, 5);
        // The event carries the point both in the viewport's coordinates and on the screen. It is
        // sent to the viewport directly, so the menu opens and closes within sendEvent.
        QContextMenuEvent request(QContextMenuEvent::Mouse, inside, log.viewport()->mapToGlobal(inside));
        QApplication::sendEvent(log.viewport(), &request);
    } else {
        testsupport::WhenModalOpens(signal);
        window->SendMessage(WM_COMMAND, what == "Settings" ? ID_SETTINGS : ID_ABOUT, 0);
    }
    // Without this, a menu or dialog that did not open would go unnoticed: no signal would be
    // raised, and the next two checks would hold anyway.
    ASSERT_TRUE(opened);
    EXPECT_EQ(app.MainWindow(), window) << "ended inside the nested loop";
    EXPECT_FALSE(quitAsked);

    // The end is due only now, from the event loop, after the code that opened the widget has
    // returned.
    EXPECT_TRUE(RunEventsUntil([&] { return quitAsked; }));
    EXPECT_EQ(app.MainWindow(), nullptr);
    EXPECT_EQ(TrayStates().back(), "removed");
}

INSTANTIATE_TEST_SUITE_P(WholeProgram, SignalWhileOpenTest, testing::Values("Settings", "About", "tray menu", "log text menu"),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // values with spaces are given other names; "Settings" and "About"
                             // are used as they are.
                             const std::string what = info.param;
                             return what == "tray menu" ? std::string("TrayMenu") : what == "log text menu" ? std::string("LogTextMenu") : what;
                         });

}  // namespace

namespace {

// The base SetUp writes the settings and starts the program at once, which is too early for a test
// that chooses its own section. The override does nothing, so each test sets tlsSection, and any
// port it wants, and then calls WholeProgramTest::SetUp() itself.
struct TlsStartTest : WholeProgramTest {
    std::string tlsSection;
    std::string TlsSection() const override { return tlsSection; }
    void SetUp() override {}  // each test names its section first
};

// Both logs tell the user what to compare with the mail client's view, or why TLS is off.
TEST_F(TlsStartTest, TheLogsShowTheFingerprintOrWhyTlsIsOff)
{
    tlsSection = "[Tls]\nEnabled=1\nSmtpsPort=0\nPop3sPort=0\nImapsPort=0\n";
    WholeProgramTest::SetUp();
    // The section names no certificate and the configuration directory is new, so a certificate
    // found here was made by the program during start-up.
    const std::string certificate = config.Path().string() + "/Quillmoor/Mailnook.crt";
    // Worked out from the file on disk, so the log is checked against the certificate itself and
    // not against another text of the program.
    const platform::Result<std::string> fingerprint = net::CertificateFingerprint(certificate);
    ASSERT_TRUE(fingerprint) << fingerprint.Error().reason;
    for (const int log : {IDC_SMTP_LOG, IDC_POP3_LOG})
        EXPECT_TRUE(LogHas(log, "TLS certificate " + certificate + ", SHA-256 fingerprint " + *fingerprint)) << Log(log);
    Client sender;
    ASSERT_TRUE(sender.Connect(smtpPort));
    sender.NextLine();
    // The hyphen after 250 says that more lines follow; only the first one is read here.
    EXPECT_EQ(sender.Ask("EHLO x"), "250-Quillmoor SMTP Server\r\n");
}

TEST_F(TlsStartTest, ACertificateThatCannotBeUsedLeavesTheServicesPlain)
{
    tlsSection = "[Tls]\nEnabled=1\nCertFile=/nonexistent/own.pem\n";
    WholeProgramTest::SetUp();
    for (const int log : {IDC_SMTP_LOG, IDC_POP3_LOG})
        EXPECT_TRUE(LogHas(log, "TLS is off: cannot use the certificate /nonexistent/own.pem")) << Log(log);
    Client sender;
    ASSERT_TRUE(sender.Connect(smtpPort));
    EXPECT_EQ(sender.NextLine(), "220 Quillmoor SMTP Server ready\r\n");
    // Its lines up to the last one, "250 " and no "250-"; a bounded number, should it never come.
    std::string ehlo = sender.Ask("EHLO x");
    // Each round reads a line and appends it, and goes on while that line starts with "250-". The
    // last line, "250 AUTH ...", is therefore included before the loop stops. The limit of 1000
    // counts characters of the collected reply, not lines.
    for (std::string line = ehlo; line.starts_with("250-") && ehlo.size() < 1000;)
        ehlo += line = sender.NextLine();
    // The whole reply is compared, so a STARTTLS line anywhere in it would fail the test.
    EXPECT_EQ(ehlo, "250-Quillmoor SMTP Server\r\n250-PIPELINING\r\n250-SIZE\r\n250-8BITMIME\r\n250-SMTPUTF8\r\n250 AUTH PLAIN LOGIN\r\n") << "STARTTLS offered without TLS";
}


TEST_F(TlsStartTest, AKeyThatOthersCanReadIsWarnedAboutWithTlsOn)
{
    const net::CertificateFiles files{config.Path().string() + "/own.crt", config.Path().string() + "/own.key"};
    ASSERT_EQ(testsupport::ReasonOf(net::MakeSelfSignedCertificate(files, "desk")), "");
    // Adds the one permission bit and leaves the others as they were. It must happen before
    // start-up, when the key is looked at.
    std::filesystem::permissions(files.key, std::filesystem::perms::others_read, std::filesystem::perm_options::add);
    tlsSection = "[Tls]\nEnabled=1\nSmtpsPort=0\nPop3sPort=0\nImapsPort=0\nCertFile=" + files.certificate + "\nKeyFile=" + files.key + "\n";
    WholeProgramTest::SetUp();
    for (const int log : {IDC_SMTP_LOG, IDC_POP3_LOG}) {
        // The certificate line stands beside the warning: the key is complained about but still
        // used.
        EXPECT_TRUE(LogHas(log, "TLS certificate " + files.certificate)) << Log(log);
        EXPECT_TRUE(LogHas(log, "TLS warning: the key " + files.key + " can be read by other users of this machine")) << Log(log);
    }
}

// Logins that the settings keep to TLS are refused, never taken in the clear, when TLS is off:
// with the reason in the reply and in the log.
struct RequiredTlsTest : TlsStartTest {
    // Needs a program already started with RequireForLogin set. The same reason is expected twice
    // in the log, first as a notice written at start-up before any client connects, then for the
    // login that was refused.
    void ExpectEveryLoginRefused(const std::string& why)
    {
        EXPECT_TRUE(LogHas(IDC_POP3_LOG, "Logins are refused: RequireForLogin asks for TLS, and TLS is off: " + why)) << Log(IDC_POP3_LOG);
        Client client;
        ASSERT_TRUE(client.Connect(pop3Port));
        EXPECT_EQ(client.NextLine(), "+OK\r\n");
        EXPECT_EQ(client.Ask("CAPA"), "+OK\r\n");
        // The capabilities name neither USER nor a way to start TLS, so a client is not invited to
        // try a login that would be refused.
        EXPECT_EQ(client.Body(), (std::vector<std::string>{"UIDL\r\n", "TOP\r\n"}));
        for (const std::string line : {"USER sales", "PASS secret"})
            EXPECT_EQ(client.Ask(line), "-ERR TLS is required to log in, and TLS is off on this server\r\n") << line;
        // STAT needs a login, so its refusal shows that USER and PASS did not let the client in
        // despite their error replies.
        EXPECT_EQ(client.Ask("STAT"), "-ERR\r\n");
        EXPECT_TRUE(LogHas(IDC_POP3_LOG, "Login refused: TLS is required to log in, and TLS is off: " + why)) << Log(IDC_POP3_LOG);
    }
};

TEST_F(RequiredTlsTest, WithACertificateThatCannotBeUsed)
{
    // TLS is asked for but cannot start; the next test covers TLS that was not asked for at all.
    // Both must refuse logins, each with its own reason.
    tlsSection = "[Tls]\nEnabled=1\nRequireForLogin=1\nCertFile=/nonexistent/own.pem\n";
    WholeProgramTest::SetUp();
    ExpectEveryLoginRefused("cannot use the certificate /nonexistent/own.pem");
}

TEST_F(RequiredTlsTest, WithTlsNotTurnedOn)
{
    tlsSection = "[Tls]\nRequireForLogin=1\n";
    WholeProgramTest::SetUp();
    ExpectEveryLoginRefused("it is not turned on");
}

// A switch that cannot be read is named in both logs with the value used instead.
TEST_F(TlsStartTest, AnUnreadableSwitchIsReportedInBothLogs)
{
    tlsSection = "[Tls]\nEnabled=perhaps\n";
    WholeProgramTest::SetUp();
    for (const int log : {IDC_SMTP_LOG, IDC_POP3_LOG})
        EXPECT_TRUE(LogHas(log, "Settings: [Tls] Enabled=perhaps is not 1/0, true/false, yes/no or on/off; using 0")) << Log(log);
    Client sender;
    ASSERT_TRUE(sender.Connect(smtpPort));
    sender.NextLine();
    // The command is unknown to the service while TLS is off, which confirms that the reported
    // value 0 is the one in force.
    EXPECT_EQ(sender.Ask("STARTTLS"), "500 Pardon?\r\n") << "TLS is on";
}

// The IMAP port set in the Settings dialog while the program runs: the service moves at once,
// and the settings file follows; TLS's own IMAP port is left alone.
struct ImapPortChangeTest : TlsStartTest {
    // Neither port is in the settings by itself: a test copies oldPort to imapPort before it
    // starts the program, and without that IMAP starts switched off with port 0.
    std::uint16_t oldPort = testsupport::FreeLoopbackPort();
    std::uint16_t newPort = testsupport::FreeLoopbackPort();

    // Opens Settings; types `port` into the IMAP field and clicks OK, or with nothing to type,
    // cancels. What the field showed when the dialog opened.
    std::string InSettings(std::optional<std::string> port)
    {
        std::string shown;
        // The function runs while SendMessage below is still inside the dialog's loop, so the
        // local variables it refers to are alive and the text is filled in by the time SendMessage
        // returns.
        testsupport::WhenModalOpens([&](QWidget& dialog) {
            // Takes the first line edit found, without a name; another one added to the dialog
            // could be picked instead.
            auto* field = dialog.findChild<QLineEdit*>();
            if (field == nullptr) {
                ADD_FAILURE() << "no IMAP port field";
                return;
            }
            shown = field->text().toStdString();
            if (port)
                field->setText(QString::fromStdString(*port));
            for (QAbstractButton* button : dialog.findChildren<QAbstractButton*>()) {
                // The labels are compared exactly, so a translated text or a mnemonic marker would
                // leave the dialog without a click.
                if (button->text() == (port ? "OK" : "Cancel")) {
                    button->click();
                    break;
                }
            }
        });
        app.MainWindow()->SendMessage(WM_COMMAND, ID_SETTINGS, 0);
        return shown;
    }

    // A new client on `port` gets the IMAP greeting.
    static bool Greets(std::uint16_t port)
    {
        Client client;
        return client.Connect(port) && client.NextLine().starts_with("* OK");
    }
    // Holds only if the connection itself fails; a listener that accepts and then says nothing
    // does not count as refusing.
    static bool Refuses(std::uint16_t port)
    {
        testsupport::LoopbackClient client;
        return !client.Connect(port);
    }
    // Reads the file anew each time, so it shows what was saved and not what the program holds. -1
    // means no entry, which differs from 0, the value for IMAP switched off.
    static int PortInFile()
    {
        platform::IniFile file;
        file.Load(CGatewayApp::SettingsPath());
        return file.GetInt("Network", "ImapPort", -1);
    }
};

TEST_F(ImapPortChangeTest, ANewPortTakesOverAtOnceWhileOpenConnectionsGoOn)
{
    imapPort = oldPort;
    WholeProgramTest::SetUp();
    Client open;
    ASSERT_TRUE(open.Connect(oldPort));
    // Reading the greeting makes sure the service has taken this connection. One that only waited
    // in the listener's queue would be lost when the old port closes.
    ASSERT_EQ(open.NextLine().substr(0, 4), "* OK");

    EXPECT_EQ(InSettings(std::to_string(newPort)), std::to_string(oldPort));

    EXPECT_TRUE(Greets(newPort));
    EXPECT_TRUE(Refuses(oldPort));
    EXPECT_EQ(open.Ask("a NOOP").substr(0, 5), "a OK ");
    EXPECT_EQ(PortInFile(), newPort);
    // The dialog is opened again and cancelled, to see that it shows the new port.
    EXPECT_EQ(InSettings(std::nullopt), std::to_string(newPort));
    EXPECT_TRUE(recorder.messageBoxes.empty());
}

TEST_F(ImapPortChangeTest, APortThatCannotBeTakenIsSaidAndTheOldOneStaysEverywhere)
{
    imapPort = oldPort;
    WholeProgramTest::SetUp();
    platform::Result<int> taken = platform::ListenTcp("127.0.0.1", newPort, 1);
    ASSERT_TRUE(taken) << taken.Error().reason;
    // Holds the port until the test ends, so the program's attempt to listen on it fails.
    const platform::UniqueFd occupier(*taken);

    InSettings(std::to_string(newPort));

    const std::string why = "Can't listen on port " + std::to_string(newPort) + ": Address already in use";
    // The whole list is compared: one message box and no second one. The checks below then find
    // the old port in all three places, the listener, the file and the dialog.
    EXPECT_EQ(recorder.messageBoxes,
              std::vector<std::string>{why + ".\n\nIMAP stays on port " + std::to_string(oldPort) + "."});
    EXPECT_TRUE(LogHas(IDC_POP3_LOG, "! " + why + "\r\n")) << Log(IDC_POP3_LOG);
    EXPECT_TRUE(Greets(oldPort));
    EXPECT_EQ(PortInFile(), oldPort);
    EXPECT_EQ(InSettings(std::nullopt), std::to_string(oldPort));
}

TEST_F(ImapPortChangeTest, ZeroClosesThePlainPortAloneAndAPortOpensItAgain)
{
    const std::uint16_t tlsPort = testsupport::FreeLoopbackPort();
    tlsSection = "[Tls]\nEnabled=1\nSmtpsPort=0\nPop3sPort=0\nImapsPort=" + std::to_string(tlsPort) + "\n";
    imapPort = oldPort;
    WholeProgramTest::SetUp();

    InSettings("0");
    EXPECT_TRUE(Refuses(oldPort));
    testsupport::LoopbackClient tlsClient;
    // Connecting is proof enough. A greeting cannot be awaited here, because in TLS on its own
    // port the client speaks first.
    EXPECT_TRUE(tlsClient.Connect(tlsPort)) << "the TLS port closed too";
    EXPECT_EQ(PortInFile(), 0);

    InSettings(std::to_string(newPort));
    EXPECT_TRUE(Greets(newPort));
    EXPECT_EQ(PortInFile(), newPort);
    EXPECT_TRUE(recorder.messageBoxes.empty());
}

// The port was in use when the program started: OK with the same port tries it again, and
// says so while it is still taken.
TEST_F(ImapPortChangeTest, APortInUseAtTheStartIsTriedAgainWithTheSameValue)
{
    // Optional, so that the port can be given back in the middle of the test while the program
    // runs.
    std::optional<platform::UniqueFd> occupier;
    {
        platform::Result<int> taken = platform::ListenTcp("127.0.0.1", oldPort, 1);
        ASSERT_TRUE(taken) << taken.Error().reason;
        occupier.emplace(*taken);
    }
    imapPort = oldPort;
    WholeProgramTest::SetUp();
    const std::string why = "Can't listen on port " + std::to_string(oldPort) + ": Address already in use";
    // Start-up goes through with the port taken: the failure is logged and the main window is
    // there for the dialog below.
    ASSERT_TRUE(LogHas(IDC_POP3_LOG, "! " + why + "\r\n")) << Log(IDC_POP3_LOG);

    EXPECT_EQ(InSettings(std::to_string(oldPort)), std::to_string(oldPort));
    EXPECT_EQ(recorder.messageBoxes, std::vector<std::string>{why + ".\n\nIMAP stays off."});

    occupier.reset();
    InSettings(std::to_string(oldPort));
    EXPECT_TRUE(Greets(oldPort));
    // Still the one box from the failed attempt; the successful one adds none.
    EXPECT_EQ(recorder.messageBoxes.size(), 1u);
    EXPECT_EQ(PortInFile(), oldPort);

    // Listening now, the same value again leaves the listener as it is.
    Client open;
    ASSERT_TRUE(open.Connect(oldPort));
    ASSERT_EQ(open.NextLine().substr(0, 4), "* OK");
    InSettings(std::to_string(oldPort));
    // A listener closed and opened again would also greet new clients, so the connection from
    // before is asked as well.
    EXPECT_EQ(open.Ask("a NOOP").substr(0, 5), "a OK ");
    EXPECT_TRUE(Greets(oldPort));
    EXPECT_EQ(recorder.messageBoxes.size(), 1u);
}

// Nothing of IMAP ran before: the service comes with its first port.
TEST_F(ImapPortChangeTest, WithImapOffSinceTheStartAPortTurnsItOn)
{
    WholeProgramTest::SetUp();
    // Makes sure nothing listens on the port yet, so the greeting below must come from the service
    // just started.
    ASSERT_TRUE(Refuses(newPort));

    EXPECT_EQ(InSettings(std::to_string(newPort)), "0");

    EXPECT_TRUE(Greets(newPort));
    EXPECT_EQ(PortInFile(), newPort);
}

}  // namespace
