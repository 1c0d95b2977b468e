#pragma once
// Which skin a run draws with, and its help line.
#include <QString>
#include <QStringList>

// The name from the last "--skin=NAME" that names a known definition; an unknown name is logged and
// the default is used, so the answer is always a known definition.
QString chooseSkin(const QStringList &arguments);
QString skinUsage();
