/*
 * Swaps the platform's tray, beep and message-box calls for recorders and moves the process into a
 * scratch directory, each for the lifetime of one object. The constructors install lambdas that
 * capture `this`, and the destructors replace them with empty functions. The two public functions
 * queue an action and return at once, so a test calls them before the blocking call whose nested
 * loop will run it.
 */
#include "ui/DesktopHarness.h"

#include <filesystem>

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include "mail/MailStore.h"
#include "platform/MessageBox.h"
#include "platform/qt/Beep.h"

namespace testsupport {

RecordingShell::RecordingShell()
{
    // The call is stored before it is answered, so `answer` already finds it at the back of
    // `calls`.
    shell::SetShellNotifyIconFunction([this](UINT operation, const shell::NotifyIconData& data) {
        calls.push_back({operation, data});
        return answer(operation);
    });
}

RecordingShell::~RecordingShell()
{
    shell::SetShellNotifyIconFunction({});
}

DesktopRecorder::DesktopRecorder()
{
    platform::SetBeepFunction([this] {
        // An empty std::function throws when called. `beeps` still excludes the current beep while
        // the hook runs.
        if (onBeep)
            onBeep();
        ++beeps;
    });
    platform::SetMessageBoxPresenter([this](const std::string& text) { messageBoxes.push_back(text); });
}

DesktopRecorder::~DesktopRecorder()
{
    platform::SetBeepFunction({});
    platform::SetMessageBoxPresenter({});
}

SpoolDirectory::SpoolDirectory(bool bCreate) : m_previous(std::filesystem::current_path().string())
{
    std::filesystem::current_path(m_dir.Path());
    if (bCreate) {
        std::filesystem::create_directory(m_dir.Path() / mail::kMailDir);
        std::filesystem::create_directory(m_dir.Path() / mail::kHistoryDir);
    }
}

SpoolDirectory::~SpoolDirectory()
{
    // Leaves the directory before `m_dir` is destroyed.
    std::filesystem::current_path(m_previous);
}

void SpoolDirectory::AddMessage(const std::string& name) const
{
    m_dir.WriteFile(std::string(mail::kMailDir) + "/" + name, "Subject: test\r\n\r\nbody\r\n");
}

namespace {

void WhenOpens(std::function<QWidget*()> find, std::function<void(QWidget&)> action, const char* what)
{
    QTimer::singleShot(0, qApp, [find = std::move(find), action = std::move(action), what] {
        QWidget* widget = find();
        if (widget == nullptr) {
            ADD_FAILURE() << "no " << what << " is open";
            return;
        }
        action(*widget);
    });
}

}  // namespace

void WhenModalOpens(std::function<void(QWidget&)> action)
{
    WhenOpens([] { return QApplication::activeModalWidget(); }, std::move(action), "modal dialog");
}

void WhenPopupOpens(std::function<void(QWidget&)> action)
{
    WhenOpens([] { return QApplication::activePopupWidget(); }, std::move(action), "pop-up menu");
}

}  // namespace testsupport
