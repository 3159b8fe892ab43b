// A dialog of our message layer on a Qt widget, built from a dialog template. Enter, Escape and
// the close box arrive as commands (Enter as the default button's id, IDOK when there is none;
// Escape and the close box as IDCANCEL), which reach OnOK and OnCancel; a click on a button
// arrives as WM_COMMAND with the button's id.
#pragma once

#include <vector>

#include <QDialog>
#include <QPointer>

#include "platform/Window.h"
#include "shell/DialogBuilder.h"

namespace shell {

class DialogWindow;
struct DataExchange;

// Asks a dialog for its default button: the answer holds kHasDefaultId in its high word and
// the id in its low word, or is 0 when there is none.
constexpr UINT DM_GETDEFID = WM_USER;
constexpr LRESULT kHasDefaultId = 0x534B;

// The Qt widget of a DialogWindow; it hands the dialog keys and the close box to its owner.
class DialogWidget final : public QDialog {
public:
    explicit DialogWidget(DialogWindow& owner);

    void accept() override;
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    DialogWindow& m_owner;
};

class DialogWindow : public platform::Window {
public:
    explicit DialogWindow(int templateId);
    ~DialogWindow() override;

    // Creates the widget without showing it and runs OnInitDialog. True when the window exists.
    bool Create();
    // Runs the dialog modally, centred over the main window when that is shown and not
    // minimised, otherwise on the screen. The result given to EndDialog (IDOK, IDCANCEL), or -1
    // when the dialog could not be made.
    int DoModal();
    void EndDialog(int result);
    // Destroys the widget, then calls PostNcDestroy.
    void DestroyWindow();

    QDialog* Widget() const { return m_widget; }
    // The control with this id, or nullptr.
    QWidget* GetDlgItem(int id) const;
    const std::vector<int>* RadioGroupStartingAt(int firstId) const;

    // Runs DoDataExchange in the given direction. A value that cannot be saved is said in a
    // message box, and its field then has the focus with its text selected; false then.
    bool UpdateData(bool bSaveAndValidate);

    // Over the main window when that is shown and not minimised, else in the screen's work area.
    void CenterWindow();
    // In the work area of the screen.
    void CenterOnScreen();

protected:
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

    virtual void DoDataExchange(DataExchange&) {}
    // Loads the members into the controls; the focus then goes to the first tab stop.
    virtual bool OnInitDialog();
    // Saves the controls into the members and ends the dialog with IDOK; a value that cannot be
    // saved keeps it open.
    virtual void OnOK();
    virtual void OnCancel() { EndDialog(IDCANCEL); }
    virtual void PostNcDestroy() {}

private:
    bool Build();
    void Initialise();

    int m_nTemplateId;
    QPointer<DialogWidget> m_widget;
    BuiltControls m_controls;
    bool m_bModal = false;
};

}  // namespace shell
