// Moves values between a dialog's members and its controls, in the direction the exchange was
// made for: loading puts the members into the controls, saving reads the controls back and
// checks them. A value that cannot be taken fails the saving: the reason and the field are kept
// for the dialog to show.
#pragma once

#include <cassert>
#include <string>

#include "shell/DialogWindow.h"

namespace shell {

struct DataExchange {
    DataExchange(DialogWindow& dialogWindow, bool bSave) : dialog(dialogWindow), bSaveAndValidate(bSave) {}

    DialogWindow& dialog;
    bool bSaveAndValidate;
    // The integer field exchanged last: the range check that follows it is about that field.
    int nLastField = 0;
    // Saving: why the values cannot be taken, in words for the user, and the field to put
    // right; empty while every value is good.
    std::string strFailure;
    int nFailedField = 0;

    bool Failed() const { return !strFailure.empty(); }
};

// A static text's text.
void DDX_Text(DataExchange& dx, int id, std::string& value);
// An edit field holding a whole decimal number, blanks around it allowed. Saving text that is
// none fails with "Please enter an integer." and leaves `value` as it was.
void DDX_Text(DataExchange& dx, int id, int& value);
// The check after an integer field: saving a value outside `minimum`..`maximum`, or text that
// was no integer at all, fails with "Please enter an integer between <minimum> and <maximum>."
void DDV_MinMaxInt(DataExchange& dx, int value, int minimum, int maximum);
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
