// The log window, driven through its messages as the conversations and the tray drive it.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>

#include "app/GatewayApp.h"
#include "mail/MailStore.h"
#include "net/ConvEvents.h"
#include "platform/MessageBox.h"
#include "res/ResourceIds.h"
#include "shell/LogView.h"
#include "shell/Resources.h"
#include "ui/DesktopHarness.h"
#include "ui/LogWindow.h"
#include "ui/LogWindowFixture.h"

// Every allocation of this test program is counted, for the hot path of received lines.
namespace {
// Atomic because the counting operator new below serves every thread of the program, including
// threads that Qt may start.
std::atomic<long> g_allocations{0};
}  // namespace

// Replaces the global operator new for the whole test program. The library's default array and
// nothrow forms forward to this one, so they are counted too. Only differences between two
// readings of the counter mean anything, since the framework and Qt allocate as well.
void* operator new(std::size_t size)
{
    ++g_allocations;
    // malloc(0) may return null, which would look like exhaustion here, while operator new has to
    // give a distinct pointer even for size 0. Hence at least one byte is asked for.
    if (void* memory = std::malloc(size != 0 ? size : 1))
        return memory;
    throw std::bad_alloc();
}

// Has to be replaced together with operator new: the memory comes from malloc and must go back
// through free. A null pointer is fine, as free ignores it.
void operator delete(void* memory) noexcept
{
    std::free(memory);
}

// The sized form, which compilers may call where the size is known. The size goes unused because
// free needs only the pointer.
void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

namespace {

// Checks only the shape of a time stamp, such as "05 Mar 97 04:03:09", because the notices carry
// the real time of the run.
constexpr const char* kTime = "\\d\\d [A-Z][a-z][a-z] \\d\\d \\d\\d:\\d\\d:\\d\\d";

// The fields are int and not bool so that a test can store a value such as 5 and show that it
// counts as on. Rows fill them by position: {1, 0, 1, 1} turns off only the received lines.
struct Switches {
    int logSends;
    int logRecvs;
    int logMsgs;
    int alarm;
};

// The shell is a member here, so it is built before SetUp() creates the window. It also outlives
// TearDown(), whose shutdown command still sends a call to the tray.
struct LogWindowTest : testsupport::LogWindowFixture {
    testsupport::RecordingShell shell;
    bool quitAsked = false;

    void SetUp() override
    {
        // The lambda captures nothing and reaches the flag through this static pointer. Each test
        // gets a new fixture object, so the pointer has to be aimed again in every SetUp().
        static bool* quitFlag = nullptr;
        quitFlag = &quitAsked;
        app.SetQuitRequest([] { *quitFlag = true; });
        ASSERT_NO_FATAL_FAILURE(CreateWindow());
    }

    // Changes the switches of the running window, which was constructed with app.m_switches; the
    // next notice already follows them.
    void Set(const Switches& switches)
    {
        app.m_switches.m_bLogSends = switches.logSends;
        app.m_switches.m_bLogRecvs = switches.logRecvs;
        app.m_switches.m_bLogMsgs = switches.logMsgs;
        app.m_switches.m_bAlarm = switches.alarm;
    }

    // Delivers a notice as a conversation does: the port in WPARAM, which selects the log, and a
    // pointer to the text in LPARAM. The tests look at the log straight after the call, so the
    // notice has to be handled by the time it returns.
    void Notify(UINT message, int port, const char* text)
    {
        window->SendMessage(message, static_cast<WPARAM>(port), reinterpret_cast<LPARAM>(text));
    }

    // The cast to a reference throws std::bad_cast if the control is of another type, so a wrong
    // id ends the test instead of giving a null pointer.
    shell::LogView& Log(int id) const
    {
        return dynamic_cast<shell::LogView&>(*window->GetDlgItem(id));
    }

    QPushButton& Button(int id) const { return dynamic_cast<QPushButton&>(*window->GetDlgItem(id)); }
    bool ClearEnabled() const { return Button(IDC_CLEAR).isEnabled(); }
    // Asks isHidden() and not isVisible(): while the window itself is hidden, as it is in many of
    // these tests, isVisible() would be false for both logs.
    bool Shows(int id) const { return !window->GetDlgItem(id)->isHidden(); }

    // Needs at least one recorded call; creating the window supplies the first, the NIM_ADD.
    const testsupport::ShellCall& LastShellCall() const { return shell.calls.back(); }
};

TEST_F(LogWindowTest, InitialisationShowsTheSmtpLogAndTheFirstTrayState)
{
    EXPECT_EQ(window->Widget()->windowTitle(), QStringLiteral("Mailnook - Log Window"));
    EXPECT_FALSE(window->Widget()->isVisible());
    EXPECT_TRUE(Shows(IDC_SMTP_LOG));
    EXPECT_FALSE(Shows(IDC_POP3_LOG));
    EXPECT_TRUE(Button(IDC_SHOW_SMTP).isChecked());
    EXPECT_FALSE(Button(IDC_SHOW_POP3).isChecked());
    EXPECT_FALSE(ClearEnabled());
    // Exactly one call: the icon goes up already in its right state, with no NIM_MODIFY after it.
    ASSERT_EQ(shell.calls.size(), 1u);
    EXPECT_EQ(shell.calls[0].operation, shell::NIM_ADD);
    EXPECT_EQ(shell.calls[0].record.hIcon, shell::LoadIconResource(IDI_EMPTY));
    EXPECT_EQ(shell.calls[0].Tip(), "Your Mailnook is empty.");
    EXPECT_EQ(shell.calls[0].record.hWnd, window);
    EXPECT_EQ(shell.calls[0].record.uCallbackMessage, WM_TRAY_NOTIFY);
    EXPECT_TRUE(recorder.messageBoxes.empty());
}

// Every row starts from two empty logs and states the whole text expected in one of them. Rows are
// independent, so a new one can go anywhere in the table.
TEST_F(LogWindowTest, EachNoticeAppendsItsLineAfterTheSwitches)
{
    struct Row {
        const char* name;
        UINT message;
        int port;
        const char* text;
        Switches switches;
        int expectedLog;
        std::string expectedPattern;  // the whole log afterwards, as a regular expression
        int expectedBeeps;
    };
    const std::string time = kTime;
    const Switches allOn{1, 1, 1, 1};
    const Switches allOff{0, 0, 0, 0};
    // Any value other than zero has to count as on; the row with 5 would fail if the alarm switch
    // were compared with 1.
    const Switches five{5, 5, 5, 5};
    const Row rows[] = {
        {"connected, alarm on", WM_CONV_CONNECTED, 25, "10.0.0.7", allOn, IDC_SMTP_LOG, "\\[Connected\\] 10\\.0\\.0\\.7 " + time + "\r\n", 1},
        {"connected, alarm off", WM_CONV_CONNECTED, 110, "10.0.0.7", allOff, IDC_POP3_LOG, "\\[Connected\\] 10\\.0\\.0\\.7 " + time + "\r\n", 0},
        {"connected, alarm 5 is on", WM_CONV_CONNECTED, 25, "", five, IDC_SMTP_LOG, "\\[Connected\\]  " + time + "\r\n", 1},
        {"disconnected ignores its text", WM_CONV_DISCONNECTED, 110, "peer", allOff, IDC_POP3_LOG, "\\[Disconnected\\] " + time + "\r\n", 0},
        {"sent, on: no line end added", WM_CONV_SENT, 25, "250 OK\r\n", allOn, IDC_SMTP_LOG, "> 250 OK\r\n", 0},
        {"sent, off", WM_CONV_SENT, 25, "250 OK\r\n", {0, 1, 1, 1}, IDC_SMTP_LOG, "", 0},
        {"received, on", WM_CONV_RECEIVED, 110, "USER sales", allOn, IDC_POP3_LOG, "< USER sales\r\n", 0},
        {"received, off", WM_CONV_RECEIVED, 110, "USER sales", {1, 0, 1, 1}, IDC_POP3_LOG, "", 0},
        {"trace, on", WM_CONV_TRACE, 25, "Message saved", allOn, IDC_SMTP_LOG, "- Message saved\r\n", 0},
        {"trace, off", WM_CONV_TRACE, 25, "Message saved", {1, 1, 0, 1}, IDC_SMTP_LOG, "", 0},
        {"trace keeps its own line feed", WM_CONV_TRACE, 25, "two\nlines", allOn, IDC_SMTP_LOG, "- two\r\nlines\r\n", 0},
        {"error, everything off", WM_CONV_ERROR, 110, "Can't open", allOff, IDC_POP3_LOG, "! Can't open\r\n", 0},
        {"a port other than 25 is POP3", WM_CONV_ERROR, 2525, "odd", allOff, IDC_POP3_LOG, "! odd\r\n", 0},
    };
    for (const Row& row : rows) {
        Log(IDC_SMTP_LOG).SetBytes("");
        Log(IDC_POP3_LOG).SetBytes("");
        recorder.beeps = 0;
        Set(row.switches);
        // The log the notice must not touch; a line sent to both logs would pass the pattern check
        // alone.
        const int otherLog = row.expectedLog == IDC_SMTP_LOG ? IDC_POP3_LOG : IDC_SMTP_LOG;

        Notify(row.message, row.port, row.text);

        // regex_match has to cover the entire text, unlike regex_search. An empty pattern
        // therefore matches only an empty log, which is how the rows with a switch off prove that
        // nothing was written.
        EXPECT_TRUE(std::regex_match(Log(row.expectedLog).Text(), std::regex(row.expectedPattern)))
            << row.name << ": " << Log(row.expectedLog).Text();
        EXPECT_EQ(Log(otherLog).Text(), "") << row.name;
        EXPECT_EQ(recorder.beeps, row.expectedBeeps) << row.name;
    }
}

TEST_F(LogWindowTest, AReceivedLineIsLoggedWithoutAnAllocationOfItsOwn)
{
    Set({1, 1, 1, 1});
    // With "< " in front and the line end behind, each entry comes to 80 bytes, so the 30,000
    // warm-up lines below add up to 2,400,000 bytes. The string is built once, before counting
    // starts, so that it adds nothing to the count.
    const std::string line(76, 'x');
    // Past the log's bound first, so that its storage is all there and is being reused.
    for (int i = 0; i < 30'000; ++i)
        Notify(WM_CONV_RECEIVED, 25, line.c_str());
    // Read only after the warm-up; earlier, the growth of the log's storage would be counted
    // against the lines.
    const long before = g_allocations;
    const int lines = 100'000;
    for (int i = 0; i < lines; ++i)
        Notify(WM_CONV_RECEIVED, 25, line.c_str());
    // The log's own storage grows a block queue now and then: far below one per line.
    EXPECT_LT(g_allocations - before, lines / 1000);
    // The last entry ends with a line end, so an empty line follows it at EndLine() - 1 and the
    // entry itself is at EndLine() - 2. This also shows that the lines were really logged and not
    // dropped, which would need no allocation either.
    EXPECT_EQ(Log(IDC_SMTP_LOG).Lines().Line(Log(IDC_SMTP_LOG).Lines().EndLine() - 2), "< " + line);
}

TEST_F(LogWindowTest, TheBeepComesBeforeTheConnectedLine)
{
    // A value the log can't hold at that moment, so that a beep that never came is told apart from
    // a beep over an empty log.
    std::string logAtBeep = "no beep";
    recorder.onBeep = [&] { logAtBeep = Log(IDC_SMTP_LOG).Text(); };
    Notify(WM_CONV_CONNECTED, 25, "127.0.0.1");
    EXPECT_EQ(logAtBeep, "");
    EXPECT_NE(Log(IDC_SMTP_LOG).Text(), "");
}

TEST_F(LogWindowTest, TheTrayFollowsConnectionsAndTheSpool)
{
    Notify(WM_CONV_CONNECTED, 25, "127.0.0.1");
    EXPECT_EQ(LastShellCall().operation, shell::NIM_MODIFY);
    EXPECT_EQ(LastShellCall().record.hIcon, shell::LoadIconResource(IDI_BUSY));
    EXPECT_EQ(LastShellCall().Tip(), "A connection is in progress.");

    // The file ending in .TMP counts as well: three files give "3 message(s)".
    for (const char* name : {"SMP0001.sales", "SMP0002.sales", "SMP0003.TMP"})
        spool.AddMessage(name);
    Notify(WM_CONV_DISCONNECTED, 25, "");
    EXPECT_EQ(LastShellCall().record.hIcon, shell::LoadIconResource(IDI_MAIL));
    EXPECT_EQ(LastShellCall().Tip(), "There are 3 message(s) pending");

    // The count of calls is compared, not the last icon, because a repeated NIM_MODIFY with the
    // same icon would otherwise go unnoticed.
    const std::size_t callsBefore = shell.calls.size();
    Notify(WM_CONV_TRACE, 110, "x");
    Notify(WM_CONV_ERROR, 110, "x");
    EXPECT_EQ(shell.calls.size(), callsBefore) << "other notices leave the icon alone";

    Notify(WM_CONV_CONNECTED, 110, "127.0.0.1");
    // The directory is emptied by removing and remaking it. It has to be there again before the
    // disconnection, which counts the files; a missing one would bring up the warning and not just
    // the empty icon.
    std::filesystem::remove_all(spool.Dir().Path() / "Mail");
    std::filesystem::create_directory(spool.Dir().Path() / "Mail");
    Notify(WM_CONV_DISCONNECTED, 110, "");
    EXPECT_EQ(LastShellCall().record.hIcon, shell::LoadIconResource(IDI_EMPTY));
    EXPECT_EQ(LastShellCall().Tip(), "Your Mailnook is empty.");
}

// A spool that is there but cannot be read is not shown as empty: the tray keeps the state last
// known, and the SMTP log says why, once while the reason stays the same.
TEST_F(LogWindowTest, ASpoolThatCannotBeReadKeepsTheLastKnownTrayState)
{
    const auto mail = spool.Dir().Path() / "Mail";
    for (const char* name : {"SMP0001.sales", "SMP0002.sales"})
        spool.AddMessage(name);
    // Sets the state that must survive: two messages, known from a count that worked.
    EXPECT_EQ(window->UpdateMailState(), 2);
    std::filesystem::rename(mail, spool.Dir().Path() / "Mail.away");
    // A plain file under the directory's name makes the path exist but impossible to list, which
    // gives "Not a directory" and not the case of a missing spool.
    spool.Dir().WriteFile("Mail", "a file in its place");
    const std::string failure = "! Can't count the messages: cannot read Mail: Not a directory\r\n";
    for (int disconnection = 0; disconnection < 2; ++disconnection) {
        // The connection first turns the icon to busy, so the mail icon after the disconnection
        // proves that the known state was put back and not merely left alone.
        Notify(WM_CONV_CONNECTED, 110, "127.0.0.1");
        Notify(WM_CONV_DISCONNECTED, 110, "");
        EXPECT_EQ(LastShellCall().record.hIcon, shell::LoadIconResource(IDI_MAIL)) << disconnection;
        EXPECT_EQ(LastShellCall().Tip(), "There are 2 message(s) pending") << disconnection;
    }
    // The notices of port 110 go to the POP3 log, so the SMTP log holds the failure and nothing
    // else, even after two failed counts.
    EXPECT_EQ(Log(IDC_SMTP_LOG).Text(), failure) << "logged once";
    EXPECT_TRUE(recorder.messageBoxes.empty()) << "a Mail that is there is not reported missing";

    // The file has to go first, since a directory can't be renamed onto a plain file.
    std::filesystem::remove(mail);
    std::filesystem::rename(spool.Dir().Path() / "Mail.away", mail);
    spool.AddMessage("SMP0003.sales");
    EXPECT_EQ(window->UpdateMailState(), 3);
    EXPECT_EQ(LastShellCall().Tip(), "There are 3 message(s) pending");
}

TEST_F(LogWindowTest, AMissingSpoolIsReportedAndCreatedAndShowsEmpty)
{
    std::filesystem::remove_all(spool.Dir().Path() / "Mail");
    std::filesystem::remove_all(spool.Dir().Path() / "History");
    store.Reset();
    bool mailExistedWhileShown = false;
    // Setting a presenter returns the one before it. It is kept and put back below, because this
    // lambda refers to locals of the test and must not be called after they are gone.
    const auto recording = platform::SetMessageBoxPresenter([&](const std::string& text) {
        recorder.messageBoxes.push_back(text);
        // Looks at the disk while the box is up; afterwards the directory exists in any case and
        // the order could no longer be seen.
        mailExistedWhileShown = std::filesystem::exists(spool.Dir().Path() / "Mail");
    });
    EXPECT_EQ(window->UpdateMailState(), 0);
    platform::SetMessageBoxPresenter(recording);
    EXPECT_EQ(recorder.messageBoxes, std::vector<std::string>{"Warning Mail directory not found.\nI will create it for you."});
    EXPECT_FALSE(mailExistedWhileShown) << "the warning comes before the directories are made";
    EXPECT_TRUE(std::filesystem::is_directory(spool.Dir().Path() / "Mail"));
    EXPECT_TRUE(std::filesystem::is_directory(spool.Dir().Path() / "History"));
    EXPECT_EQ(LastShellCall().record.hIcon, shell::LoadIconResource(IDI_EMPTY));
}

// The steps form one story, each starting from the state the last one left, so their order
// matters. An entry sets the button by whether it went to the shown log: "p1" turns Clear off
// though the SMTP log still holds "s1", and "s2" turns it on again. Switching views sets it by
// whether the log now shown holds text.
TEST_F(LogWindowTest, ClearFollowsTheShownLogAcrossEntriesAndViews)
{
    struct Step {
        const char* name;
        std::function<void()> act;
        bool clearEnabled;
        bool smtpShown;
    };
    // The id is captured by value, since the returned function is run long after this call has
    // ended.
    const auto click = [this](int id) { return [this, id] { Button(id).click(); }; };
    const Step steps[] = {
        {"an SMTP entry while SMTP is shown", [&] { Notify(WM_CONV_ERROR, 25, "s1"); }, true, true},
        {"a POP3 entry while SMTP is shown", [&] { Notify(WM_CONV_ERROR, 110, "p1"); }, false, true},
        {"the next SMTP entry", [&] { Notify(WM_CONV_ERROR, 25, "s2"); }, true, true},
        {"switching to POP3, which holds text", click(IDC_SHOW_POP3), true, false},
        {"Clear", click(IDC_CLEAR), false, false},
        {"clicking POP3 again recomputes", click(IDC_SHOW_POP3), false, false},
        {"an SMTP entry while POP3 is shown", [&] { Notify(WM_CONV_ERROR, 25, "s3"); }, false, false},
        {"back to SMTP, intact", click(IDC_SHOW_SMTP), true, true},
        {"a trace line that is switched off", [&] { app.m_switches.m_bLogMsgs = 0; Notify(WM_CONV_TRACE, 110, "t"); }, true, true},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(ClearEnabled(), step.clearEnabled) << step.name;
        EXPECT_EQ(Shows(IDC_SMTP_LOG), step.smtpShown) << step.name;
        EXPECT_EQ(Shows(IDC_POP3_LOG), !step.smtpShown) << step.name;
    }
    // Clear emptied only the log that was shown, POP3, and the three SMTP entries outlived both
    // changes of view.
    EXPECT_EQ(Log(IDC_SMTP_LOG).Text(), "! s1\r\n! s2\r\n! s3\r\n");
    EXPECT_EQ(Log(IDC_POP3_LOG).Text(), "");
}

TEST_F(LogWindowTest, EscapeEnterAndTheCloseBoxOnlyHide)
{
    struct Row {
        const char* name;
        std::function<void()> act;
    };
    const auto key = [this](Qt::Key which) {
        return [this, which] {
            // The target is looked up when the key is sent, not when the table is built, because
            // the focus changes from row to row. With no focused widget the window itself gets the
            // key.
            QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : window->Widget();
            QKeyEvent press(QEvent::KeyPress, which, Qt::NoModifier);
            QApplication::sendEvent(target, &press);
        };
    };
    const Row rows[] = {
        {"Escape", key(Qt::Key_Escape)},
        {"Enter in the log", [&] {
             window->GetDlgItem(IDC_SMTP_LOG)->setFocus();
             key(Qt::Key_Return)();
         }},
        {"the close box", [&] { window->Widget()->close(); }},
        {"OK", [&] { window->SendMessage(WM_COMMAND, IDOK, 0); }},
    };
    for (const Row& row : rows) {
        // Each row hides the window, so it has to be opened again before the next one, or the
        // check after the action would pass without it doing anything.
        window->SendMessage(WM_COMMAND, ID_OPEN_LOG, 0);
        ASSERT_TRUE(window->Widget()->isVisible()) << row.name;
        window->Widget()->activateWindow();
        QApplication::setActiveWindow(window->Widget());
        row.act();
        EXPECT_FALSE(window->Widget()->isVisible()) << row.name;
        // Hiding must not end the program: the window stays the main window and no quit is asked
        // for.
        EXPECT_EQ(app.MainWindow(), window) << row.name;
        EXPECT_FALSE(quitAsked) << row.name;
    }
}

TEST_F(LogWindowTest, EnterOnAFocusedPushButtonClicksIt)
{
    // An entry in the shown log enables Clear; a disabled button would ignore the key.
    Notify(WM_CONV_ERROR, 25, "s1");
    window->SendMessage(WM_COMMAND, ID_OPEN_LOG, 0);
    QApplication::setActiveWindow(window->Widget());
    Button(IDC_CLEAR).setFocus();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&Button(IDC_CLEAR), &press);
    // Enter elsewhere hides the window, so both checks are needed: the button took the key, and
    // the window did not act on it as well.
    EXPECT_TRUE(window->Widget()->isVisible());
    EXPECT_EQ(Log(IDC_SMTP_LOG).Text(), "");
}

TEST_F(LogWindowTest, ShutdownEndsTheLoopAndRemovesTheTrayIcon)
{
    window->SendMessage(WM_COMMAND, ID_SHUTDOWN, 0);
    EXPECT_TRUE(quitAsked);
    // With no main window left, TearDown() does not send a second shutdown.
    EXPECT_EQ(app.MainWindow(), nullptr);
    ASSERT_FALSE(shell.calls.empty());
    EXPECT_EQ(LastShellCall().operation, shell::NIM_DELETE);
    EXPECT_EQ(LastShellCall().record.uID, 133u);
    // The record holds the address of the platform::Window base, so the pointer is converted to
    // that type before the two are compared.
    EXPECT_EQ(LastShellCall().record.hWnd, static_cast<platform::Window*>(window));
}

TEST_F(LogWindowTest, TheTrayOpensTheLogAndDeniesADefaultButton)
{
    // Three answers are told apart: 0 for a query with id 0, 0 for a single click, which does
    // nothing, and 1 for the double click that opens the log.
    EXPECT_EQ(window->SendMessage(WM_TRAY_NOTIFY, 0, 0), 0) << "the default-button query";
    EXPECT_EQ(window->SendMessage(WM_TRAY_NOTIFY, IDR_TRAY, WM_LBUTTONUP), 0);
    EXPECT_FALSE(window->Widget()->isVisible());
    EXPECT_EQ(window->SendMessage(WM_TRAY_NOTIFY, IDR_TRAY, WM_LBUTTONDBLCLK), 1);
    EXPECT_TRUE(window->Widget()->isVisible());
}

// Without a notification area (Qt's offscreen platform has none) the window is the way in.
using LogWindowWithoutTrayTest = testsupport::LogWindowFixture;

// This fixture has no RecordingShell, so the window finds no notification area and shows itself on
// creation.
TEST_F(LogWindowWithoutTrayTest, ShowsItselfOffersTheTrayMenuAndMinimisesOnClose)
{
    ASSERT_FALSE(shell::HasNotificationArea());
    app.SetMainWindow(window);
    ASSERT_TRUE(window->Create());
    EXPECT_TRUE(window->Widget()->isVisible());

    std::vector<std::string> items;
    // Has to be in place before the menu is requested, as the items are compared right after the
    // event. Escape then closes the pop-up without choosing a command.
    testsupport::WhenPopupOpens([&](QWidget& popup) {
        for (QAction* action : popup.actions())
            items.push_back(action->isSeparator() ? "-" : action->text().toStdString());
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&popup, &escape);
    });
    QContextMenuEvent request(QContextMenuEvent::Mouse, QPoint(5, 5), window->Widget()->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(window->Widget(), &request);
    EXPECT_EQ(items, (std::vector<std::string>{"Open Log...", "Settings...", "-", "Shutdown", "-", "About Mailnook..."}));

    window->Widget()->close();
    // Minimised and not hidden: without a tray icon the user would have no way to bring a hidden
    // window back.
    EXPECT_TRUE(window->Widget()->isMinimized());
    EXPECT_EQ(app.MainWindow(), window);
}

// The texts of a pop-up's items, without mnemonics and shortcuts; "-" for a separator.
std::vector<std::string> ItemTexts(const QWidget& popup)
{
    std::vector<std::string> items;
    for (QAction* action : popup.actions()) {
        QString text = action->text().section(QLatin1Char('\t'), 0, 0).remove(QLatin1Char('&'));
        items.push_back(action->isSeparator() ? "-" : text.toStdString());
    }
    return items;
}

TEST_F(LogWindowWithoutTrayTest, TheLogTextOffersItsOwnCommandsThenTheTrayMenu)
{
    app.SetMainWindow(window);
    ASSERT_TRUE(window->Create());
    auto& log = dynamic_cast<shell::LogView&>(*window->GetDlgItem(IDC_SMTP_LOG));

    std::vector<std::string> items;
    testsupport::WhenPopupOpens([&](QWidget& popup) {
        items = ItemTexts(popup);
        for (QAction* action : popup.actions()) {
            // Makes Shutdown the current item, so that the Enter sent below triggers it.
            if (action->text() == QLatin1String("Shutdown"))
                static_cast<QMenu&>(popup).setActiveAction(action);
        }
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(&popup, &enter);
    });
    const QPoint inside(5, 5);
    // Sent to the viewport, because in a scrolling Qt view that is the widget under the mouse, not
    // the view around it.
    QContextMenuEvent request(QContextMenuEvent::Mouse, inside, log.viewport()->mapToGlobal(inside));
    QApplication::sendEvent(log.viewport(), &request);

    const std::vector<std::string> trayItems{"Open Log...", "Settings...", "-", "Shutdown", "-", "About Mailnook..."};
    // Keeps the index arithmetic below in range. The tray menu has 6 entries, so at least 8 are
    // required: one of the log's own, the separator and those 6. With 10 items the separator would
    // be at index 3.
    ASSERT_GT(items.size(), trayItems.size() + 1);
    EXPECT_EQ(items.front(), "Copy");
    EXPECT_NE(std::find(items.begin(), items.end(), "Select All"), items.end());
    EXPECT_EQ(items[items.size() - trayItems.size() - 1], "-") << "a separator before the tray's commands";
    EXPECT_EQ(std::vector<std::string>(items.end() - static_cast<std::ptrdiff_t>(trayItems.size()), items.end()), trayItems);
    EXPECT_EQ(app.MainWindow(), nullptr) << "Shutdown from the text's menu reaches the window";
}

// A panel that starts after the program, or restarts: the window shown only because there was
// no tray goes when one comes and comes back when it goes; one the user opened stays.
TEST(LogWindowLateTrayTest, TheFallbackFollowsTheNotificationArea)
{
    // The objects are locals and not a fixture's members, so that the notification area can be
    // switched off between building the shell and creating the window.
    testsupport::SpoolDirectory spool;
    testsupport::RecordingShell shell;
    testsupport::DesktopRecorder recorder;
    CGatewayApp app;
    mail::MailStore store;
    // Must come before Create(), which decides by it whether the window shows itself.
    shell::SetStandInNotificationArea(false);
    auto* window = new CLogWindow(app.m_switches, store);
    app.SetMainWindow(window);
    ASSERT_TRUE(window->Create());
    QWidget& widget = *window->Widget();

    struct Step {
        const char* what;
        std::function<void()> action;
        bool visible;
    };
    // Again a sequence, not separate cases. Closing without a tray counts as visible because the
    // window is only minimised, and Qt calls a minimised window visible. Once the user has opened
    // the log, it no longer follows the tray, so the last step leaves it shown.
    const Step steps[] = {
        {"no tray at start", [] {}, true},
        {"a tray comes", [] { shell::SetStandInNotificationArea(true); }, false},
        {"the tray goes", [] { shell::SetStandInNotificationArea(false); }, true},
        {"closed without a tray", [&] { widget.close(); }, true},
        {"a tray comes to the minimised fallback", [] { shell::SetStandInNotificationArea(true); }, false},
        {"the user opens the log", [&] { window->SendMessage(WM_COMMAND, ID_OPEN_LOG, 0); }, true},
        {"the tray goes and comes", [] {
             shell::SetStandInNotificationArea(false);
             shell::SetStandInNotificationArea(true);
         }, true},
    };
    for (const Step& step : steps) {
        step.action();
        EXPECT_EQ(widget.isVisible(), step.visible) << step.what;
    }
    // The fourth step minimised the window, so this shows that opening the log restored it and did
    // not just make it visible.
    EXPECT_FALSE(widget.isMinimized()) << "shown again in its normal state";

    // A plain TEST has no TearDown() from the fixture, so the shutdown is done by hand while the
    // application object and the store still exist.
    window->SendMessage(WM_COMMAND, ID_SHUTDOWN, 0);
    // Deferred deletions wait for an event loop, and none runs here, so they are delivered
    // explicitly.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
