// The application's two commands, Settings and About, reached from the log window's button and
// from the tray menu, with the log window as the main window.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QScreen>

#include "app/GatewayApp.h"
#include "net/ConvEvents.h"
#include "res/ResourceIds.h"
#include "shell/LogView.h"
#include "ui/DesktopHarness.h"
#include "ui/LogWindow.h"
#include "ui/LogWindowFixture.h"

namespace {

// Finds the first button whose text equals the given one exactly. A miss is recorded as a test
// failure but does not stop the test; Click then skips the null, so the later clicks of a row, the
// one that ends the dialog among them, still run.
QAbstractButton* ButtonIn(QWidget& dialog, const char* text)
{
    for (QAbstractButton* button : dialog.findChildren<QAbstractButton*>()) {
        if (button->text() == QString::fromUtf8(text))
            return button;
    }
    ADD_FAILURE() << "no button " << text;
    return nullptr;
}

void Click(QWidget& dialog, const char* text)
{
    if (QAbstractButton* button = ButtonIn(dialog, text))
        button->click();
}

// Picks the entry as a keyboard user would: the matching action is made active, then Return is
// sent to the menu. sendEvent delivers the key before it returns, so a dialog the action opens may
// run and close inside this call.
void Choose(QWidget& popup, const char* text)
{
    auto& menu = dynamic_cast<QMenu&>(popup);
    for (QAction* action : menu.actions()) {
        if (action->text() == QString::fromUtf8(text))
            menu.setActiveAction(action);
    }
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&menu, &enter);
}

struct AppCommandsTest : testsupport::LogWindowFixture {
    testsupport::RecordingShell shell;

    // A fatal failure in CreateWindow ends the set-up here, so gtest skips the test body instead
    // of running it without a window.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(CreateWindow()); }

    std::string SmtpLog() const
    {
        return dynamic_cast<shell::LogView&>(*window->GetDlgItem(IDC_SMTP_LOG)).Text();
    }

    // Opens the Settings dialog the given way and runs `inDialog` inside it.
    void OpenSettings(const std::string& how, std::function<void(QWidget&)> inDialog)
    {
        if (how == "button") {
            // The handler is set before the click because the dialog opens and ends within it;
            // callers read what the handler captured as soon as OpenSettings returns.
            testsupport::WhenModalOpens(inDialog);
            dynamic_cast<QAbstractButton&>(*window->GetDlgItem(static_cast<int>(ID_SETTINGS))).click();
        } else {
            // Two steps are nested here: once the menu is up, its handler first arranges for the
            // dialog and then chooses the entry that opens it.
            testsupport::WhenPopupOpens([inDialog](QWidget& popup) {
                testsupport::WhenModalOpens(inDialog);
                Choose(popup, "Settings...");
            });
            window->SendMessage(WM_TRAY_NOTIFY, IDR_TRAY, WM_RBUTTONUP);
        }
    }
};

TEST_F(AppCommandsTest, SettingsFromTheButtonOrTheTrayTakesOverTheCopyOnlyOnOk)
{
    struct Row {
        const char* name;
        const char* how;
        int storedAlarm;
        std::vector<const char*> clicks;  // the last one ends the dialog
        int expectedSends;
        int expectedAlarm;
    };
    const Row rows[] = {
        {"button, Sent Data on, OK", "button", 1, {"Sent Data", "OK"}, 1, 1},
        {"tray, Sent Data on, OK", "tray", 1, {"Sent Data", "OK"}, 1, 1},
        {"button, Cancel", "button", 1, {"Sent Data", "Alarm on connection", "Cancel"}, 0, 1},
        {"tray, a stored 5 survives Cancel", "tray", 5, {"Cancel"}, 0, 5},
        {"button, a stored 5 becomes 1 on OK", "button", 5, {"OK"}, 0, 1},
    };
    for (const Row& row : rows) {
        // One app serves all rows, so each starts from known switches. Without this, the first
        // row's OK would leave m_bLogSends at 1 and the second row's click would turn it off.
        app.m_switches.m_bLogSends = 0;
        app.m_switches.m_bLogRecvs = 0;
        app.m_switches.m_bLogMsgs = 1;
        app.m_switches.m_bAlarm = row.storedAlarm;
        std::string title;
        OpenSettings(row.how, [&](QWidget& dialog) {
            title = dialog.windowTitle().toStdString();
            for (const char* text : row.clicks)
                Click(dialog, text);
        });
        EXPECT_EQ(title, "Mailnook - Settings") << row.name;
        EXPECT_EQ(app.m_switches.m_bLogSends, row.expectedSends) << row.name;
        EXPECT_EQ(app.m_switches.m_bAlarm, row.expectedAlarm) << row.name;
        // These two were set to 0 and 1 and no row clicks them, so OK must bring both values back
        // unchanged.
        EXPECT_EQ(app.m_switches.m_bLogRecvs, 0) << row.name;
        EXPECT_EQ(app.m_switches.m_bLogMsgs, 1) << row.name;
    }
}

TEST_F(AppCommandsTest, ANewSettingAppliesFromTheNextNoticeNotWhileTheDialogIsOpen)
{
    std::string logInDialog;
    OpenSettings("button", [&](QWidget& dialog) {
        Click(dialog, "Sent Data");
        // Sent while the box is ticked but OK has not been pressed, so the notice must still be
        // judged by the old switches and leave the log empty.
        window->SendMessage(WM_CONV_SENT, 25, reinterpret_cast<LPARAM>("250 first\r\n"));
        logInDialog = SmtpLog();
        Click(dialog, "OK");
    });
    window->SendMessage(WM_CONV_SENT, 25, reinterpret_cast<LPARAM>("250 second\r\n"));
    EXPECT_EQ(logInDialog, "");
    EXPECT_EQ(SmtpLog(), "> 250 second\r\n");
}

TEST_F(AppCommandsTest, AboutFromTheTrayKeepsTheLogFillingBehindIt)
{
    std::string title;
    testsupport::WhenPopupOpens([&](QWidget& popup) {
        testsupport::WhenModalOpens([&](QWidget& dialog) {
            title = dialog.windowTitle().toStdString();
            // The notice is sent while the box is open; the log is checked after it has closed.
            window->SendMessage(WM_CONV_ERROR, 25, reinterpret_cast<LPARAM>("behind the box"));
            Click(dialog, "OK");
        });
        Choose(popup, "About Mailnook...");
    });
    EXPECT_EQ(window->SendMessage(WM_TRAY_NOTIFY, IDR_TRAY, WM_RBUTTONUP), 1);
    EXPECT_EQ(title, "About Mailnook");
    EXPECT_EQ(SmtpLog(), "! behind the box\r\n");
}

TEST_F(AppCommandsTest, TheDialogsAreCentredOverTheShownLogWindowElseOnTheScreen)
{
    struct Row {
        const char* name;
        bool logShown;
    };
    // The hidden case comes first because showing the log window is not undone between rows.
    for (const Row& row : {Row{"log window hidden", false}, Row{"log window shown", true}}) {
        if (row.logShown) {
            window->SendMessage(WM_COMMAND, ID_OPEN_LOG, 0);
            window->Widget()->move(20, 30);
        }
        QPoint expected = row.logShown ? window->Widget()->frameGeometry().center()
                                       : QGuiApplication::primaryScreen()->availableGeometry().center();
        QPoint centre;
        int tolerance = 0;
        OpenSettings("button", [&](QWidget& dialog) {
            centre = dialog.frameGeometry().center();
            // The dialog is placed before the window manager has framed it, so its centre may be
            // off by half its decoration, and by rounding.
            const QSize decoration = dialog.frameGeometry().size() - dialog.geometry().size();
            // Half the width plus half the height suits a Manhattan distance, which adds both
            // axes; the 2 covers rounding. A decoration of 2 by 30 allows 32 / 2 + 2 = 18 pixels.
            tolerance = (decoration.width() + decoration.height()) / 2 + 2;
            Click(dialog, "Cancel");
        });
        EXPECT_LE((centre - expected).manhattanLength(), tolerance) << row.name;
    }
}

}  // namespace
