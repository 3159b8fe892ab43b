#include "shell/DialogBuilder.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>

#include "shell/ByteText.h"
#include "shell/DialogUnits.h"
#include "shell/LogView.h"
#include "shell/Resources.h"
#include "shell/StaticText.h"

namespace shell {
namespace {

constexpr int kIconSize = 32;

bool Has(unsigned styles, unsigned style)
{
    return (styles & style) != 0;
}

// Icon and bitmap controls take the size of their picture, whatever the template says.
QLabel* MakePicture(const QPixmap& pixmap, QWidget& parent)
{
    auto* label = new QLabel(&parent);
    label->setPixmap(pixmap);
    return label;
}

class Builder {
public:
    Builder(QDialog& dialog, const std::function<void(int)>& onClicked)
        : m_dialog(dialog), m_units(dialog.font()), m_onClicked(onClicked)
    {
    }

    void Add(const shell::ControlTemplate& control)
    {
        // Another kind of control with the group style closes the open radio group. A radio button
        // with that style is left to MakeRadio, which opens a new one.
        if (control.kind != shell::ControlKind::RadioButton && Has(control.styles, shell::kGroupStart))
            m_radioGroup = nullptr;
        QWidget* widget = Make(control);
        const QRect place = m_units.ToPixels(control.rect);
        // Only moving the label leaves its size unset, so Qt fits it to the picture when it is
        // shown.
        if (control.kind == shell::ControlKind::Icon || control.kind == shell::ControlKind::Bitmap)
            widget->move(place.topLeft());
        else
            widget->setGeometry(place);
        // Controls without an id share -1, so in the map each would replace the one before.
        if (control.id != -1)
            m_built.byId[control.id] = widget;
        if (Has(control.styles, shell::kTabStop)) {
            widget->setFocusPolicy(Qt::StrongFocus);
            m_built.tabStops.push_back(widget);
        }
    }

    BuiltControls Finish()
    {
        // Stops A, B and C are linked as A to B, then B to C. The calls must run front to back,
        // because each one puts its second widget right after its first in the focus chain.
        for (std::size_t i = 1; i < m_built.tabStops.size(); ++i)
            QWidget::setTabOrder(m_built.tabStops[i - 1], m_built.tabStops[i]);
        return std::move(m_built);
    }

private:
    QWidget* Make(const shell::ControlTemplate& control)
    {
        const QString text = DecodeBytes(control.text);
        switch (control.kind) {
        case shell::ControlKind::Icon: {
            const HICON icon = LoadIconResource(control.imageId);
            return MakePicture(icon != nullptr ? icon->pixmap(kIconSize, kIconSize) : QPixmap(), m_dialog);
        }
        case shell::ControlKind::Bitmap: {
            const QPixmap* bitmap = LoadBitmapResource(control.imageId);
            return MakePicture(bitmap != nullptr ? *bitmap : QPixmap(), m_dialog);
        }
        case shell::ControlKind::StaticText: {
            auto* label = new StaticText(Has(control.styles, shell::kNoPrefix), &m_dialog);
            label->SetText(control.text);
            return label;
        }
        case shell::ControlKind::EtchedHorizontalLine: {
            auto* line = new QFrame(&m_dialog);
            line->setFrameShape(QFrame::HLine);
            line->setFrameShadow(QFrame::Sunken);
            return line;
        }
        case shell::ControlKind::GroupBox:
            return new QGroupBox(text, &m_dialog);
        case shell::ControlKind::Edit:
            return MakeEdit(control);
        case shell::ControlKind::PushButton:
        case shell::ControlKind::DefaultPushButton: {
            auto* button = new QPushButton(text, &m_dialog);
            if (control.kind == shell::ControlKind::DefaultPushButton) {
                button->setDefault(true);
                m_built.defaultButtonId = control.id;
            }
            Clicks(button, control.id);
            return button;
        }
        case shell::ControlKind::CheckBox: {
            auto* box = new QCheckBox(text, &m_dialog);
            Clicks(box, control.id);
            return box;
        }
        case shell::ControlKind::RadioButton:
            return MakeRadio(control, text);
        }
        return new QWidget(&m_dialog);
    }

    // A multi-line edit control is a log, read-only and scrolling; a single-line one is a field
    // the user types into.
    QWidget* MakeEdit(const shell::ControlTemplate& control)
    {
        if (Has(control.styles, shell::kMultiLine))
            return new LogView(&m_dialog);
        auto* field = new QLineEdit(&m_dialog);
        field->setFrame(Has(control.styles, shell::kBorder));
        return field;
    }

    QAbstractButton* MakeRadio(const shell::ControlTemplate& control, const QString& text)
    {
        QAbstractButton* button = nullptr;
        if (Has(control.styles, shell::kPushLike)) {
            auto* push = new QPushButton(text, &m_dialog);
            push->setCheckable(true);
            // Push buttons in a QDialog are auto-default and take Enter when focused; with this
            // off, Enter goes on to the dialog's own key handling.
            push->setAutoDefault(false);
            button = push;
        } else {
            button = new QRadioButton(text, &m_dialog);
        }
        // A group runs from a control with the group style to the next one; the radio buttons
        // of one group exclude each other.
        if (Has(control.styles, shell::kGroupStart) || m_radioGroup == nullptr) {
            m_radioGroup = new QButtonGroup(&m_dialog);
            m_built.radioGroups.emplace_back();
        }
        m_radioGroup->addButton(button);
        m_built.radioGroups.back().push_back(control.id);
        Clicks(button, control.id);
        return button;
    }

    void Clicks(QAbstractButton* button, int id)
    {
        // The callback is copied, because the member is a reference to an argument that may be
        // gone when the click comes. The signal is clicked, not toggled, so loading values with
        // setChecked sends no command.
        QObject::connect(button, &QAbstractButton::clicked, &m_dialog, [onClicked = m_onClicked, id] { onClicked(id); });
    }

    QDialog& m_dialog;
    DialogUnits m_units;
    const std::function<void(int)>& m_onClicked;
    BuiltControls m_built;
    // Null while no group is open; the dialog owns the group objects.
    QButtonGroup* m_radioGroup = nullptr;
};

}  // namespace

BuiltControls BuildDialog(const shell::DialogTemplate& dialogTemplate, QDialog& dialog,
                          const std::function<void(int id)>& onClicked)
{
    dialog.setFont(DialogFont());
    dialog.setWindowTitle(DecodeBytes(dialogTemplate.caption));
    Builder builder(dialog, onClicked);
    for (const shell::ControlTemplate& control : dialogTemplate.controls) {
        builder.Add(control);
    }
    const DialogUnits units(dialog.font());
    // Positions are computed once, so the window must not be resized. With a base of 6 by 13
    // pixels, 227 by 114 units become 341 by 185.
    dialog.setFixedSize(units.ToPixelsX(dialogTemplate.width), units.ToPixelsY(dialogTemplate.height));
    return builder.Finish();
}

}  // namespace shell
