/*
 * Sounds the beep through a replaceable process-wide function, and through QApplication::beep
 * while none is set.
 */
#include "platform/qt/Beep.h"

#include <utility>

#include <QApplication>

namespace platform {
namespace {

std::function<void()> g_beep;

}  // namespace

void MessageBeep()
{
    if (g_beep)
        g_beep();
    else
        QApplication::beep();
}

void SetBeepFunction(std::function<void()> beep)
{
    g_beep = std::move(beep);
}

}  // namespace platform
