#pragma once
// The audit's control check: measures, in the captured pictures of a window, whether each check box,
// radio button, switch, text field and slider can be told from what surrounds it, and whether a
// checked one's mark can be told from its face, and whether a default button's face stands apart from
// the other buttons'. A control that blends into its page reads as a plain label however readable its
// text is; a default button that looks like the others is not seen to be the default.
#include "tray/diagnostics/AuditFindings.h"

class QImage;

// What a control's edge and mark need against what is next to them.
constexpr double controlRatio = 3.0;
// What a default button's face needs against any other button's face.
constexpr double defaultButtonRatio = 1.5;

// Judges every enabled control of records; either image may be null, and with both null nothing
// happens. The scales are image pixels per window pixel.
void checkControls(const QList<AuditItem> &records, const QImage &windowImage, const QImage &screenImage,
                   AuditFindings &findings, double windowScale, double screenScale);
