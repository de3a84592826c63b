// What the Win32 dialogs offer beyond Dialogs, for a program with windows.
#pragma once

#include <functional>
#include <memory>

#include "common/Dialogs.h"

namespace ql {

// Boxes owned by the window (an HWND) that owner returns as each box comes
// up: they sit over it and keep it disabled while they are up. A null owner
// shows the box as CreateSystemDialogs() does.
std::unique_ptr<Dialogs> CreateOwnedDialogs(std::function<void*()> owner);

}  // namespace ql
