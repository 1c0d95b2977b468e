#include "tray/app/LaunchOptions.h"

namespace {

void takePreviewPhase(const QString &text, LaunchOptions &options)
{
    bool number = false;
    const int phase = text.toInt(&number, 10);
    if (number && phase >= 1 && phase <= 14)
        options.previewPhase = phase;
}

} // namespace

LaunchOptions parseLaunchOptions(const QStringList &arguments)
{
    LaunchOptions options;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (argument == QLatin1String("--login")) {
            options.mode = 1;
        } else if (argument == QLatin1String("--reset")) {
            options.reset = true;
        } else if (argument.startsWith(QLatin1String("--login-item="))) {
            options.command = argument.mid(13);
        } else if (argument == QLatin1String("--login-item") && i + 1 < arguments.size()) {
            options.command = arguments[++i];
        } else if (argument == QLatin1String("--setup-preview")) {
            options.setupPreview = true;
        } else if (argument.startsWith(QLatin1String("--setup-preview="))) {
            options.setupPreview = true;
            takePreviewPhase(argument.mid(16), options);
        }
    }
    return options;
}

QString describeLaunch(const LaunchOptions &options)
{
    return QStringLiteral("mode=%1 reset=%2 preview=%3")
        .arg(options.mode == 1 ? QStringLiteral("login") : QStringLiteral("user"),
             options.reset ? QStringLiteral("1") : QStringLiteral("0"),
             options.setupPreview ? QString::number(options.previewPhase) : QStringLiteral("off"));
}

QString launchUsage()
{
    return QStringLiteral(
        "  --login            started by the login agent: show nothing, take no focus\n"
        "  --reset            clear every stored setting, then run normally\n"
        "  --login-item=CMD   on, off or status; drives the login item and exits\n"
        "  --quit             ask the running copy to close, wait for it, and exit\n"
        "  --setup-preview=N  walk the setup wizard from phase N with nothing behind it\n");
}
