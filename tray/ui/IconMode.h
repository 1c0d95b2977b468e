#pragma once
// How icons are drawn ("--icons="): auto, font, traced, or a list of font families.
#include <QString>

void chooseIconMode(const QString &which);
QString iconModeUsage();
