// The three templates as built at the dialog font: every text fits its control, so that each
// window stays readable with the desktop's sans-serif in place of the templates' font.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QStyle>

#include "res/DialogTemplates.h"
#include "res/ResourceIds.h"
#include "shell/DialogWindow.h"
#include "shell/StaticText.h"

namespace {

class TemplateDialog : public shell::DialogWindow {
public:
    using DialogWindow::DialogWindow;
};

// The width a control needs to show its text on one line.
int NeededWidth(const QWidget& control, const QString& text)
{
    const QFontMetrics metrics(control.font());
    const int textWidth = metrics.horizontalAdvance(text);
    if (dynamic_cast<const QCheckBox*>(&control) != nullptr) {
        const QStyle* style = control.style();
        return textWidth + style->pixelMetric(QStyle::PM_IndicatorWidth) + style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing);
    }
    if (dynamic_cast<const QAbstractButton*>(&control) != nullptr)
        return textWidth + 2 * metrics.averageCharWidth();
    return textWidth;
}

TEST(DialogLayout, EveryTextFitsItsControlAtTheDialogFont)
{
    for (const int id : {IDD_ABOUT, IDD_LOG_WINDOW, IDD_SETTINGS}) {
        TemplateDialog dialog(id);
        ASSERT_TRUE(dialog.Create()) << "template " << id;
        const shell::DialogTemplate& dialogTemplate = *res::FindDialogTemplate(id);
        EXPECT_EQ(dialog.Widget()->font().pointSize(), 8) << "template " << id;
        EXPECT_EQ(dialog.Widget()->windowTitle().toStdString(), dialogTemplate.caption) << "template " << id;

        // The builder makes one child widget per control, in template order.
        std::vector<QWidget*> widgets;
        for (QObject* child : dialog.Widget()->children()) {
            if (auto* widget = qobject_cast<QWidget*>(child))
                widgets.push_back(widget);
        }
        ASSERT_EQ(widgets.size(), dialogTemplate.controls.size()) << "template " << id;
        for (std::size_t i = 0; i < widgets.size(); ++i) {
            const shell::ControlTemplate& control = dialogTemplate.controls[i];
            QWidget* widget = widgets[i];
            const std::string where = "template " + std::to_string(id) + ", control " + std::to_string(i);
            if (*control.text == '\0' || control.kind == shell::ControlKind::Edit)
                continue;
            const QString text = QString::fromUtf8(control.text);
            EXPECT_LE(NeededWidth(*widget, text), widget->width()) << where << " \"" << control.text << "\"";
            EXPECT_LE(QFontMetrics(widget->font()).height(), widget->height()) << where << " \"" << control.text << "\"";
        }
    }
}

}  // namespace
