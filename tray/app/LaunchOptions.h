#pragma once
// How this run was started: by the login item, by hand, to drive the login item once, to wipe the
// settings first, or as a walk through the setup screens with nothing behind them.
#include <QString>
#include <QStringList>

struct LaunchOptions {
    int mode = 0; // 0 user, 1 login
    bool reset = false;
    bool userInteracted = false;
    QString command; // the login-item command
    bool setupPreview = false;
    int previewPhase = 2;
};

LaunchOptions parseLaunchOptions(const QStringList &arguments);
QString describeLaunch(const LaunchOptions &options);
QString launchUsage();
