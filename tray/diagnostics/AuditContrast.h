#pragma once
// The audit's contrast check: measures each label's colour against the pixels actually drawn behind
// it, in the captured pictures of its window, and reports labels below the readable ratio.
#include "tray/diagnostics/AuditFindings.h"
#include "tray/ui/Contrast.h"

#include <QColor>

class QImage;

// Judges every label of records. The scales are image pixels per window pixel; either image may be
// null, and with both null nothing happens.
void checkContrast(const QList<AuditItem> &records, const QImage &windowImage, const QImage &screenImage,
                   AuditFindings &findings, double windowScale, double screenScale);
// The colour most of the rectangle's pixels show, ignoring ink close to the text colour; false when
// the image shows nothing readable there.
bool sampleBackground(const QImage &image, const QRectF &sceneRect, const QColor &text, QColor &background,
                      double scale);
