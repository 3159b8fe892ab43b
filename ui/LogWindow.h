// The main window: a hidden dialog that turns every conversation event notice into a line of the
// SMTP or the POP3 log, after the four switches, and ends the program when it is destroyed.
#pragma once

#include <string>

#include "platform/qt/DialogWindow.h"

class QPlainTextEdit;

class CLogWindow : public platform::DialogWindow {
public:
    CLogWindow();
    ~CLogWindow() override;

    void AppendLog(int nPort, const char* text);
    void ShowSmtpLog();
    void ShowPop3Log();
    int UpdateMailState();

    // The text of a log as the user sees it (for tests and the view switch).
    std::string LogText(int nView) const;

protected:
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    void CreateControls(QDialog& widget) override;
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void PostNcDestroy() override;

private:
    static const platform::MessageMapEntry<CLogWindow> kMessageMap[];

    LRESULT OnOpenLog(WPARAM, LPARAM);
    LRESULT OnShutdown(WPARAM, LPARAM);
    LRESULT OnConvConnected(WPARAM wParam, LPARAM lParam);
    LRESULT OnConvDisconnected(WPARAM wParam, LPARAM lParam);
    LRESULT OnConvSent(WPARAM wParam, LPARAM lParam);
    LRESULT OnConvReceived(WPARAM wParam, LPARAM lParam);
    LRESULT OnConvTrace(WPARAM wParam, LPARAM lParam);
    LRESULT OnConvError(WPARAM wParam, LPARAM lParam);

    QPlainTextEdit* m_editSmtpLog = nullptr;
    QPlainTextEdit* m_editPop3Log = nullptr;
    int m_nView = 0;
    bool m_bShownOnce = false;
};
