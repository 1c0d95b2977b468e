#pragma once
// The few C runtime calls of the Microsoft library the product uses, over the C library here.
#include "winshim/base/WinBase.h"

#include <cstdint>

// The variable's value, or null when it is unset. The text stays valid until the variable changes.
WCHAR *_wgetenv(const WCHAR *name);
// Seconds since 1970-01-01 UTC, also stored through now when it is not null.
int64_t _time64(int64_t *now);
// Gives the heap's free pages back to the system; 0 on success.
int _heapmin();
