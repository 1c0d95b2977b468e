#pragma once
// The built-in skin definitions: a name, the Qt Quick Controls style it asks for (may be empty) and
// its metrics.
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace SkinDefs {

struct Definition {
    QString name;
    QString style;
    QVariantMap metrics;
};

// The definition of that name, or null.
const Definition *find(const QString &name);
QStringList names();
QString defaultName();

} // namespace SkinDefs
