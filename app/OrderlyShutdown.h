// The program's one way to end in order: the Shutdown command, and SIGTERM, SIGINT and SIGHUP (a
// desktop logout) alike, whatever is open at the time: the first-start box, a dialog, the tray
// menu, a send (platform::OrderlyEnd puts the end off until those have returned).
#pragma once

#include "platform/EventDispatcher.h"
#include "platform/OrderlyEnd.h"
#include "platform/SignalPipe.h"

class COrderlyShutdown {
public:
    // Installs the signal handlers. `quit` ends the event loop where there is no main window to
    // destroy.
    explicit COrderlyShutdown(void (*quit)());
    COrderlyShutdown(const COrderlyShutdown&) = delete;
    COrderlyShutdown& operator=(const COrderlyShutdown&) = delete;

    // What the main window's Shutdown command consults.
    platform::OrderlyEnd& End() { return m_end; }

private:
    void (*const m_quit)();
    platform::OrderlyEnd m_end;
    platform::SignalPipe m_signals;
    platform::ReadWatch m_signalWatch;
};
