#pragma once
// The two built-in design languages ("mac" and "winui") as plain records of named values, and the
// small builders that fill them. Each record is built once, on first use, and never changes; the
// QML reads the values through a Skin, token by name.
#include <QColor>
#include <QFont>
#include <QMap>
#include <QString>
#include <QStringList>

namespace SkinDefs {

// Which family of component overrides and skin rules applies.
enum class Family : qint32 { mac = 0, winui = 1 };

struct Definition {
    QString name;
    QString title;
    Family family = Family::mac;
    // Qt Quick Controls style set at start-up; empty: none.
    QString style;
    // The window material asked for: vibrancy 0, mica 1, acrylic 2, solid 3.
    qint32 material = 3;
    // False: always dark, and only darkColors is read.
    bool followsDesktop = false;
    // Most preferred first; empty: the glyphs are pictures, not characters.
    QStringList iconFonts;
    QMap<QString, QColor> darkColors;
    QMap<QString, QColor> lightColors;
    // Device-independent pixels, except the column count choiceColumns.
    QMap<QString, qint32> metrics;
    QMap<QString, QFont> type;
    // Milliseconds.
    QMap<QString, qint32> motion;
    // One character of the first icon font, or the URL of a picture in the resources.
    QMap<QString, QString> glyphs;
    QMap<QString, QString> words;
};

// The shell's accent ramp, lightest (light3) to darkest (dark3).
struct AccentPalette {
    QColor accent;
    QColor light1;
    QColor light2;
    QColor light3;
    QColor dark1;
    QColor dark2;
    QColor dark3;
    // False: all seven colours are the fallback.
    bool fromShell = false;
};

// The definition whose name equals name exactly (case-sensitive), or null. Builds "mac" first and
// "winui" only when the name is not "mac".
const Definition *find(const QString &name);
// "mac", "winui".
QStringList names();
// "winui".
QString defaultName();

const Definition &mac();
const Definition &winui();
void buildMac(Definition &definition);
// Seven of its metrics depend on the Windows build, asked once here.
void buildWinui(Definition &definition);

QColor white(double alpha);
QColor black(double alpha);
// A letter spacing of 0.0 leaves the font's spacing as Qt has it; an empty family list names no family.
QFont font(const QStringList &families, int pixelSize, int weight, double letterSpacing);

// The shell's "AccentPalette", read afresh on every call; fallback in all seven colours when the
// value is missing, of another type or size, or not ordered from light to dark. Logs nothing.
AccentPalette accentPalette(const QColor &fallback);

} // namespace SkinDefs
