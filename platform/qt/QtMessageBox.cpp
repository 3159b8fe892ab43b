/*
 * Hands each message box text either to a modal Qt box or, under the offscreen platform, to
 * standard error; the platform is checked per message, not at installation.
 */
#include "platform/qt/QtMessageBox.h"

#include <cstdio>

#include <QGuiApplication>
#include <QMessageBox>

#include "platform/MessageBox.h"
#include "platform/NestedLoop.h"

namespace platform {

bool IsHeadless()
{
    return QGuiApplication::platformName() == QLatin1String("offscreen");
}

void InstallQtMessageBoxes()
{
    SetMessageBoxPresenter([](const std::string& text) {
        if (IsHeadless()) {
            std::fprintf(stderr, "Mailnook: %s\n", text.c_str());
            return;
        }
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Mailnook"), QString::fromLocal8Bit(text),
                        QMessageBox::Ok);
        // Declared after the box, so it is destroyed first and its callback never refers to a dead
        // box.
        const NestedLoop open([&box] { box.done(QMessageBox::Ok); });
        box.exec();
    });
}

}  // namespace platform
