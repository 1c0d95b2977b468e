#pragma once
// The stage's picker ("stage" in the QML): lets the user put the tray into each stage state by hand.
// It holds what the scenarios drive; the scenarios themselves are not built yet.
#include <QObject>

#include <functional>

class EngineHost;
class Tray;

namespace TrayStage {

class Picker : public QObject
{
    Q_OBJECT

public:
    Picker(EngineHost &engineHost, Tray &tray, std::function<void()> openMenu, QObject *parent = nullptr);

private:
    EngineHost &m_engineHost;
    Tray &m_tray;
    std::function<void()> m_openMenu;
};

} // namespace TrayStage
