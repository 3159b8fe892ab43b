// The dialog templates of the windows.
#pragma once

#include "shell/DialogTemplate.h"

namespace res {

// The template with resource id `id`, or nullptr.
const shell::DialogTemplate* FindDialogTemplate(int id);

}  // namespace res
