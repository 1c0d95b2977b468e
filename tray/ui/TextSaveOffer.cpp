#include "tray/ui/TextSaveOffer.h"

#include "tray/base/TrayLog.h"
#include "tray/ui/ShellActions.h"

#include <QFileDialog>
#include <QStandardPaths>

TextSaveOffer::TextSaveOffer(const QString &caption, QObject *parent) : QObject(parent), m_caption(caption) {}

// The window has no parent to take it along.
TextSaveOffer::~TextSaveOffer()
{
    delete m_window;
}

bool TextSaveOffer::isOpen() const
{
    return !m_window.isNull();
}

void TextSaveOffer::offer(const QString &text, const QString &fileName)
{
    m_text = text;
    if (m_window) {
        logInfo("tray") << m_caption << ": a newer text replaces the one the open window would save";
        return;
    }
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    auto *window = new QFileDialog(nullptr, m_caption, folder + QLatin1Char('/') + fileName,
                                   QStringLiteral("Text Files (*.txt)"));
    window->setAcceptMode(QFileDialog::AcceptSave);
    window->setAttribute(Qt::WA_DeleteOnClose);
    connect(window, &QFileDialog::fileSelected, this, &TextSaveOffer::save);
    connect(window, &QFileDialog::rejected, this, [this] { m_text.clear(); });
    // The note of lost texts belongs to the window that showed it.
    connect(window, &QObject::destroyed, this, [this] { m_dropped = false; });
    m_window = window;
    showDropped();
    logInfo("tray") << m_caption << ": save window open (" << m_text.size() << " characters)";
    window->show();
}

// The texts that were sent before the lost one may still be on their way when the note comes (the
// sender drops a text because those wait unread): one of them opens the window or takes its place
// afterwards, and the window keeps the note until it closes.
void TextSaveOffer::noteDropped()
{
    if (m_dropped)
        return;
    m_dropped = true;
    showDropped();
}

void TextSaveOffer::showDropped()
{
    if (!m_window || !m_dropped)
        return;
    logInfo("tray") << m_caption << ": newer reports were dropped on the way";
    m_window->setWindowTitle(m_caption + QStringLiteral(" - newer reports were dropped on the way"));
}

void TextSaveOffer::save(const QString &path)
{
    if (!writeTextFile(path, m_text))
        logWarning("tray") << m_caption << ": could not write " << path;
    m_text.clear();
}
