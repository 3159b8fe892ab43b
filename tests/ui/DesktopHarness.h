// What the desktop tests share: a recording stand-in for the shell's notify-icon call, a
// recorder of beeps and message boxes, a working directory with its own spool, and a way to act
// on a modal dialog or pop-up menu from inside its nested loop.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QWidget>

#include "shell/NotifyIcon.h"
#include "support/TempDir.h"

namespace testsupport {

struct ShellCall {
    UINT operation;
    shell::NotifyIconData record;

    std::string Tip() const { return record.szTip; }
};

// Replaces the shell for its lifetime; every call is kept, and answered with `answer`.
class RecordingShell {
public:
    RecordingShell();
    ~RecordingShell();
    RecordingShell(const RecordingShell&) = delete;
    RecordingShell& operator=(const RecordingShell&) = delete;

    std::vector<ShellCall> calls;
    std::function<bool(UINT operation)> answer = [](UINT) { return true; };
};

// Replaces the beep and the message boxes for its lifetime. At each beep `onBeep` runs first.
class DesktopRecorder {
public:
    DesktopRecorder();
    ~DesktopRecorder();
    DesktopRecorder(const DesktopRecorder&) = delete;
    DesktopRecorder& operator=(const DesktopRecorder&) = delete;

    int beeps = 0;
    std::function<void()> onBeep;
    std::vector<std::string> messageBoxes;
};

// Makes a fresh directory the working directory for its lifetime, with `Mail` and `History`
// in it unless told otherwise.
class SpoolDirectory {
public:
    explicit SpoolDirectory(bool bCreate = true);
    ~SpoolDirectory();
    SpoolDirectory(const SpoolDirectory&) = delete;
    SpoolDirectory& operator=(const SpoolDirectory&) = delete;

    void AddMessage(const std::string& name) const;
    const TempDir& Dir() const { return m_dir; }

private:
    TempDir m_dir;
    std::string m_previous;
};

// Runs `action` on the active modal dialog (or pop-up menu) once the caller's nested loop runs.
// It records a failure when there is none at that time.
void WhenModalOpens(std::function<void(QWidget&)> action);
void WhenPopupOpens(std::function<void(QWidget&)> action);

}  // namespace testsupport
