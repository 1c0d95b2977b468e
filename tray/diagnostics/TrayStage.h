#pragma once
// The stage: the tray menu in every state with no server behind it, walked by hand through the picker
// or shot into a folder.
#include "tray/diagnostics/UiProbe.h"

#include <QString>
#include <QStringList>

class EngineHost;
class Tray;

namespace TrayStage {

struct Plan {
    bool enabled = false; // "--stage" or "--stage-shoot="
    QString shootDir;     // "--stage-shoot="
};

QString usage();
// Returns at once unless the plan has a shoot folder.
void shoot(const Plan &plan, EngineHost &engineHost, Tray &tray, const UiProbe::Hooks &hooks);

} // namespace TrayStage

TrayStage::Plan parseStageOptions(const QStringList &arguments);
