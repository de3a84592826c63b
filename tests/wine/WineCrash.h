// A Wine test program that faults ends at once with a failure naming the
// fault, instead of waiting in Wine's debugger until the runner gives up.
// Include after the headers that settle the Windows macros.
#pragma once

#include <windows.h>

#include <cstdio>

#include "tests/wine/WineCheck.h"

namespace wine_check {

inline LONG WINAPI ReportUnhandledException(EXCEPTION_POINTERS* e) {
  const EXCEPTION_RECORD* r = e ? e->ExceptionRecord : nullptr;
  std::printf("FAIL [%s] unhandled exception 0x%08lX at %p\n", g_group.c_str(),
              r ? static_cast<unsigned long>(r->ExceptionCode) : 0ul,
              r ? r->ExceptionAddress : nullptr);
  ++g_failed;
  Summary();
  std::fflush(stdout);
  TerminateProcess(GetCurrentProcess(), 3);
  return EXCEPTION_EXECUTE_HANDLER;
}

inline void ReportUnhandledExceptions() { SetUnhandledExceptionFilter(ReportUnhandledException); }

}  // namespace wine_check
