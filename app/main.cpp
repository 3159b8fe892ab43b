// The program: the application object and the listeners are static objects, constructed in
// this order before start-up and destroyed in the reverse order after the event loop.

#include <QApplication>

#include "app/GatewayApp.h"
#include "net/ListenSocket.h"
#include "platform/SignalPipe.h"
#include "platform/qt/QtEventDispatcher.h"
#include "platform/qt/QtMessageBox.h"
#include "res/ResourceIds.h"

namespace {

CGatewayApp theApp;
CListenSocket theSmtpListener;
CListenSocket thePop3Listener;
// After the plain listeners, so destroyed before them: they use their conversations.
CListenSocket theSmtpTlsListener;
CListenSocket thePop3TlsListener;

// SIGTERM, SIGINT and SIGHUP (a desktop logout) end the program like the Shutdown command. A
// send waiting for a slow peer fails at once rather than hold up the end.
void ShutdownOnSignal(platform::SignalPipe& signalPipe, platform::EventDispatcher& dispatcher)
{
    signalPipe.Drain();
    dispatcher.CancelWaits();
    if (platform::Window* window = platform::MainWindow())
        window->SendMessage(WM_COMMAND, ID_SHUTDOWN, 0);
    else
        QCoreApplication::quit();
}

}  // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Mailnook"));
    QApplication::setOrganizationName(QStringLiteral("Quillmoor"));
    QApplication::setQuitOnLastWindowClosed(false);

    platform::QtEventDispatcher dispatcher;
    platform::InstallQtMessageBoxes();
    theApp.SetQuitRequest([] { QCoreApplication::quit(); });

    platform::SignalPipe signalPipe;
    platform::ReadWatch signalWatch;
    if (signalPipe.Install())
        signalWatch.Watch(signalPipe.ReadFd(), [&] { ShutdownOnSignal(signalPipe, dispatcher); });

    int result = 0;
    if (theApp.InitInstance({theSmtpListener, thePop3Listener, theSmtpTlsListener, thePop3TlsListener}))
        result = application.exec();
    const int exitResult = theApp.ExitInstance();
    return result != 0 ? result : exitResult;
}
