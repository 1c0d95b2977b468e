#pragma once
// The notification-area icon's picture: a resource picture at both scales, tinted to the taskbar's
// ink and, on Windows before build 10240 (whose taskbar has no fixed shade), ringed with a soft dark
// outline so that it stays visible on any colour. GUI thread only.
#include <QIcon>
#include <QImage>
#include <QString>

// ":/<name>.png" and ":/<name>@2x.png", each skipped when missing; with tint, painted over in white
// (dark taskbar) or black (light taskbar); outlined before build 10240.
QIcon renderTrayIcon(const QString &name, bool tint, bool dark);
// image laid over a black ring of radius pixels around its opaque parts, at about half the largest
// alpha within that radius.
QImage outlineImage(const QImage &image, int radius);
