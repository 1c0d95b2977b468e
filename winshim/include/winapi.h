#pragma once
// The product's one door to the platform. A Windows build puts the SDK headers behind this name;
// on Linux it brings the stand-in's modules, each declaring only what the product calls.
#include "winshim/base/WinBase.h"
#include "winshim/sockets/WinSock.h"
