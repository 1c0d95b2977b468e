// The setup window's art: the night panel baked for four heights, the sweep of light that ends the
// setup with its four blooms, the thirteen small glows the light preloads and the flourish over the
// steps. The large pictures are soft gradients, so they are drawn at a fraction of the size they are
// shown at (the window stretches them) and stay small on disk.
#include "Picture.h"

#include <QLinearGradient>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

namespace {

constexpr double windowWidth = 760;
constexpr double panelLeft = 380;   // the panel fills the window's right half
constexpr double edgeFeather = 28;  // how far the lacquer fades in before the panel's edge
constexpr double sweepHeight = 900; // the light's own height when the window is 760 wide

QColor amber(double alpha)
{
    return QColor::fromRgbF(0.85f, 0.55f, 0.15f, float(alpha));
}

QColor warm(int r, int g, int b, double alpha)
{
    QColor c(r, g, b);
    c.setAlphaF(float(alpha));
    return c;
}

// The lacquer: a warm black that deepens downwards, an ember haze behind the header (at a fixed
// distance from the top, which is why each height has a picture of its own) and a faint lit edge.
void drawPanel(QPainter &p, double height)
{
    QLinearGradient depth(0, 0, 0, height);
    depth.setColorAt(0, warm(30, 20, 15, 0.97));
    depth.setColorAt(qMin(1.0, 420 / height), warm(20, 14, 11, 0.97));
    depth.setColorAt(1, warm(11, 8, 7, 0.98));
    p.fillRect(QRectF(panelLeft, 0, windowWidth - panelLeft, height), depth);

    QLinearGradient feather(panelLeft - edgeFeather, 0, panelLeft, 0);
    feather.setColorAt(0, warm(20, 14, 11, 0));
    feather.setColorAt(1, warm(20, 14, 11, 0.6));
    p.fillRect(QRectF(panelLeft - edgeFeather, 0, edgeFeather, height), feather);

    QRadialGradient haze(QPointF(windowWidth - 60, 40), 360);
    haze.setColorAt(0, amber(0.16));
    haze.setColorAt(0.5, amber(0.05));
    haze.setColorAt(1, amber(0));
    p.fillRect(QRectF(panelLeft, 0, windowWidth - panelLeft, qMin(height, 420.0)), haze);

    QLinearGradient lit(0, 0, 0, height);
    lit.setColorAt(0, amber(0.28));
    lit.setColorAt(0.5, amber(0.12));
    lit.setColorAt(1, amber(0.04));
    p.fillRect(QRectF(panelLeft, 0, 4, height), lit);
}

Drawing panelAt(double height)
{
    return [height](QPainter &p) { drawPanel(p, height); };
}

// The main light: a bright crescent that sweeps up the window, white at its heart, amber at its rim.
void drawSweep(QPainter &p)
{
    QRadialGradient body(QPointF(windowWidth * 0.62, sweepHeight * 0.5), windowWidth * 0.62);
    body.setColorAt(0, QColor(255, 246, 228, 230));
    body.setColorAt(0.18, QColor(255, 214, 150, 170));
    body.setColorAt(0.5, amber(0.35));
    body.setColorAt(1, amber(0));
    QPainterPath crescent;
    crescent.moveTo(0, sweepHeight * 0.62);
    crescent.cubicTo(windowWidth * 0.3, sweepHeight * 0.38, windowWidth * 0.7, sweepHeight * 0.34, windowWidth,
                     sweepHeight * 0.44);
    crescent.lineTo(windowWidth, sweepHeight * 0.58);
    crescent.cubicTo(windowWidth * 0.7, sweepHeight * 0.5, windowWidth * 0.3, sweepHeight * 0.56, 0,
                     sweepHeight * 0.7);
    crescent.closeSubpath();
    p.fillPath(crescent, body);
    QRadialGradient core(QPointF(windowWidth * 0.62, sweepHeight * 0.48), windowWidth * 0.22);
    core.setColorAt(0, QColor(255, 255, 255, 200));
    core.setColorAt(1, QColor(255, 240, 210, 0));
    p.fillRect(QRectF(0, 0, windowWidth, sweepHeight), core);
}

// A back bloom: the glow the light leaves behind, wider and warmer as the swell grows.
Drawing bloomAt(double swell)
{
    return [swell](QPainter &p) {
        QRadialGradient glow(QPointF(windowWidth * 0.6, sweepHeight * 0.5), windowWidth * (0.3 + 0.45 * swell));
        glow.setColorAt(0, amber(0.35 + 0.4 * swell));
        glow.setColorAt(0.45, amber(0.12 + 0.2 * swell));
        glow.setColorAt(1, amber(0));
        p.fillRect(QRectF(0, 0, windowWidth, sweepHeight), glow);
    };
}

// The small glows, each on a 64-unit grid.
Drawing softDot(QColor centre, QColor rim, double radius)
{
    return [centre, rim, radius](QPainter &p) {
        QRadialGradient g(QPointF(32, 32), radius);
        g.setColorAt(0, centre);
        g.setColorAt(0.4, rim);
        QColor clear = rim;
        clear.setAlpha(0);
        g.setColorAt(1, clear);
        p.fillRect(QRectF(0, 0, 64, 64), g);
    };
}

Drawing droplet(QColor tint)
{
    return [tint](QPainter &p) {
        QPainterPath drop;
        drop.moveTo(32, 6);
        drop.cubicTo(40, 20, 50, 30, 50, 40);
        drop.cubicTo(50, 50, 42, 58, 32, 58);
        drop.cubicTo(22, 58, 14, 50, 14, 40);
        drop.cubicTo(14, 30, 24, 20, 32, 6);
        QRadialGradient g(QPointF(27, 38), 26);
        g.setColorAt(0, QColor(255, 255, 255, 220));
        g.setColorAt(0.5, tint);
        QColor rim = tint;
        rim.setAlpha(40);
        g.setColorAt(1, rim);
        p.fillPath(drop, g);
    };
}

// A lens ghost: a ring whose width, softness and tint change from one to the next.
Drawing ghost(int index)
{
    return [index](QPainter &p) {
        const double radius = 12 + 2.6 * index;
        const QColor tints[] = {QColor(255, 190, 110), QColor(255, 220, 160), QColor(200, 230, 255), QColor(255, 160, 90),
                                QColor(180, 255, 210), QColor(255, 205, 140), QColor(220, 200, 255)};
        QColor tint = tints[index];
        QRadialGradient g(QPointF(32, 32), radius);
        tint.setAlpha(0);
        g.setColorAt(0, tint);
        tint.setAlpha(30 + 10 * (index % 3));
        g.setColorAt(0.6, tint);
        tint.setAlpha(120 - 8 * index);
        g.setColorAt(0.85, tint);
        tint.setAlpha(0);
        g.setColorAt(1, tint);
        p.fillRect(QRectF(0, 0, 64, 64), g);
    };
}

// The flourish over the steps: two tapering amber strokes meeting at a small diamond.
void drawFlourish(QPainter &p)
{
    for (double side : {-1.0, 1.0}) {
        QLinearGradient fade(66, 0, 66 + side * 60, 0);
        fade.setColorAt(0, amber(0.55));
        fade.setColorAt(1, amber(0));
        QPainterPath stroke;
        stroke.moveTo(66 + side * 9, 10.4);
        stroke.quadTo(66 + side * 36, 8.6, 66 + side * 62, 11);
        stroke.quadTo(66 + side * 36, 9.8, 66 + side * 9, 11.6);
        stroke.closeSubpath();
        p.fillPath(stroke, fade);
    }
    QPainterPath diamond;
    diamond.moveTo(66, 5);
    diamond.lineTo(72, 11);
    diamond.lineTo(66, 17);
    diamond.lineTo(60, 11);
    diamond.closeSubpath();
    p.setPen(QPen(amber(0.8), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(amber(0.18));
    p.drawPath(diamond);
    p.setPen(Qt::NoPen);
    p.setBrush(amber(0.9));
    p.drawEllipse(QPointF(66, 11), 1.6, 1.6);
}

} // namespace

std::vector<Picture> setupPictures()
{
    const QSize sweep(190, 225);
    const QSizeF sweepGrid(windowWidth, sweepHeight);
    const QSize small(64, 64);
    const QSizeF smallGrid(64, 64);
    std::vector<Picture> pictures = {
        {"setup-bg-700", panelAt(700), QSize(190, 700), QSizeF(windowWidth, 700)},
        {"setup-bg-875", panelAt(875), QSize(190, 875), QSizeF(windowWidth, 875)},
        {"setup-bg-1055", panelAt(1055), QSize(190, 1055), QSizeF(windowWidth, 1055)},
        {"setup-bg-1415", panelAt(1415), QSize(190, 1415), QSizeF(windowWidth, 1415)},
        {"setup-swoosh-main", drawSweep, sweep, sweepGrid},
        {"setup-swoosh-back-25", bloomAt(0.25), sweep, sweepGrid},
        {"setup-swoosh-back-50", bloomAt(0.5), sweep, sweepGrid},
        {"setup-swoosh-back-75", bloomAt(0.75), sweep, sweepGrid},
        {"setup-swoosh-back-100", bloomAt(1), sweep, sweepGrid},
        {"guide-dew-glow", softDot(QColor(230, 245, 255, 150), QColor(170, 210, 255, 60), 32), small, smallGrid},
        {"guide-dew-core", softDot(QColor(255, 255, 255, 255), QColor(220, 240, 255, 160), 12), small, smallGrid},
        {"guide-ember", softDot(QColor(255, 230, 170, 255), QColor(230, 120, 30, 150), 26), small, smallGrid},
        {"guide-droplet-cool", droplet(QColor(150, 200, 255, 160)), small, smallGrid},
        {"guide-droplet-neutral", droplet(QColor(220, 220, 220, 160)), small, smallGrid},
        {"guide-droplet-warm", droplet(QColor(255, 190, 120, 160)), small, smallGrid},
        {"ic_flourish", drawFlourish, QSize(132, 22), QSizeF(132, 22)},
    };
    static const char *const ghostNames[] = {"guide-flare-ghost-0", "guide-flare-ghost-1", "guide-flare-ghost-2",
                                             "guide-flare-ghost-3", "guide-flare-ghost-4", "guide-flare-ghost-5",
                                             "guide-flare-ghost-6"};
    for (int i = 0; i < 7; ++i)
        pictures.push_back({ghostNames[i], ghost(i), small, smallGrid});
    return pictures;
}
