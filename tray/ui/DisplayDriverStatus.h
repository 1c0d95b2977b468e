#pragma once
// The virtual display driver's status as the tray shows it beside whether this PC can run it
// (common/windows/VirtualDisplaySupport.h): whether a driver package ships beside the program, and
// whether the installed driver is older than that package. Every answer is worked out afresh on each call; a failure of the device
// manager, the registry or the file system gives a definite answer and is not logged.
#include "winapi.h"

#include <QString>

#include <cstdint>

// The version of one driver: its date and its four 16-bit version components packed as
// major << 48 | minor << 32 | build << 16 | revision.
struct DriverStamp {
    int32_t year = 0;
    int32_t month = 0;
    int32_t day = 0;
    uint64_t version = 0;
    bool valid = false;
};

// A valid stamp could be read from the package beside the program.
bool packagedDriverPresent();
// The package is newer than the driver installed on the driver's device; false whenever one of the
// two cannot be read.
bool installedDriverIsStale();

// "driver/VymoraIdd.inf" in the program's folder: the value of its first usable "DriverVer" line.
DriverStamp packagedDriverVersion();
// The "DriverDate" and "DriverVersion" of the driver bound to node.
DriverStamp installedDriverVersion(DEVINST node);

// Reads a date "month/day/year" (or with '-') and a version "a.b.c.d" into stamp. A malformed date,
// or one with a number beyond 32 bits, answers false and leaves stamp alone; a version component
// keeps its low 16 bits and a missing one reads 0.
bool parseDriverVer(const QString &date, const QString &version, DriverStamp &stamp);
