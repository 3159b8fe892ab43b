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
    if (const std::optional<platform::Failure> failure = m_signals.Install()) {
        // The signals keep their default action: they still end the program, but not in order.
        std::fprintf(stderr, "Mailnook: can't make the signal pipe: %s\n", failure->reason.c_str());
        return;
    }
    m_signalWatch.Watch(m_signals.ReadFd(), [this] {
        m_signals.Drain();
        m_end.Request();
    });
}
