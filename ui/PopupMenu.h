// Runs a menu resource's pop-up with its first item as the default (shown in bold).
#pragma once

#include <QPoint>

#include "platform/Types.h"
#include "res/Menus.h"

// Opens the pop-up with its top-left corner at `position` and returns when it closes: the
// chosen item's command id, or 0 when the menu was dismissed.
UINT TrackPopupMenu(const shell::MenuTemplate& menu, QPoint position);
