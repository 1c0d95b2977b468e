#include "tray/ui/SkinDefs.h"

namespace SkinDefs {

namespace {

// Names only so far: neither skin asks for a style or carries metrics yet.
const Definition &mac()
{
    static const Definition definition{QStringLiteral("mac"), QString(), QVariantMap()};
    return definition;
}

const Definition &winui()
{
    static const Definition definition{QStringLiteral("winui"), QString(), QVariantMap()};
    return definition;
}

} // namespace

const Definition *find(const QString &name)
{
    if (name == mac().name)
        return &mac();
    if (name == winui().name)
        return &winui();
    return nullptr;
}

QStringList names()
{
    return {mac().name, winui().name};
}

QString defaultName()
{
    return winui().name;
}

} // namespace SkinDefs
