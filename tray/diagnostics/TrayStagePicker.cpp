#include "tray/diagnostics/TrayStagePicker.h"

namespace TrayStage {

Picker::Picker(EngineHost &engineHost, Tray &tray, std::function<void()> openMenu, QObject *parent)
    : QObject(parent), m_engineHost(engineHost), m_tray(tray), m_openMenu(std::move(openMenu))
{
}

} // namespace TrayStage
