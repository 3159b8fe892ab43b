/*
 * Copies static texts, integers, check boxes and radio groups between variables and controls, with
 * bSaveAndValidate choosing the direction. The DDX functions find their controls by id through
 * DDX_Control. A bad value does not stop the exchange but is recorded in the DataExchange, so the
 * caller has to look at Failed() afterwards.
 */
#include "shell/DataExchange.h"

#include <charconv>
#include <optional>
#include <string_view>

#include <QAbstractButton>
#include <QLineEdit>

#include "platform/TrimBlanks.h"
#include "shell/StaticText.h"

namespace shell {
namespace {

// The whole text as one decimal int (an optional minus sign, digits), blanks at either end
// allowed; nothing for any other text, or one too large for an int.
std::optional<int> ParseInteger(std::string_view text)
{
    const std::string_view digits = platform::TrimBlanks(text);
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars stops at the first character it cannot use, so "12a" leaves end short and is
    // refused; a leading plus sign is refused too.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

// Replaces any failure recorded earlier, which lets the range message take the place of the one
// from DDX_Text.
void Fail(DataExchange& dx, int field, std::string why)
{
    dx.strFailure = std::move(why);
    dx.nFailedField = field;
}

}  // namespace

void DDX_Text(DataExchange& dx, int id, std::string& value)
{
    StaticText* text = nullptr;
    DDX_Control(dx, id, text);
    if (dx.bSaveAndValidate)
        value = text->Text();
    else
        text->SetText(value);
}

void DDX_Text(DataExchange& dx, int id, int& value)
{
    QLineEdit* field = nullptr;
    DDX_Control(dx, id, field);
    // DDV_MinMaxInt reads the field's id from here, so it must run before another integer field is
    // exchanged.
    dx.nLastField = id;
    if (!dx.bSaveAndValidate) {
        field->setText(QString::number(value));
        return;
    }
    const std::optional<int> number = ParseInteger(field->text().toStdString());
    if (!number) {
        Fail(dx, id, "Please enter an integer.");
        return;
    }
    value = *number;
}

void DDV_MinMaxInt(DataExchange& dx, int value, int minimum, int maximum)
{
    if (!dx.bSaveAndValidate)
        return;
    // Text that was no integer at all failed in the exchange just before: the range says better
    // what the field takes.
    const bool notAnInteger = dx.Failed() && dx.nFailedField == dx.nLastField;
    // After "abc" the value is still the old number, say 143, which may well be in range;
    // notAnInteger keeps that from passing.
    if (!notAnInteger && value >= minimum && value <= maximum)
        return;
    Fail(dx, dx.nLastField,
         "Please enter an integer between " + std::to_string(minimum) + " and " + std::to_string(maximum) + ".");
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
    if (dx.bSaveAndValidate)
        value = -1;
    // The value is a position, not a control id: the second button checked saves 1, and loading -1
    // matches no button.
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
