#pragma once
// Offers a text for saving through a save window that leaves the event loop running: the program goes
// on with everything else while the window is open. One window at a time: a text that arrives while
// it is open takes the place of the one it would save, so a stream of texts opens no stream of windows.
#include <QObject>
#include <QPointer>
#include <QString>

class QFileDialog;

class TextSaveOffer : public QObject
{
    Q_OBJECT

public:
    explicit TextSaveOffer(const QString &caption, QObject *parent = nullptr);
    ~TextSaveOffer() override;

    // fileName is proposed in the Downloads folder when a window opens; a window already open keeps
    // the name it proposes and saves text instead.
    void offer(const QString &text, const QString &fileName);
    // Newer texts were lost on their way here: the open window, or the next one to open, says so
    // until it closes, whatever texts take the place of the one it offers meanwhile.
    void noteDropped();
    bool isOpen() const;

private:
    void save(const QString &path);
    void showDropped();

    QString m_caption;
    QString m_text;
    bool m_dropped = false;
    QPointer<QFileDialog> m_window;
};
