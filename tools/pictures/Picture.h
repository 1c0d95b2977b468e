// One picture vymora_pictures draws: its name, how to draw it on its own grid of units, and its size in
// pixels at 1x (the @2x copy is twice that).
#pragma once

#include <QColor>
#include <QPainter>
#include <QPen>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <functional>
#include <vector>

using Drawing = std::function<void(QPainter &)>;

struct Picture {
    const char *name;
    Drawing draw;
    QSize size;   // pixels at 1x
    QSizeF units; // the grid the drawing is written on, stretched over the size
};

// White: the "mac" skin is always dark and the tray tints its glyphs itself.
inline const QColor ink(255, 255, 255);

inline QPen line(double width, const QColor &color = ink)
{
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Each group of pictures lives in a file of its own.
std::vector<Picture> iconPictures();
std::vector<Picture> galleryPictures();
std::vector<Picture> popupPictures();
std::vector<Picture> setupPictures();
std::vector<Picture> advancedPictures();
