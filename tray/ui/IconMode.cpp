#include "tray/ui/IconMode.h"

#include "tray/app/TrayLog.h"

// No glyphs are drawn yet: the choice is only recorded.
void chooseIconMode(const QString &which)
{
    logTrace("glyph") << "icon mode " << which;
}

QString iconModeUsage()
{
    return QStringLiteral("  --icons=WHICH      auto (default), font, traced, or a font family: draw\n"
                          "                     icons as characters in the system icon font, as the\n"
                          "                     outlines traced from it, or as the named family would\n");
}
