#include "res/Menus.h"

#include "res/ResourceIds.h"

namespace res {
namespace {

constexpr shell::MenuItem kSeparator = {true, 0, ""};

// The first item is the default one: a double-click on the tray icon runs it.
constexpr shell::MenuItem kTrayItems[] = {
    {false, ID_OPEN_LOG, "Open Log..."},
    {false, ID_SETTINGS, "Settings..."},
    kSeparator,
    {false, ID_SHUTDOWN, "Shutdown"},
    kSeparator,
    {false, ID_ABOUT, "About Mailnook..."},
};

constexpr shell::MenuTemplate kMenus[] = {
    {IDR_TRAY, "Tray", kTrayItems},
};

}  // namespace

const shell::MenuTemplate* FindMenu(int id)
{
    for (const shell::MenuTemplate& menu : kMenus) {
        if (menu.id == id)
            return &menu;
    }
    return nullptr;
}

}  // namespace res
