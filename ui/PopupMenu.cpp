#include "ui/PopupMenu.h"

#include <QAction>
#include <QMenu>

#include "platform/NestedLoop.h"
#include "shell/TemplateMenu.h"

UINT TrackPopupMenu(const shell::MenuTemplate& menu, QPoint position)
{
    QMenu popup;
    shell::FillMenu(popup, menu);
    // A Wayland compositor places a pop-up that has no window of ours to be transient for as a
    // top-level window, which a tiling one (sway) stretches over the output; one whose least and
    // greatest sizes are the same it floats at that size instead.
    popup.setFixedSize(popup.sizeHint());
    const platform::NestedLoop open([&popup] { popup.close(); });
    const QAction* chosen = popup.exec(position);
    return chosen != nullptr ? chosen->data().toUInt() : 0;
}
