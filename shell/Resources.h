// The module's pictures as Qt objects: each icon and bitmap is made once from its XPM and then
// lives for the whole run, so handles to them may be kept and are never destroyed by their users.
#pragma once

#include "shell/NotifyIcon.h"

class QPixmap;

namespace shell {

// Icon `id`, or nullptr when there is no such icon.
HICON LoadIconResource(int id);
// Bitmap `id`, or nullptr when there is no such bitmap.
const QPixmap* LoadBitmapResource(int id);

}  // namespace shell
