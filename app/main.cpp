// The program: the application object and the listeners are static objects, constructed in
// this order before start-up and destroyed in the reverse order after the event loop.

#include <QApplication>

#include <csignal>

#include "app/GatewayApp.h"
#include "app/OrderlyShutdown.h"
#include "net/ListenSocket.h"
#include "platform/qt/QtEventDispatcher.h"
#include "platform/qt/QtMessageBox.h"
#include "res/ResourceIds.h"
#include "shell/Resources.h"

namespace {

CGatewayApp theApp;
CListenSocket theSmtpListener;
CListenSocket thePop3Listener;
// After the plain listeners, so destroyed before them: they use their conversations.
CListenSocket theSmtpTlsListener;
CListenSocket thePop3TlsListener;

}  // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Mailnook"));
    QApplication::setOrganizationName(QStringLiteral("Quillmoor"));
    QApplication::setQuitOnLastWindowClosed(false);
    // Every window (dialogs and message boxes too) carries the program's icon, so that title
    // bars and task bars do not show a generic one.
    if (const shell::HICON icon = shell::LoadIconResource(IDI_APP))
        QApplication::setWindowIcon(*icon);

    // Under a file size limit a write past it fails (the sender gets "451") instead of ending
    // the program.
    std::signal(SIGXFSZ, SIG_IGN);

    platform::QtEventDispatcher dispatcher;
    platform::InstallQtMessageBoxes();
    const auto quit = [] { QCoreApplication::quit(); };
    theApp.SetQuitRequest(quit);
    COrderlyShutdown shutdown(quit);
    theApp.SetOrderlyEnd(&shutdown.End());

    int result = 0;
    if (theApp.InitInstance({theSmtpListener, thePop3Listener, theSmtpTlsListener, thePop3TlsListener}))
        result = application.exec();
    const int exitResult = theApp.ExitInstance();
    return result != 0 ? result : exitResult;
}
