// The string table.
#pragma once

namespace res {

// The string with resource id `id`, or nullptr when there is none (there is no string 133, so
// the tray's tip stays empty until its first state is shown).
const char* FindResourceString(unsigned id);

}  // namespace res
