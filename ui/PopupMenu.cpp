/*
 * Fills a temporary Qt menu from the template, runs it in a closable nested loop and returns the
 * chosen action's data.
 */
#include "ui/PopupMenu.h"

#include <QAction>
#include <QMenu>

#include "platform/NestedLoop.h"
#include "shell/TemplateMenu.h"

UINT TrackPopupMenu(const shell::MenuTemplate& menu, QPoint position)
{
    QMenu popup;
    shell::FillMenu(popup, menu);
    const platform::NestedLoop open([&popup] { popup.close(); });
    const QAction* chosen = popup.exec(position);
    return chosen != nullptr ? chosen->data().toUInt() : 0;
}
