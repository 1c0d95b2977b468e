// The Tray's settings as the QML reads them, the server's command line they give, and the Advanced
// window's Apply.
#include "tray/app/Tray.h"

#include "tray/base/Settings.h"
#include "tray/base/TrayLog.h"

namespace {

// The scroll words: Y alone reverses the vertical axis, X alone asks for "h", both for "vh".
void appendScrollInversion(QStringList &arguments, bool invertX, bool invertY)
{
    if (!invertX && !invertY)
        return;
    arguments << QStringLiteral("-r");
    if (invertX && invertY)
        arguments << QStringLiteral("vh");
    else if (invertX)
        arguments << QStringLiteral("h");
}

// One submitted switch of Apply beside the setting it would change.
struct Submitted {
    bool *field;
    const char *key;
    bool value;
};

} // namespace

int Tray::port() const
{
    return m_settings.port;
}

int Tray::hyperJPG() const
{
    return m_settings.hyperJPG;
}

bool Tray::videoCodec() const
{
    return m_settings.videoCodec;
}

bool Tray::forceRichCursor() const
{
    return m_settings.forceRich;
}

bool Tray::compatibilityMode() const
{
    return m_settings.compatibilityMode;
}

bool Tray::altBigText() const
{
    return m_settings.altBigText;
}

bool Tray::serverSideCursor() const
{
    return m_settings.serverSide;
}

bool Tray::crosshair() const
{
    return m_settings.crosshair;
}

bool Tray::appleScale() const
{
    return m_settings.appleScale;
}

bool Tray::grayscale() const
{
    return m_settings.grayscale;
}

bool Tray::grayscaleRed() const
{
    return m_settings.grayscaleRed;
}

bool Tray::swapModifiers() const
{
    return m_settings.swapModifiers;
}

bool Tray::clipboard() const
{
    return m_settings.clipboard;
}

bool Tray::stickyKeys() const
{
    return m_settings.stickyKeys;
}

bool Tray::fineScrolling() const
{
    return m_settings.fineScrolling;
}

bool Tray::scrollInvertY() const
{
    return m_settings.scrollInvertY;
}

bool Tray::scrollInvertX() const
{
    return m_settings.scrollInvertX;
}

void Tray::setEngineArgs(const QStringList &arguments)
{
    m_engineArgs = arguments;
}

QStringList Tray::serverArguments(const QString &ipcName) const
{
    const Settings &s = m_settings;
    QStringList arguments;
    if (!s.compatibilityMode)
        arguments << QStringLiteral("-z") << QStringLiteral("-R") << QStringLiteral("1584") << QStringLiteral("1184")
                  << QStringLiteral("!") << QStringLiteral("--usb");
    if (!s.hyperJPG)
        arguments << QStringLiteral("-y");
    if (s.videoCodec)
        arguments << QStringLiteral("--video-codec");
    if (s.crosshair)
        arguments << QStringLiteral("-c") << QStringLiteral("25") << QStringLiteral("1");
    if (s.forceRich)
        arguments << QStringLiteral("-b") << QStringLiteral("!");
    if (s.serverSide)
        arguments << QStringLiteral("-i");
    if (s.grayscale || s.grayscaleRed)
        arguments << QStringLiteral("-g");
    if (s.grayscaleRed)
        arguments << QStringLiteral("r");
    if (!s.swapModifiers)
        arguments << QStringLiteral("-k");
    if (!s.clipboard)
        arguments << QStringLiteral("-x");
    if (s.stickyKeys)
        arguments << QStringLiteral("-t");
    if (s.fineScrolling)
        arguments << QStringLiteral("-f");
    appendScrollInversion(arguments, s.scrollInvertX, s.scrollInvertY);
    arguments << QStringLiteral("-d") << QStringLiteral("-p") << QString::number(s.port) << QStringLiteral("--ipc")
              << ipcName;
    if (m_setupPhase != PhaseNone)
        arguments << QStringLiteral("--setup-mode");
    return arguments + m_engineArgs;
}

// The big-text style only changes the display asked for; every other value is on the server's command
// line (the Apple scale too, which the server reads at start), so a change restarts a server that runs.
void Tray::applySettings(int port, bool hyperJPG, bool videoCodec, bool forceRichCursor, bool crosshair,
                         bool compatibilityMode, bool serverSideCursor, bool grayscale, bool grayscaleRed,
                         bool swapModifiers, bool clipboard, bool stickyKeys, bool fineScrolling, bool scrollInvertY,
                         bool scrollInvertX, bool altBigText, bool appleScale)
{
    Settings &s = m_settings;
    const bool bigTextChanged = altBigText != s.altBigText;
    storeSetting(s, s.altBigText, "server/altBigText", altBigText);
    const Submitted switches[] = {
        {&s.hyperJPG, "server/hyperJPG", hyperJPG},
        {&s.videoCodec, "server/videoCodec", videoCodec},
        {&s.forceRich, "cursor/forceRich", forceRichCursor},
        {&s.compatibilityMode, "server/compatibilityMode", compatibilityMode},
        {&s.serverSide, "cursor/serverSide", serverSideCursor},
        {&s.crosshair, "cursor/crosshair", crosshair},
        {&s.grayscale, "color/grayscale", grayscale},
        {&s.grayscaleRed, "color/grayscaleRed", grayscaleRed},
        {&s.swapModifiers, "input/swapModifiers", swapModifiers},
        {&s.clipboard, "input/clipboard", clipboard},
        {&s.stickyKeys, "input/stickyKeys", stickyKeys},
        {&s.fineScrolling, "input/fineScrolling", fineScrolling},
        {&s.scrollInvertY, "input/scrollInvertY", scrollInvertY},
        {&s.scrollInvertX, "input/scrollInvertX", scrollInvertX},
        {&s.appleScale, "capture/appleScale", appleScale},
    };
    bool commandLineChanged = port != s.port;
    storeSetting(s, s.port, "server/port", port);
    for (const Submitted &change : switches) {
        commandLineChanged = commandLineChanged || *change.field != change.value;
        storeSetting(s, *change.field, change.key, change.value);
    }
    emit settingsChanged();
    // The store keeps the first error it met; the change still applies for this run.
    if ((commandLineChanged || bigTextChanged) && !overridesPresent() && s.store.status() != QSettings::NoError)
        logWarning("tray") << "the settings could not be saved to " << s.store.fileName()
                           << "; the change lasts until the tray quits";
    if (bigTextChanged)
        requestDisplay("big-text-style", false);
    if (commandLineChanged && m_state != Stopped)
        emit reqRestart();
}
