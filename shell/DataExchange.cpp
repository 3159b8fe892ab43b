/*
 * Copies one value between a dialog member and its control, the direction coming from
 * bSaveAndValidate. UpdateData builds the exchange and passes it to DoDataExchange, so a single
 * list of these calls serves both loading and saving. The controls must exist by then.
 */
#include "shell/DataExchange.h"

#include <QAbstractButton>

#include "shell/StaticText.h"

namespace shell {

void DDX_Text(DataExchange& dx, int id, std::string& value)
{
    StaticText* text = nullptr;
    DDX_Control(dx, id, text);
    if (dx.bSaveAndValidate)
        value = text->Text();
    else
        text->SetText(value);
}

void DDX_Check(DataExchange& dx, int id, int& value)
{
    QAbstractButton* box = nullptr;
    DDX_Control(dx, id, box);
    if (dx.bSaveAndValidate)
        value = box->isChecked() ? 1 : 0;
    else
        box->setChecked(value != 0);
}

void DDX_Radio(DataExchange& dx, int firstId, int& value)
{
    const std::vector<int>* group = dx.dialog.RadioGroupStartingAt(firstId);
    assert(group != nullptr && "a radio group starts at this id");
    // Saving starts from -1, which remains if no button is checked. Loading must leave the value
    // alone, as the loop compares each position with it: 1 checks the second button.
    if (dx.bSaveAndValidate)
        value = -1;
    for (std::size_t position = 0; position < group->size(); ++position) {
        QAbstractButton* button = nullptr;
        DDX_Control(dx, (*group)[position], button);
        if (dx.bSaveAndValidate && button->isChecked())
            value = static_cast<int>(position);
        else if (!dx.bSaveAndValidate)
            button->setChecked(static_cast<int>(position) == value);
    }
}

}  // namespace shell
