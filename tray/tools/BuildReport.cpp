#include "tray/tools/BuildReport.h"

#include "tray/app/LaunchOptions.h"
#include "tray/base/Settings.h"
#include "tray/base/TrayLog.h"
#include "tray/diagnostics/LayoutAudit.h"
#include "tray/diagnostics/UiProbe.h"
#include "tray/tools/TrayStage.h"
#include "tray/ui/Backdrop.h"
#include "tray/ui/GraphicsBackend.h"
#include "tray/ui/IconMode.h"
#include "tray/ui/Skin.h"
#include "tray/ui/SkinChoice.h"
#include "tray/ui/WindowFrame.h"

#include <QCoreApplication>
#include <QQuickStyle>
#include <QSystemTrayIcon>

#include <cstdio>

void printUsage()
{
    const QString text = QStringLiteral("Halvorne Vare tray\n\nAppearance:\n") + skinUsage() +
                         QStringLiteral("\n\nDiagnostics:\n") + TrayLog::usage() + GraphicsBackend::usage() +
                         iconModeUsage() + setUsage() + UiProbe::usage() + TrayStage::usage() +
                         LayoutAudit::usage() + launchUsage();
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void logBuildInfo(Skin &appSkin, Skin &shellSkin)
{
    TrayLog::section("build");
    logInfo("env") << "Vymora " << QCoreApplication::applicationVersion() << " qt=" << qVersion()
                   << " (built against " << QT_VERSION_STR << ")" << " style=" << QQuickStyle::name();
    logInfo("env") << "exe=" << QCoreApplication::applicationFilePath();
    GraphicsBackend::report();
    reportWindowFrame();
    Backdrop::report();
    appSkin.report();
    shellSkin.report();
    TrayLog::section("shell");
    logInfo("env") << "systemTrayAvailable=" << (QSystemTrayIcon::isSystemTrayAvailable() ? "1" : "0")
                   << " notifications=" << (QSystemTrayIcon::supportsMessages() ? "1" : "0");
}
