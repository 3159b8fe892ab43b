// A Qt menu holding a menu resource's pop-up items, its first item the default (shown in bold
// where the menu is drawn by us). Each action carries its command id as data.
#pragma once

#include <QMenu>

#include "shell/MenuTemplate.h"

namespace shell {

// Makes `menu` hold the template's items: in place when it already has them in that order (a
// menu on show over D-Bus keeps its item ids), rebuilt otherwise.
void FillMenu(QMenu& menu, const shell::MenuTemplate& menuTemplate);

}  // namespace shell
