/*
 * Turns accept, reject and the close event of the Qt dialog into WM_COMMAND messages, which
 * OnMessage hands to the virtual OnOK and OnCancel. Nothing closes by itself: the window goes only
 * when such a handler calls EndDialog or DestroyWindow. DoModal builds, runs and deletes a widget
 * per call, while one made by Create stays until DestroyWindow or the destructor.
 */
#include "platform/qt/DialogWindow.h"

#include <QCloseEvent>

namespace platform {

DialogWidget::DialogWidget(DialogWindow& owner) : m_owner(owner) {}

void DialogWidget::accept()
{
    m_owner.SendMessage(WM_COMMAND, IDOK, 0);
}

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

DialogWindow::DialogWindow() = default;

DialogWindow::~DialogWindow()
{
    delete m_widget.data();
}

bool DialogWindow::Build()
{
    if (m_widget != nullptr)
        return false;
    m_widget = new DialogWidget(*this);
    CreateControls(*m_widget);
    return true;
}

bool DialogWindow::Create()
{
    if (!Build())
        return false;
    OnInitDialog();
    return m_widget != nullptr;
}

int DialogWindow::DoModal()
{
    if (!Build())
        return -1;
    m_bModal = true;
    OnInitDialog();
    const int result = m_widget->exec();
    m_bModal = false;
    // Deleting the widget also nulls the QPointer, so a later Build can succeed.
    delete m_widget.data();
    return result;
}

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
    // The call may come from inside one of the widget's own events, so Qt deletes it later.
    // PostNcDestroy runs last and no member is touched after it.
    m_widget->deleteLater();
    m_widget = nullptr;
    PostNcDestroy();
}

bool DialogWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    if (message == WM_COMMAND && CommandIdOf(wParam) == IDOK) {
        OnOK();
        result = 0;
        return true;
    }
    if (message == WM_COMMAND && CommandIdOf(wParam) == IDCANCEL) {
        OnCancel();
        result = 0;
        return true;
    }
    return Window::OnMessage(message, wParam, lParam, result);
}

}  // namespace platform
