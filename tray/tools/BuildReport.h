#pragma once
// The usage text of "--help" and the build and environment report every start writes to the log.
class Skin;

void printUsage();
void logBuildInfo(Skin &appSkin, Skin &shellSkin);
