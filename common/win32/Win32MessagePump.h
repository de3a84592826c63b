// What the Win32 pump offers beyond MessagePump, for a component that gives
// each of its objects a pump of its own.
#pragma once

#include <functional>
#include <memory>

#include "common/MessagePump.h"

namespace ql {

// A pump whose window takes entryHold() before each timer tick it dispatches
// and drops it once the tick's handler has returned. The hold may be the last
// reference to the object that owns the pump: a pump destroyed from inside
// one of its own ticks leaves its window to the dispatch code still on the
// stack, which destroys it on the way out.
std::unique_ptr<MessagePump> CreateWin32MessagePump(
    std::function<std::shared_ptr<void>()> entryHold);

// The pump windows of this module that still exist: code of the module runs
// while there are any.
int Win32MessagePumpWindows();

}  // namespace ql
