// The Advanced window's pictures: the wordmark "Halvorne Vare" beside the window's heading, a single
// stroke of even weight on a 267 x 30 grid. Its baseline is row 25, which the window hangs it from;
// capitals rise to row 5 and the small letters to row 12. The letters are drawn a quarter wider than
// their grid and spread to fill the picture, so the word reads as a mark rather than as text.
#include "Picture.h"

#include <QPainterPath>

#include <functional>

namespace {

constexpr double baseline = 25;
constexpr double capTop = 5;
constexpr double smallTop = 12;
constexpr double middle = (smallTop + baseline) / 2;
constexpr double stretch = 1.25;
constexpr double stroke = 2.4;
constexpr double margin = stroke / 2 + 0.3;
constexpr double gridWidth = 267;

// One letter: its width on the grid and its strokes, drawn into a path from a left edge.
struct Letter {
    double width;
    std::function<void(QPainterPath &, double left)> draw;
};

double at(double left, double u)
{
    return left + stretch * u;
}

void bar(QPainterPath &path, QPointF from, QPointF to)
{
    path.moveTo(from);
    path.lineTo(to);
}

QRectF bowl(double left, double u, double width)
{
    return QRectF(at(left, u), smallTop, stretch * width, baseline - smallTop);
}

const Letter capitalH{16, [](QPainterPath &p, double l) {
                          bar(p, {at(l, 0), capTop}, {at(l, 0), baseline});
                          bar(p, {at(l, 16), capTop}, {at(l, 16), baseline});
                          bar(p, {at(l, 0), 15}, {at(l, 16), 15});
                      }};
const Letter capitalV{18, [](QPainterPath &p, double l) {
                          p.moveTo(at(l, 0), capTop);
                          p.lineTo(at(l, 9), baseline);
                          p.lineTo(at(l, 18), capTop);
                      }};
const Letter smallA{13, [](QPainterPath &p, double l) {
                        p.addEllipse(bowl(l, 0, 13));
                        bar(p, {at(l, 13), smallTop}, {at(l, 13), baseline});
                    }};
const Letter smallL{0, [](QPainterPath &p, double l) { bar(p, {l, capTop}, {l, baseline}); }};
const Letter smallV{13, [](QPainterPath &p, double l) {
                        p.moveTo(at(l, 0), smallTop);
                        p.lineTo(at(l, 6.5), baseline);
                        p.lineTo(at(l, 13), smallTop);
                    }};
const Letter smallO{14, [](QPainterPath &p, double l) { p.addEllipse(bowl(l, 0, 14)); }};
const Letter smallR{9, [](QPainterPath &p, double l) {
                        bar(p, {l, smallTop}, {l, baseline});
                        p.moveTo(l, middle);
                        p.cubicTo(l, 14.5, at(l, 4), smallTop, at(l, 9), smallTop + 0.5);
                    }};
const Letter smallN{12, [](QPainterPath &p, double l) {
                        bar(p, {l, smallTop}, {l, baseline});
                        p.moveTo(l, middle);
                        p.cubicTo(l, 14, at(l, 2.5), smallTop, at(l, 6), smallTop);
                        p.cubicTo(at(l, 9.5), smallTop, at(l, 12), 14, at(l, 12), middle);
                        p.lineTo(at(l, 12), baseline);
                    }};
// The bar across the middle, then the bowl from its right end up and round, open at the lower right.
const Letter smallE{13, [](QPainterPath &p, double l) {
                        bar(p, {l, middle}, {at(l, 13), middle});
                        const QRectF round = bowl(l, 0, 13);
                        p.arcMoveTo(round, 0);
                        p.arcTo(round, 0, 305);
                    }};
const Letter space{10, [](QPainterPath &, double) {}};

void drawWordmark(QPainter &p)
{
    const Letter *word[] = {&capitalH, &smallA, &smallL, &smallV, &smallO, &smallR, &smallN, &smallE,
                            &space,    &capitalV, &smallA, &smallR, &smallE};
    const int count = int(sizeof(word) / sizeof(word[0]));
    double letters = 0;
    for (const Letter *letter : word)
        letters += stretch * letter->width;
    const double gap = (gridWidth - 2 * margin - letters) / (count - 1);
    QPainterPath path;
    double left = margin;
    for (const Letter *letter : word) {
        letter->draw(path, left);
        left += stretch * letter->width + gap;
    }
    p.strokePath(path, line(stroke));
}

} // namespace

std::vector<Picture> advancedPictures()
{
    return {{"ic_title", drawWordmark, QSize(267, 30), QSizeF(gridWidth, 30)}};
}
