#include "mail/StoredNotice.h"

#include "platform/Window.h"

namespace mail {

void ReportStored(const StoredMessage& message)
{
    if (platform::Window* window = platform::MainWindow())
        window->SendMessage(WM_MAIL_STORED, 0, reinterpret_cast<LPARAM>(&message));
}

}  // namespace mail
