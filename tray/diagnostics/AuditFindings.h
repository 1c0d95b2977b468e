#pragma once
// What the layout audit's checks share: the items its walk meets and the findings they collect. The
// audit and each of its picture checks (contrast, controls) build on this, so that none of them needs
// another to be declared first. Everything runs on the GUI thread.
#include <QMap>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QStringList>

class QImage;
class QQuickItem;

// One visible item met by the walk. The item pointers are valid only during the audit.
struct AuditItem {
    QQuickItem *item = nullptr;
    QQuickItem *clipAncestor = nullptr; // nearest clipping ancestor, null when none
    QQuickItem *layout = nullptr;       // the parent when it is a Qt Quick layout
    QString type;
    QString file;
    bool ownQml = false; // comes from the program's own qrc:/qml/ files
    QString path;
    QRectF sceneRect;
    double opacity = 1; // effective opacity
    QString text;
    QString font; // describeFont of the item's font, only for items with text
};

// The findings of one kind: how many, and the messages of the first few.
struct AuditGroup {
    int count = 0;
    QStringList samples;
};

using AuditFindings = QMap<QString, AuditGroup>;

namespace LayoutAudit {

constexpr int MaxSamples = 8;

void addFinding(AuditFindings &findings, const QString &kind, const QString &message);
// The captured pictures in the one format the pixel checks read, a null one staying null; false when
// both are null and there is nothing to measure.
bool readablePictures(const QImage &windowImage, const QImage &screenImage, QImage &window, QImage &screen);
// The pixels of a picture taken at scale that an item's scene rectangle covers.
QRect pixelRect(const QRectF &sceneRect, double scale);
// pixelRect within the picture; empty for a null picture.
QRect pixelArea(const QImage &image, const QRectF &sceneRect, double scale);

} // namespace LayoutAudit
