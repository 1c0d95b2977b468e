#pragma once
// The stage's picker ("stage" in the QML): lets the user put the tray into each stage state by hand.
// The scenarios are not built yet, so it only keeps the way to open the popup.
#include <QObject>

#include <functional>

class EngineHost;
class Tray;

namespace TrayStage {

class Picker : public QObject {
    Q_OBJECT

public:
    Picker(EngineHost &engineHost, Tray &tray, std::function<void()> openMenu, QObject *parent = nullptr);

private:
    std::function<void()> m_openMenu;
};

} // namespace TrayStage
