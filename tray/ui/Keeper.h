#pragma once
// Puts the frame back on a framed window each time it is shown or exposed: the platform may rebuild
// the native window's styles when it maps it. Watches only; never consumes an event.
#include <QObject>

class Keeper : public QObject
{
public:
    ~Keeper() override = default;
    bool eventFilter(QObject *watched, QEvent *event) override;
};
