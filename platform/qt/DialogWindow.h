// A dialog of our message layer on a Qt widget: Enter, Escape and the close box arrive as the
// commands IDOK and IDCANCEL, which reach OnOK and OnCancel.
#pragma once

#include <QDialog>
#include <QPointer>

#include "platform/Window.h"

namespace platform {

class DialogWindow;

// The Qt widget of a DialogWindow; it hands the dialog keys and the close box to its owner.
class DialogWidget final : public QDialog {
public:
    explicit DialogWidget(DialogWindow& owner);

    void accept() override;
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    DialogWindow& m_owner;
};

class DialogWindow : public Window {
public:
    DialogWindow();
    ~DialogWindow() override;

    // Creates the widget without showing it and runs OnInitDialog. True when the window exists.
    bool Create();
    // Runs the dialog modally; the result given to EndDialog (IDOK, IDCANCEL).
    int DoModal();
    void EndDialog(int result);
    // Destroys the widget, then calls PostNcDestroy.
    void DestroyWindow();

    QDialog* Widget() const { return m_widget; }

protected:
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

    // Builds the controls of the widget; called by Create and DoModal before OnInitDialog.
    virtual void CreateControls(QDialog& widget) = 0;
    virtual bool OnInitDialog() { return true; }
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }
    virtual void PostNcDestroy() {}

private:
    bool Build();

    QPointer<DialogWidget> m_widget;
    bool m_bModal = false;
};

}  // namespace platform
