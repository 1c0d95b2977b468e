#include "tray/ui/IconMode.h"

#include "tray/base/TrayLog.h"

namespace {

IconMode &modeSetting()
{
    static IconMode mode = IconMode::Auto;
    return mode;
}

QStringList &forcedFontsSetting()
{
    static QStringList fonts;
    return fonts;
}

void forceMode(IconMode mode)
{
    modeSetting() = mode;
    logInfo("glyph") << "forced to " << (mode == IconMode::Font ? "the font" : "traced outlines") << " by --icons";
}

} // namespace

void chooseIconMode(const QString &which)
{
    if (which.isEmpty() || which == QLatin1String("auto"))
        return;
    if (which == QLatin1String("font"))
        return forceMode(IconMode::Font);
    if (which == QLatin1String("traced"))
        return forceMode(IconMode::Traced);
    QStringList families;
    for (const QString &part : which.split(QLatin1Char(','), Qt::SkipEmptyParts))
        families << part.trimmed();
    forcedFontsSetting() = families;
    logInfo("glyph") << "pretending the only icon font here is " << families.join(QStringLiteral(", "));
}

QString iconModeUsage()
{
    return QStringLiteral("  --icons=WHICH      auto (default), font, traced, or a font family: draw\n"
                          "                     icons as characters in the system icon font, as the\n"
                          "                     outlines traced from it, or as the named family would\n");
}

IconMode iconMode()
{
    return modeSetting();
}

const QStringList &forcedIconFonts()
{
    return forcedFontsSetting();
}
