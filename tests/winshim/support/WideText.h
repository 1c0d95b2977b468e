#pragma once
#include "winapi.h"

#include <string>

// The simulated machine's wide names, all ASCII, as narrow text for comparisons and messages.
std::string narrow(const WCHAR *text);
