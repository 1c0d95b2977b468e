#pragma once
// How often a signal of a Tray was emitted since the counter was made.
#include "tray/app/Tray.h"

#include <QObject>

struct Emissions {
    int count = 0;
    QMetaObject::Connection connection;
    template <typename Signal>
    Emissions(Tray *tray, Signal signal)
    {
        connection = QObject::connect(tray, signal, tray, [this] { ++count; });
    }
    ~Emissions() { QObject::disconnect(connection); }
    Emissions(const Emissions &) = delete;
    Emissions &operator=(const Emissions &) = delete;
};
