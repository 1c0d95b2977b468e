#pragma once
// Holds a quit back: a QEvent::Quit reaching the application object is consumed when the callback
// says so, so the application stays in its loop until the server has gone.
#include <QObject>

#include <functional>

class QuitEventFilter : public QObject
{
public:
    // Not owned; may stay null.
    std::function<bool()> *callback = nullptr;

    bool eventFilter(QObject *watched, QEvent *event) override;
};
