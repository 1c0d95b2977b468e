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
        m_dropped = false;
        m_window->setWindowTitle(m_caption);
        return;
    }
    m_dropped = false;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    auto *window = new QFileDialog(nullptr, m_caption, folder + QLatin1Char('/') + fileName,
                                   QStringLiteral("Text Files (*.txt)"));
    window->setAcceptMode(QFileDialog::AcceptSave);
    window->setAttribute(Qt::WA_DeleteOnClose);
    connect(window, &QFileDialog::fileSelected, this, &TextSaveOffer::save);
    connect(window, &QFileDialog::rejected, this, [this] { m_text.clear(); });
    m_window = window;
    logInfo("tray") << m_caption << ": save window open (" << m_text.size() << " characters)";
    window->show();
}

void TextSaveOffer::noteDropped()
{
    if (!m_window || m_dropped)
        return;
    m_dropped = true;
    logInfo("tray") << m_caption << ": newer reports were dropped; the open window saves an older one";
    m_window->setWindowTitle(m_caption + QStringLiteral(" - newer reports were dropped; this saves an older one"));
}

void TextSaveOffer::save(const QString &path)
{
    if (!writeTextFile(path, m_text))
        logWarning("tray") << m_caption << ": could not write " << path;
    m_text.clear();
}
