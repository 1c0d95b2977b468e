#pragma once
// Which skin a run draws with, the Qt Quick Controls style it brings, and its help line.
#include <QString>
#include <QStringList>

// The text of the last "--skin=NAME" (an empty text meaning the default). An unknown name is logged
// and the default is used, so the answer always names a known definition.
QString chooseSkin(const QStringList &arguments);
QString skinUsage();
// Sets the Qt Quick Controls style before any QML engine exists; nothing for an empty style. A style
// that is not installed would break every import of the controls, so "Basic" stands in for it.
void setSkinStyle(const QString &style);
