// The Settings dialog and the About box, run modally and driven from inside their loops.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include "res/ResourceIds.h"
#include "shell/StaticText.h"
#include "ui/AboutDialog.h"
#include "ui/DesktopHarness.h"
#include "ui/SettingsDialog.h"

namespace {

QAbstractButton& ButtonIn(QWidget& dialog, const QString& text)
{
    // The search goes through all descendants, so a button is found however deep the layout nests
    // it; the text must match exactly.
    for (QAbstractButton* button : dialog.findChildren<QAbstractButton*>()) {
        if (button->text() == text)
            return *button;
    }
    ADD_FAILURE() << "no button " << text.toStdString();
    // A reference cannot stand for "not found", so the function has to leave by an exception; the
    // failure recorded before it names the button.
    throw std::runtime_error("missing button");
}

void PressKey(QWidget& dialog, Qt::Key key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    // Delivered before sendEvent returns, so callers can check the effect at once. The event may
    // live on the stack because sendEvent does not take ownership.
    QApplication::sendEvent(&dialog, &press);
}

struct Values {
    int alarm, logMsgs, logRecvs, logSends;
    // EXPECT_EQ needs this comparison, and the stream operator below lets a failed one print the
    // four numbers by name.
    bool operator==(const Values&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Values& v)
{
    return out << "{alarm " << v.alarm << ", msgs " << v.logMsgs << ", recvs " << v.logRecvs << ", sends " << v.logSends << "}";
}

// Each row stores four numbers, clicks the boxes in `toggled` and ends the dialog one way.
// Toggling all four from {1, 1, 0, 0} and pressing OK must give {0, 0, 1, 1}, while Escape after a
// toggle must leave the members as they were.
TEST(SettingsDialog, OkTakesTheBoxesAsZeroOrOneAndEveryOtherEndChangesNothing)
{
    struct Row {
        const char* name;
        Values before;
        std::vector<QString> toggled;
        std::function<void(QWidget&)> end;
        int expectedResult;
        Values after;
    };
    const auto click = [](const char* text) {
        // The text is captured by value because the returned function is stored in the table and
        // runs long after this call has ended.
        return [text](QWidget& dialog) { ButtonIn(dialog, QString::fromUtf8(text)).click(); };
    };
    const auto key = [](Qt::Key which) { return [which](QWidget& dialog) { PressKey(dialog, which); }; };
    // Values are in the order alarm, messages, receives, sends. The rows with 5 tell reading back
    // from leaving alone: OK turns a nonzero 5 into 1, Cancel keeps the 5 even though its box was
    // clicked.
    const Row rows[] = {
        {"OK unchanged", {1, 1, 0, 0}, {}, click("OK"), IDOK, {1, 1, 0, 0}},
        {"OK after turning on Sent Data", {1, 1, 0, 0}, {"Sent Data"}, click("OK"), IDOK, {1, 1, 0, 1}},
        {"OK after toggling all", {1, 1, 0, 0}, {"Sent Data", "Received Data", "Trace Messages", "Alarm on connection"},
         click("OK"), IDOK, {0, 0, 1, 1}},
        {"Enter is OK", {0, 0, 0, 0}, {"Received Data"}, key(Qt::Key_Return), IDOK, {0, 0, 1, 0}},
        {"a stored 5 shows checked and OK writes 1", {5, 0, 5, 0}, {}, click("OK"), IDOK, {1, 0, 1, 0}},
        {"a stored 5 survives Cancel", {5, 0, 5, 0}, {"Alarm on connection"}, click("Cancel"), IDCANCEL, {5, 0, 5, 0}},
        {"Escape", {1, 1, 0, 0}, {"Sent Data"}, key(Qt::Key_Escape), IDCANCEL, {1, 1, 0, 0}},
        {"the close box", {1, 1, 0, 0}, {"Trace Messages"}, [](QWidget& dialog) { dialog.close(); }, IDCANCEL, {1, 1, 0, 0}},
    };
    for (const Row& row : rows) {
        CSettingsDialog dialog;
        dialog.m_bAlarm = row.before.alarm;
        dialog.m_bLogMsgs = row.before.logMsgs;
        dialog.m_bLogRecvs = row.before.logRecvs;
        dialog.m_bLogSends = row.before.logSends;
        std::string title;
        // Arranged before DoModal, which does not return until something inside its loop ends the
        // dialog. The captured locals outlive that loop, so references are enough.
        testsupport::WhenModalOpens([&](QWidget& widget) {
            title = widget.windowTitle().toStdString();
            for (const QString& text : row.toggled)
                ButtonIn(widget, text).click();
            row.end(widget);
        });

        const int result = dialog.DoModal();

        EXPECT_EQ(title, "Mailnook - Settings") << row.name;
        EXPECT_EQ(result, row.expectedResult) << row.name;
        const Values after{dialog.m_bAlarm, dialog.m_bLogMsgs, dialog.m_bLogRecvs, dialog.m_bLogSends};
        if (row.expectedResult == IDOK)
            EXPECT_EQ(after, row.after) << row.name;
        else
            EXPECT_EQ(after, row.before) << row.name << ": the dialog's copy is not read back either";
    }
}

// Loading is tested apart from storing: the box states are read inside the loop, before anything
// is clicked.
TEST(SettingsDialog, OpensWithTheBoxesOfTheMembers)
{
    CSettingsDialog dialog;
    dialog.m_bAlarm = 1;
    dialog.m_bLogRecvs = 7;
    std::vector<bool> checked;
    testsupport::WhenModalOpens([&](QWidget& widget) {
        for (const char* text : {"Sent Data", "Received Data", "Trace Messages", "Alarm on connection"})
            checked.push_back(ButtonIn(widget, QString::fromUtf8(text)).isChecked());
        // Without this the dialog would stay open and DoModal would not return.
        PressKey(widget, Qt::Key_Escape);
    });
    dialog.DoModal();
    // In the order of the texts above, not of the members: the 7 shows as a checked Received Data
    // and the 1 as a checked alarm. The two members not set here must start at zero.
    EXPECT_EQ(checked, (std::vector<bool>{false, true, false, true}));
}

// The IMAP port field: a whole number from 0 to 65535, blanks around it allowed. Anything else
// is said in a message box, and the dialog stays open with the field's text selected for typing
// over. OK and Enter in the field end it alike.
TEST(SettingsDialog, ThePortFieldTakesAnIntegerFrom0To65535AndSaysSoOtherwise)
{
    enum class End { OkButton, EnterInField };
    struct Row {
        const char* typed;
        End end;
        bool taken;
        int port;  // when taken
    };
    // 65535 and 65536 stand on either side of the upper limit, 0 and -1 on either side of the
    // lower. "12a" is refused as a whole, not cut to 12, by both ways of ending.
    const Row rows[] = {
        {"143", End::OkButton, true, 143},   {"0", End::OkButton, true, 0},
        {"65535", End::OkButton, true, 65535}, {" 143", End::OkButton, true, 143},
        {"2143", End::EnterInField, true, 2143},
        {"65536", End::OkButton, false, 0},  {"-1", End::OkButton, false, 0},
        {"", End::OkButton, false, 0},       {"12a", End::OkButton, false, 0},
        {"12a", End::EnterInField, false, 0},
    };
    for (const Row& row : rows) {
        const std::string name = std::string("\"") + row.typed + (row.end == End::OkButton ? "\", OK" : "\", Enter");
        testsupport::DesktopRecorder recorder;
        CSettingsDialog dialog;
        // Differs from every port a row expects to be taken, so a member that OK failed to write
        // would show.
        dialog.m_nImapPort = 110;
        std::string shown;
        bool stayedOpen = false;
        bool fieldHasFocus = false;
        std::string selected;
        testsupport::WhenModalOpens([&](QWidget& widget) {
            auto& field = dynamic_cast<QLineEdit&>(*dialog.GetDlgItem(IDC_IMAP_PORT));
            shown = field.text().toStdString();
            field.setText(QString::fromUtf8(row.typed));
            // Starts with nothing selected, so a selection found afterwards was made by the
            // refusal.
            field.deselect();
            if (row.end == End::OkButton) {
                ButtonIn(widget, "OK").click();
            } else {
                field.setFocus();
                // Sent to the field itself, unlike the Enter of the earlier test, which goes to
                // the dialog.
                PressKey(field, Qt::Key_Return);
            }
            // The recorder stands in for the message box, so nothing waits for an answer and the
            // refusal is already over here.
            stayedOpen = widget.isVisible();
            fieldHasFocus = widget.focusWidget() == &field;
            selected = field.selectedText().toStdString();
            // A refused row still has its loop running; Cancel ends it, which is why such rows
            // expect IDCANCEL below.
            if (stayedOpen)
                ButtonIn(widget, "Cancel").click();
        });

        const int result = dialog.DoModal();

        EXPECT_EQ(shown, "110") << name;
        if (row.taken) {
            EXPECT_EQ(result, IDOK) << name;
            EXPECT_EQ(dialog.m_nImapPort, row.port) << name;
            EXPECT_TRUE(recorder.messageBoxes.empty()) << name;
            continue;
        }
        EXPECT_TRUE(stayedOpen) << name;
        EXPECT_EQ(recorder.messageBoxes, std::vector<std::string>{"Please enter an integer between 0 and 65535."}) << name;
        EXPECT_TRUE(fieldHasFocus) << name;
        EXPECT_EQ(selected, row.typed) << name;
        EXPECT_EQ(result, IDCANCEL) << name;
    }
}

// The texts of the About box's four fields and of its "Version:" label, as shown.
struct AboutTexts {
    std::string description, version, copyright, comments, label;
};

// Shows the dialog modally, copies its texts from inside the loop and only then calls `end` to
// close it, so the texts are those of the open dialog.
AboutTexts OpenAbout(CAboutDialog& dialog, std::function<void(QWidget&)> end)
{
    AboutTexts texts;
    testsupport::WhenModalOpens([&](QWidget& widget) {
        const auto textOf = [&](int id) { return dynamic_cast<shell::StaticText&>(*dialog.GetDlgItem(id)).Text(); };
        texts = {textOf(IDC_DESCRIPTION), textOf(IDC_VERSION), textOf(IDC_COPYRIGHT), textOf(IDC_COMMENTS), ""};
        // StaticText has no meta-object of its own, so findChildren would take any label.
        for (QObject* child : widget.children()) {
            const auto* label = dynamic_cast<const shell::StaticText*>(child);
            // When no direct child shows this text, `label` stays empty and the caller's
            // comparison fails.
            if (label != nullptr && label->Text() == "Version:")
                texts.label = label->Text();
        }
        end(widget);
    });
    dialog.DoModal();
    return texts;
}

TEST(AboutDialog, ShowsTheFourFieldsOfTheRecordAndClosesEveryWay)
{
    const std::pair<const char*, std::function<void(QWidget&)>> ends[] = {
        {"OK", [](QWidget& widget) { ButtonIn(widget, QStringLiteral("OK")).click(); }},
        {"Escape", [](QWidget& widget) { PressKey(widget, Qt::Key_Escape); }},
        {"the close box", [](QWidget& widget) { widget.close(); }},
    };
    // Every way of closing gets a new dialog and recorder, so a message box is charged to the
    // right row.
    for (const auto& [name, end] : ends) {
        testsupport::DesktopRecorder recorder;
        CAboutDialog dialog;
        const AboutTexts texts = OpenAbout(dialog, end);
        EXPECT_EQ(texts.description, "POP3 / SMTP Gateway Applet") << name;
        EXPECT_EQ(texts.version, "4, 0, 2, 0") << name;
        EXPECT_EQ(texts.copyright, dialog.m_strCopyright) << name;
        // The comparison above would also hold if both sides were empty.
        EXPECT_FALSE(texts.copyright.empty()) << name;
        EXPECT_FALSE(texts.comments.empty()) << name;
        EXPECT_EQ(texts.label, "Version:") << name;
        EXPECT_TRUE(recorder.messageBoxes.empty()) << name;
    }
}

TEST(AboutDialog, WithoutTheRecordSaysSoAndShowsEmptyFields)
{
    testsupport::TempDir dir;
    const std::string stripped = (dir.Path() / "stripped").string();
    const std::string command = "objcopy --remove-section .mailnook_version /proc/self/exe " + stripped;
    // Stops the test when the file could not be made, since the checks below would then not be
    // about a missing record.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    // Has to exist before the dialog: the message is expected straight after construction, before
    // DoModal runs.
    testsupport::DesktopRecorder recorder;
    CAboutDialog dialog(stripped);
    EXPECT_EQ(recorder.messageBoxes, std::vector<std::string>{"No version information"});
    const AboutTexts texts = OpenAbout(dialog, [](QWidget& widget) { PressKey(widget, Qt::Key_Escape); });
    EXPECT_EQ(texts.description, "");
    EXPECT_EQ(texts.version, "");
    EXPECT_EQ(texts.copyright, "");
    EXPECT_EQ(texts.comments, "");
    // The label is still there with all four fields empty, so it does not depend on the record.
    EXPECT_EQ(texts.label, "Version:");
}

}  // namespace
