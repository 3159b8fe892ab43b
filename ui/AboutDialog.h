// The About box: description, version, copyright and comments, read from the executable's
// version record each time the box is made.
#pragma once

#include <string>

#include "shell/DialogWindow.h"

class CAboutDialog : public shell::DialogWindow {
public:
    // Reads the record of the executable file at `modulePath` (the running program by default);
    // without one, the user is told so and the four texts stay empty.
    explicit CAboutDialog(const std::string& modulePath = "/proc/self/exe");

    std::string m_strDescription;
    std::string m_strVersion;
    std::string m_strCopyright;
    std::string m_strComments;

protected:
    void DoDataExchange(shell::DataExchange& dx) override;
};
