// The icon and bitmap resources: the window icon and the logo as XPM pictures (an array of text
// lines that Qt's QPixmap and QImage take as they are), the tray icons as vector pictures drawn at
// each size a panel asks for, which the build renders (res/icons/<name>-<size>.svg).
#pragma once

namespace res {

// The picture of icon `id`, or nullptr when there is no such icon.
const char* const* FindIconXpm(int id);
// The sizes every tray icon is drawn at.
inline constexpr int kTrayIconSizes[] = {16, 22, 24, 32};
// The name of tray icon `id`'s pictures, or nullptr when there is no such tray icon.
const char* FindTrayIconName(int id);
// The picture of bitmap `id`, or nullptr when there is no such bitmap.
const char* const* FindBitmapXpm(int id);

}  // namespace res
