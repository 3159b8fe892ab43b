#include "ui/PopupMenu.h"

#include <QAction>
#include <QMenu>

#include "platform/NestedLoop.h"
#include "platform/qt/ByteText.h"

UINT TrackPopupMenu(const res::MenuTemplate& menu, QPoint position)
{
    QMenu popup;
    for (const res::MenuItem& item : menu.items) {
        if (item.isSeparator) {
            popup.addSeparator();
            continue;
        }
        QAction* action = popup.addAction(platform::DecodeBytes(item.text));
        action->setData(item.commandId);
        if (&item == &menu.items.front())
            popup.setDefaultAction(action);
    }
    const platform::NestedLoop open([&popup] { popup.close(); });
    const QAction* chosen = popup.exec(position);
    return chosen != nullptr ? chosen->data().toUInt() : 0;
}
