/*
 * Brings a menu in line with a template in two passes: the first rebuilds the actions only when
 * their count or separator positions differ, the second writes text and command id into the
 * actions by index.
 */
#include "shell/TemplateMenu.h"

#include <QAction>

#include "shell/ByteText.h"

namespace shell {
namespace {

bool HoldsTheSameKinds(const QList<QAction*>& actions, const shell::MenuTemplate& menuTemplate)
{
    // An equal count is checked first because the loop indexes both lists by it.
    if (actions.size() != static_cast<qsizetype>(menuTemplate.items.size()))
        return false;
    for (qsizetype i = 0; i < actions.size(); ++i) {
        if (actions[i]->isSeparator() != menuTemplate.items[static_cast<std::size_t>(i)].isSeparator)
            return false;
    }
    return true;
}

}  // namespace

void FillMenu(QMenu& menu, const shell::MenuTemplate& menuTemplate)
{
    if (!HoldsTheSameKinds(menu.actions(), menuTemplate)) {
        menu.clear();
        for (const shell::MenuItem& item : menuTemplate.items) {
            if (item.isSeparator)
                menu.addSeparator();
            else
                menu.addAction(QString());
        }
    }
    const QList<QAction*> actions = menu.actions();
    for (qsizetype i = 0; i < actions.size(); ++i) {
        const shell::MenuItem& item = menuTemplate.items[static_cast<std::size_t>(i)];
        if (item.isSeparator)
            continue;
        actions[i]->setText(DecodeBytes(item.text));
        actions[i]->setData(item.commandId);
    }
    // An empty menu, or one that opens with a separator, gets no default.
    menu.setDefaultAction(actions.isEmpty() || actions.front()->isSeparator() ? nullptr : actions.front());
}

}  // namespace shell
