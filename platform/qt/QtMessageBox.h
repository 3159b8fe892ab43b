// Shows our message boxes with Qt: modal, OK only, caption "Mailnook". Without a screen to show
// them on (Qt's offscreen platform) the text goes to standard error and the box counts as closed.
#pragma once

namespace platform {

void InstallQtMessageBoxes();

// True under Qt's offscreen platform, where nothing can be shown to a user.
bool IsHeadless();

}  // namespace platform
