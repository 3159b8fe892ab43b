// Turns a dialog template into Qt widgets, in template order, placed by dialog units.
#pragma once

#include <functional>
#include <map>
#include <vector>

#include <QDialog>

#include "shell/DialogTemplate.h"

namespace shell {

struct BuiltControls {
    std::map<int, QWidget*> byId;           // controls without an id are not listed
    std::vector<std::vector<int>> radioGroups;  // the ids of each group, in template order
    std::vector<QWidget*> tabStops;          // in template order
    int defaultButtonId = 0;                 // 0 when the template has no default push button
};

// Builds the controls and sizes `dialog` to the template. A click on a button, check box or
// radio button is handed to `onClicked` with the control's id.
BuiltControls BuildDialog(const shell::DialogTemplate& dialogTemplate, QDialog& dialog,
                          const std::function<void(int id)>& onClicked);

}  // namespace shell
