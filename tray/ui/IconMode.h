#pragma once
// How icons are drawn ("--icons="): the icon font where it has the character (auto, the default),
// the same with a different log line (font), always the outline carried in the resources (traced),
// or as if only the named families were installed. Set once at start, before the QML engine exists;
// read on the GUI thread only.
#include <QString>
#include <QStringList>

enum class IconMode { Auto = 0, Font = 1, Traced = 2 };

// which: the text after "--icons=", or empty.
void chooseIconMode(const QString &which);
QString iconModeUsage();

IconMode iconMode();
// Not empty: replaces a skin's icon fonts wherever a codepoint is looked up.
const QStringList &forcedIconFonts();
