/*
 * Posts a notice as a window message, port in WPARAM and text pointer in LPARAM.
 */
#include "net/ConvEvents.h"

#include "platform/Window.h"

void ReportConvEvent(UINT message, int port, const char* text)
{
    platform::Window* window = platform::MainWindow();
    if (window == nullptr)
        return;
    window->SendMessage(message, static_cast<WPARAM>(port), reinterpret_cast<LPARAM>(text != nullptr ? text : ""));
}
