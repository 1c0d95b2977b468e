#pragma once
// The stage's picker, "stage" in the QML: puts the tray into one staged state per click and, unless
// the state shows a dialog of its own, reopens the popup over it. GUI thread only.
#include <QObject>
#include <QStringList>

#include <functional>

class EngineHost;
class Tray;

namespace TrayStage {

class Picker : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList names READ names CONSTANT)
    Q_PROPERTY(QStringList notes READ notes CONSTANT)
    Q_PROPERTY(int current READ current NOTIFY currentChanged)

public:
    // openPopup may be empty: the picker then only stages. From now on the tray's display requests are
    // answered as a server would.
    Picker(EngineHost *engine, Tray *tray, std::function<void()> openPopup, QObject *parent = nullptr);

    QStringList names() const;
    QStringList notes() const;
    int current() const { return m_current; }

    // Stages the scenario at index, even when it is the current one; an index outside the list does
    // nothing.
    Q_INVOKABLE void pick(int index);
    // Stages the current scenario again; nothing before the first pick.
    Q_INVOKABLE void again();

signals:
    void currentChanged();

private:
    EngineHost *m_engine;
    Tray *m_tray;
    std::function<void()> m_openPopup;
    int m_current = -1;
};

} // namespace TrayStage
