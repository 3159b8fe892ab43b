// The menu resources.
#pragma once

#include "shell/MenuTemplate.h"

namespace res {

// The menu with resource id `id`, or nullptr.
const shell::MenuTemplate* FindMenu(int id);

}  // namespace res
