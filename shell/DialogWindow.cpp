#include "shell/DialogWindow.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include "platform/MessageBox.h"
#include "platform/NestedLoop.h"
#include "res/DialogTemplates.h"
#include "shell/DataExchange.h"

namespace shell {

DialogWidget::DialogWidget(DialogWindow& owner) : m_owner(owner) {}

// QDialog's own version would close the window at once; as a command, OK goes through OnOK, which
// saves the values first.
void DialogWidget::accept()
{
    m_owner.SendMessage(WM_COMMAND, IDOK, 0);
}

// Escape arrives here through QDialog's key handling.
void DialogWidget::reject()
{
    m_owner.SendMessage(WM_COMMAND, IDCANCEL, 0);
}

void DialogWidget::closeEvent(QCloseEvent* event)
{
    // The close box is Cancel; whether the window goes is the owner's decision.
    event->ignore();
    m_owner.SendMessage(WM_COMMAND, IDCANCEL, 0);
}

void DialogWidget::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The keypad's Enter carries the keypad modifier, so that one is let through; Enter with Shift
    // or Ctrl is left to QDialog.
    if (!enter || event->modifiers() & ~Qt::KeypadModifier) {
        QDialog::keyPressEvent(event);
        return;
    }
    // A focused push button has taken Enter itself; here the focus is elsewhere, so Enter is
    // the default button's command, or OK when the dialog names none.
    const LRESULT defaultId = m_owner.SendMessage(DM_GETDEFID, 0, 0);
    // The high part says whether there is a default button and the low 16 bits hold its id, as
    // OnMessage packs them.
    const UINT id = (defaultId >> 16) == kHasDefaultId ? static_cast<UINT>(defaultId & 0xFFFF) : IDOK;
    // Enter must not get past a disabled button. If no push button has this id, the command is
    // still sent.
    if (auto* button = qobject_cast<QPushButton*>(m_owner.GetDlgItem(static_cast<int>(id))); button && !button->isEnabled())
        return;
    m_owner.SendMessage(WM_COMMAND, id, 0);
}

DialogWindow::DialogWindow(int templateId) : m_nTemplateId(templateId) {}

DialogWindow::~DialogWindow()
{
    delete m_widget.data();
}

bool DialogWindow::Build()
{
    // A second window is refused while one exists, and an unknown template id fails before
    // anything is created.
    if (m_widget != nullptr)
        return false;
    const shell::DialogTemplate* dialogTemplate = res::FindDialogTemplate(m_nTemplateId);
    if (dialogTemplate == nullptr)
        return false;
    m_widget = new DialogWidget(*this);
    const bool appWindow = (dialogTemplate->styles & shell::kAppWindow) != 0;
    // CustomizeWindowHint turns off Qt's default title bar buttons, so the window gets just those
    // its template styles add below.
    Qt::WindowFlags flags = (appWindow ? Qt::Window : Qt::Dialog) | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if ((dialogTemplate->styles & shell::kSystemMenu) != 0)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if ((dialogTemplate->styles & shell::kMinimizeBox) != 0)
        flags |= Qt::WindowMinimizeButtonHint;
    m_widget->setWindowFlags(flags);
    m_controls = BuildDialog(*dialogTemplate, *m_widget, [this](int id) {
        SendMessage(WM_COMMAND, static_cast<WPARAM>(static_cast<UINT>(id) & 0xFFFF), 0);
    });
    return true;
}

void DialogWindow::Initialise()
{
    // If OnInitDialog returns false, the focus stays where it put it. It may also have destroyed
    // the window, hence the second test.
    if (OnInitDialog() && m_widget != nullptr) {
        for (QWidget* control : m_controls.tabStops) {
            // The dialog is not shown yet, so isVisible would be false for every control; isHidden
            // tells only those hidden on purpose, such as a log that is not selected.
            if (control->isEnabled() && !control->isHidden()) {
                control->setFocus(Qt::OtherFocusReason);
                break;
            }
        }
    }
}

bool DialogWindow::Create()
{
    if (!Build())
        return false;
    Initialise();
    return m_widget != nullptr;
}

int DialogWindow::DoModal()
{
    // -1 means that no dialog was run, which keeps it apart from IDOK and IDCANCEL.
    if (!Build())
        return -1;
    // Must be set before the loop starts, or EndDialog would merely hide the window instead of
    // passing on its result.
    m_bModal = true;
    Initialise();
    CenterWindow();
    int result = IDCANCEL;
    {
        // The inner block ends this object before the widget is deleted, so its callback is tied
        // to the time the loop runs.
        const platform::NestedLoop open([this] { EndDialog(IDCANCEL); });
        result = m_widget->exec();
    }
    m_bModal = false;
    delete m_widget.data();
    // The map held pointers to children that were deleted with the widget.
    m_controls = {};
    return result;
}

// A modal dialog leaves its loop with the result. A modeless one is just hidden: the result is
// dropped, and the window keeps its controls and can be shown again.
void DialogWindow::EndDialog(int result)
{
    if (m_bModal && m_widget != nullptr)
        m_widget->done(result);
    else if (m_widget != nullptr)
        m_widget->hide();
}

void DialogWindow::DestroyWindow()
{
    if (m_widget == nullptr)
        return;
    m_widget->hide();
    // The call may come from one of the widget's own handlers, so deletion waits for the event
    // loop. The pointer is cleared at once, so the window already counts as gone.
    m_widget->deleteLater();
    m_widget = nullptr;
    m_controls = {};
    // Comes last, so no member is used after it returns.
    PostNcDestroy();
}

QWidget* DialogWindow::GetDlgItem(int id) const
{
    const auto found = m_controls.byId.find(id);
    return found != m_controls.byId.end() ? found->second : nullptr;
}

// A group is found by its first button alone: in the log window 1043 finds it and 1044 gives
// nullptr. The pointer is good until the controls are cleared.
const std::vector<int>* DialogWindow::RadioGroupStartingAt(int firstId) const
{
    for (const std::vector<int>& group : m_controls.radioGroups) {
        if (!group.empty() && group.front() == firstId)
            return &group;
    }
    return nullptr;
}

bool DialogWindow::UpdateData(bool bSaveAndValidate)
{
    DataExchange dx(*this, bSaveAndValidate);
    DoDataExchange(dx);
    if (!dx.Failed())
        return true;
    platform::MessageBox(dx.strFailure);
    if (QWidget* field = GetDlgItem(dx.nFailedField)) {
        field->setFocus(Qt::OtherFocusReason);
        if (auto* edit = qobject_cast<QLineEdit*>(field))
            edit->selectAll();
    }
    return false;
}

bool DialogWindow::OnInitDialog()
{
    UpdateData(false);
    return true;
}

void DialogWindow::OnOK()
{
    if (UpdateData(true))
        EndDialog(IDOK);
}

void DialogWindow::CenterWindow()
{
    const auto* main = dynamic_cast<const DialogWindow*>(platform::MainWindow());
    const QDialog* over = main != nullptr && main != this ? main->Widget() : nullptr;
    if (m_widget == nullptr)
        return;
    // A main window that is absent, hidden or minimised gives no useful place, and neither does
    // this dialog itself, so the screen is used.
    if (over == nullptr || !over->isVisible() || over->isMinimized()) {
        CenterOnScreen();
        return;
    }
    QRect frame = m_widget->frameGeometry();
    frame.moveCenter(over->frameGeometry().center());
    m_widget->move(frame.topLeft());
}

void DialogWindow::CenterOnScreen()
{
    if (m_widget == nullptr)
        return;
    // Picks the screen under the mouse, then the primary one; with neither, the window stays where
    // it is.
    const QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    QRect frame = m_widget->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    m_widget->move(frame.topLeft());
}

bool DialogWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    if (message == DM_GETDEFID) {
        // Packs a marker above the id, so 0 can mean that the template has no default button.
        result = m_controls.defaultButtonId != 0 ? (kHasDefaultId << 16) | m_controls.defaultButtonId : 0;
        return true;
    }
    if (message == WM_COMMAND && platform::CommandIdOf(wParam) == IDOK) {
        OnOK();
        result = 0;
        return true;
    }
    if (message == WM_COMMAND && platform::CommandIdOf(wParam) == IDCANCEL) {
        OnCancel();
        result = 0;
        return true;
    }
    return platform::Window::OnMessage(message, wParam, lParam, result);
}

}  // namespace shell
