#include "tray/tools/TrayStagePicker.h"

#include "tray/base/ActionTrace.h"
#include "tray/tools/TrayStage.h"

namespace TrayStage {

Picker::Picker(EngineHost *engine, Tray *tray, std::function<void()> openPopup, QObject *parent)
    : QObject(parent), m_engine(engine), m_tray(tray), m_openPopup(std::move(openPopup))
{
    answerDisplayRequests(*engine, *tray);
}

QStringList Picker::names() const
{
    QStringList names;
    for (const Scenario &scenario : scenarios())
        names.append(scenario.name);
    return names;
}

QStringList Picker::notes() const
{
    QStringList notes;
    for (const Scenario &scenario : scenarios())
        notes.append(scenario.note);
    return notes;
}

void Picker::pick(int index)
{
    const QList<Scenario> &list = scenarios();
    if (index < 0 || index >= list.size())
        return;
    m_current = index;
    emit currentChanged();
    // A click on a row stages and reopens at once, as quickly as the user clicks.
    runAskedFor([this, index, &list] {
        apply(*m_engine, *m_tray, index);
        if (!list[index].showsDialog && m_openPopup)
            m_openPopup();
    });
}

void Picker::again()
{
    pick(m_current);
}

} // namespace TrayStage
