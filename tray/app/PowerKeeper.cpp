#include "tray/app/PowerKeeper.h"

void keepAwake() {}

void allowSleep() {}
