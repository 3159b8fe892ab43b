#include "ui/LogWindow.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/GatewayApp.h"
#include "net/ConvEvents.h"
#include "res/ResourceIds.h"
#include "ui/FormatNow.h"

namespace {

const char* TextOf(LPARAM lParam)
{
    return reinterpret_cast<const char*>(lParam);
}

int PortOf(WPARAM wParam)
{
    return static_cast<int>(wParam);
}

}  // namespace

const platform::MessageMapEntry<CLogWindow> CLogWindow::kMessageMap[] = {
    {WM_COMMAND, ID_OPEN_LOG, &CLogWindow::OnOpenLog},
    {WM_COMMAND, ID_SHUTDOWN, &CLogWindow::OnShutdown},
    {WM_CONV_CONNECTED, 0, &CLogWindow::OnConvConnected},
    {WM_CONV_DISCONNECTED, 0, &CLogWindow::OnConvDisconnected},
    {WM_CONV_SENT, 0, &CLogWindow::OnConvSent},
    {WM_CONV_RECEIVED, 0, &CLogWindow::OnConvReceived},
    {WM_CONV_TRACE, 0, &CLogWindow::OnConvTrace},
    {WM_CONV_ERROR, 0, &CLogWindow::OnConvError},
};

CLogWindow::CLogWindow() = default;
CLogWindow::~CLogWindow() = default;

bool CLogWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    if (platform::DispatchThroughMap<CLogWindow>(this, kMessageMap, message, wParam, lParam, result))
        return true;
    return DialogWindow::OnMessage(message, wParam, lParam, result);
}

void CLogWindow::CreateControls(QDialog& widget)
{
    widget.setWindowTitle(QStringLiteral("Mailnook - Log Window"));
    auto* layout = new QVBoxLayout(&widget);
    for (QPlainTextEdit** edit : {&m_editSmtpLog, &m_editPop3Log}) {
        *edit = new QPlainTextEdit(&widget);
        (*edit)->setReadOnly(true);
        (*edit)->setLineWrapMode(QPlainTextEdit::NoWrap);
        layout->addWidget(*edit);
    }
}

bool CLogWindow::OnInitDialog()
{
    UpdateMailState();
    ShowSmtpLog();
    return true;
}

void CLogWindow::AppendLog(int nPort, const char* text)
{
    QPlainTextEdit* target = nPort == kSmtpPort ? m_editSmtpLog : m_editPop3Log;
    if (target == nullptr)
        return;
    QTextCursor cursor(target->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QString::fromUtf8(text));
    target->verticalScrollBar()->setValue(target->verticalScrollBar()->maximum());
}

std::string CLogWindow::LogText(int nView) const
{
    const QPlainTextEdit* edit = nView == 0 ? m_editSmtpLog : m_editPop3Log;
    return edit != nullptr ? edit->toPlainText().toStdString() : std::string();
}

void CLogWindow::ShowSmtpLog()
{
    m_nView = 0;
    m_editSmtpLog->show();
    m_editPop3Log->hide();
}

void CLogWindow::ShowPop3Log()
{
    m_nView = 1;
    m_editPop3Log->show();
    m_editSmtpLog->hide();
}

int CLogWindow::UpdateMailState()
{
    return 0;
}

LRESULT CLogWindow::OnOpenLog(WPARAM, LPARAM)
{
    Widget()->showNormal();
    Widget()->raise();
    Widget()->activateWindow();
    m_bShownOnce = true;
    return 0;
}

LRESULT CLogWindow::OnShutdown(WPARAM, LPARAM)
{
    DestroyWindow();
    return 0;
}

void CLogWindow::OnOK()
{
    Widget()->hide();
}

void CLogWindow::OnCancel()
{
    Widget()->hide();
}

void CLogWindow::PostNcDestroy()
{
    if (platform::Application* app = platform::Application::Instance())
        app->MainWindowDestroyed(this);
    delete this;
}

LRESULT CLogWindow::OnConvConnected(WPARAM wParam, LPARAM lParam)
{
    if (GatewayApp().m_bAlarm)
        QApplication::beep();
    AppendLog(PortOf(wParam), ("[Connected] " + std::string(TextOf(lParam)) + " " + FormatNow() + "\r\n").c_str());
    return 0;
}

LRESULT CLogWindow::OnConvDisconnected(WPARAM wParam, LPARAM)
{
    AppendLog(PortOf(wParam), ("[Disconnected] " + FormatNow() + "\r\n").c_str());
    UpdateMailState();
    return 0;
}

LRESULT CLogWindow::OnConvSent(WPARAM wParam, LPARAM lParam)
{
    if (GatewayApp().m_bLogSends)
        AppendLog(PortOf(wParam), ("> " + std::string(TextOf(lParam))).c_str());
    return 0;
}

LRESULT CLogWindow::OnConvReceived(WPARAM wParam, LPARAM lParam)
{
    if (GatewayApp().m_bLogRecvs)
        AppendLog(PortOf(wParam), ("< " + std::string(TextOf(lParam)) + "\r\n").c_str());
    return 0;
}

LRESULT CLogWindow::OnConvTrace(WPARAM wParam, LPARAM lParam)
{
    if (GatewayApp().m_bLogMsgs)
        AppendLog(PortOf(wParam), ("- " + std::string(TextOf(lParam)) + "\r\n").c_str());
    return 0;
}

LRESULT CLogWindow::OnConvError(WPARAM wParam, LPARAM lParam)
{
    AppendLog(PortOf(wParam), ("! " + std::string(TextOf(lParam)) + "\r\n").c_str());
    return 0;
}
