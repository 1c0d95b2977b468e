#pragma once
// The product's one door to the platform. A Windows build puts the SDK headers behind this name;
// on Linux it brings the stand-in's modules, each declaring only what the product calls.
#include "winshim/base/WinBase.h"
#include "winshim/base/WinModule.h"
#include "winshim/base/WinThread.h"
#include "winshim/base/WinTimer.h"
#include "winshim/base/WinVersion.h"
#include "winshim/base/WinRandom.h"
#include "winshim/sockets/WinSock.h"
#include "winshim/sockets/WinSockServer.h"
#include "winshim/sockets/WinSockRoute.h"
#include "winshim/console/WinConsole.h"
#include "winshim/console/WinDpi.h"
#include "winshim/objects/Objects.h"
#include "winshim/crash/Crash.h"
#include "winshim/registry/WinRegistry.h"
#include "winshim/sysinfo/WinSysInfo.h"
#include "winshim/cfgmgr/WinCfgMgr.h"
