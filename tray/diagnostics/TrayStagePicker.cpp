/*
 * Constructs the stage's picker around a callback.
 */
#include "tray/diagnostics/TrayStagePicker.h"

namespace TrayStage {

// Neither reference is kept; the callback is moved in, uncalled.
Picker::Picker(EngineHost &, Tray &, std::function<void()> openMenu, QObject *parent)
    : QObject(parent), m_openMenu(std::move(openMenu))
{}

} // namespace TrayStage
