#include "app/OrderlyShutdown.h"

#include <cstdio>

#include "platform/Window.h"
#include "res/ResourceIds.h"

COrderlyShutdown::COrderlyShutdown(void (*quit)())
    : m_quit(quit), m_end([this] {
          if (platform::Window* window = platform::MainWindow())
              window->SendMessage(WM_COMMAND, ID_SHUTDOWN, 0);
          else
              m_quit();
      })
{
    if (const platform::Result<void> installed = m_signals.Install(); !installed) {
        // The signals keep their default action: they still end the program, but not in order.
        std::fprintf(stderr, "Mailnook: can't make the signal pipe: %s\n", installed.Error().reason.c_str());
        return;
    }
    m_signalWatch.Watch(m_signals.ReadFd(), [this] {
        m_signals.Drain();
        m_end.Request();
    });
}
