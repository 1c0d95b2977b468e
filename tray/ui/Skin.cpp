#include "tray/ui/Skin.h"

#include "tray/app/TrayLog.h"

#include <QMetaEnum>

Skin::Skin(const SkinDefs::Definition *definition, Follow follow, QObject *parent)
    : QObject(parent), m_definition(definition ? *definition : SkinDefs::Definition()), m_follow(follow)
{
}

QString Skin::name() const
{
    return m_definition.name;
}

QVariant Skin::metric(const QString &key) const
{
    const auto found = m_definition.metrics.constFind(key);
    return found == m_definition.metrics.constEnd() ? QVariant() : QVariant(*found);
}

void Skin::report() const
{
    logInfo("skin") << "name=" << name() << " follow="
                    << QString::fromLatin1(QMetaEnum::fromType<Follow>().valueToKey(m_follow));
}
