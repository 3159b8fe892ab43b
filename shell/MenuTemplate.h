// A menu resource as data: one pop-up and its items.
#pragma once

#include "platform/Types.h"

#include <span>

namespace shell {

struct MenuItem {
    bool isSeparator;
    UINT commandId;    // 0 for a separator
    const char* text;  // "" for a separator
};

// A menu resource holding one pop-up; only the pop-up's items are ever shown.
struct MenuTemplate {
    int id;
    const char* popupCaption;
    std::span<const MenuItem> items;
};

}  // namespace shell
