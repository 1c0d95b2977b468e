#pragma once
// The virtual display driver's status as the tray shows it.

// 0 available, 1 driver not installed, 2 ARM PC, 4 the device has a problem, 5 Windows before 10240.
int displaySupport();
bool installedDriverIsStale();
bool packagedDriverPresent();
