#pragma once
// The tray's look as the QML sees it ("skin"): one skin definition, following the app's theme, the
// taskbar's, or staying dark.
#include "tray/ui/SkinDefs.h"

#include <QObject>
#include <QVariant>

class Skin : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name CONSTANT)

public:
    enum Follow { app = 0, shell = 1, night = 2 };
    Q_ENUM(Follow)

    Skin(const SkinDefs::Definition *definition, Follow follow, QObject *parent = nullptr);

    QString name() const;
    // A metric of the definition; invalid when the definition has none of that name.
    QVariant metric(const QString &key) const;
    Follow follow() const { return m_follow; }
    // One "skin" diagnostics record.
    void report() const;

private:
    SkinDefs::Definition m_definition;
    Follow m_follow;
};
