// The simple beep of the desktop, replaceable so that a test can hear it.
#pragma once

#include <functional>

namespace platform {

void MessageBeep();

// An empty function restores the desktop's beep.
void SetBeepFunction(std::function<void()> beep);

}  // namespace platform
