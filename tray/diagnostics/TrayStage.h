#pragma once
// The stage's options: the tray menu in every state with no server behind it.
#include <QString>
#include <QStringList>

namespace TrayStage {

struct Plan {
    bool enabled = false; // "--stage" or "--stage-shoot="
    QString shootDir;     // "--stage-shoot="
};

QString usage();

} // namespace TrayStage

TrayStage::Plan parseStageOptions(const QStringList &arguments);
