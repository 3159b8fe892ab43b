// The icon and bitmap resources, as XPM pictures (an array of text lines that Qt's QPixmap and
// QImage take as they are).
#pragma once

namespace res {

// The picture of icon `id`, or nullptr when there is no such icon.
const char* const* FindIconXpm(int id);
// The picture of bitmap `id`, or nullptr when there is no such bitmap.
const char* const* FindBitmapXpm(int id);

}  // namespace res
