// Moves values between a dialog's members and its controls, in the direction the exchange was
// made for: loading puts the members into the controls, saving reads the controls back.
#pragma once

#include <cassert>
#include <string>

#include "shell/DialogWindow.h"

namespace shell {

struct DataExchange {
    DialogWindow& dialog;
    bool bSaveAndValidate;
};

// A static text's text.
void DDX_Text(DataExchange& dx, int id, std::string& value);
// A check box: loading checks it for any value but 0 (the store may hold any integer), saving
// writes 1 for a checked box and 0 for a cleared one.
void DDX_Check(DataExchange& dx, int id, int& value);
// The radio group that starts at `firstId`: the position of the checked button in the group,
// -1 when none is checked.
void DDX_Radio(DataExchange& dx, int firstId, int& value);

// Attaches a member pointer to the control with that id.
template <class Control>
void DDX_Control(DataExchange& dx, int id, Control*& control)
{
    control = dynamic_cast<Control*>(dx.dialog.GetDlgItem(id));
    assert(control != nullptr && "the template has a control of this kind with this id");
}

}  // namespace shell
