#pragma once
// The tray's look as the QML sees it ("skin"): one skin definition turned into token tables for the
// scheme in force (light or dark), the desktop's accent and high contrast, rebuilt when the desktop
// changes and announced by one signal. Three live per run: one follows the apps' setting, one the
// taskbar's (the popup), one stays dark (the setup). GUI thread only.
#include "tray/ui/SkinDefs.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QVariantMap>

class QWindow;

class Skin : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString family READ family CONSTANT)
    Q_PROPERTY(bool dark READ dark NOTIFY changed)
    Q_PROPERTY(bool highContrast READ highContrast NOTIFY changed)
    Q_PROPERTY(QString material READ material NOTIFY changed)
    Q_PROPERTY(QColor windowFill READ windowFill NOTIFY changed)
    Q_PROPERTY(QColor surfaceFill READ surfaceFill NOTIFY changed)
    Q_PROPERTY(bool effects READ effects CONSTANT)
    Q_PROPERTY(int textRenderType READ textRenderType NOTIFY changed)
    Q_PROPERTY(QVariantMap color READ color NOTIFY changed)
    Q_PROPERTY(QVariantMap metric READ metric NOTIFY changed)
    Q_PROPERTY(QVariantMap type READ type NOTIFY changed)
    Q_PROPERTY(QVariantMap motion READ motion NOTIFY changed)
    Q_PROPERTY(QVariantMap glyph READ glyph CONSTANT)
    Q_PROPERTY(QVariantMap word READ word CONSTANT)
    Q_PROPERTY(QString iconFont READ iconFont CONSTANT)
    // The accent as a push button's face: moved away from the text on it until every shade the style
    // gives the face (gradient, hover, press) keeps that text readable.
    Q_PROPERTY(QColor accentFace READ accentFace NOTIFY changed)

public:
    // What decides light or dark.
    enum Follow { app = 0, shell = 1, night = 2 };
    Q_ENUM(Follow)

    // The definition must outlive the skin (the built-in ones live until the process exits).
    Skin(const SkinDefs::Definition &definition, Follow follow, QObject *parent = nullptr);
    ~Skin() override;

    QString name() const { return m_definition->name; }
    QString title() const { return m_definition->title; }
    QString family() const;
    bool dark() const { return m_dark; }
    bool highContrast() const { return m_highContrast; }
    QString material() const;
    QColor windowFill() const;
    QColor surfaceFill() const;
    bool effects() const;
    int textRenderType() const;
    QVariantMap color() const { return m_colours; }
    QVariantMap metric() const { return m_metrics; }
    QVariantMap type() const { return m_type; }
    QVariantMap motion() const { return m_motion; }
    QVariantMap glyph() const { return m_glyphs; }
    QVariantMap word() const { return m_words; }
    QString iconFont() const;
    QColor accentFace() const;
    Follow follow() const { return m_follow; }

    // #rrggbb for rich text; a colour that is not opaque is first laid over "surface".
    Q_INVOKABLE QString html(const QColor &color) const;
    // The outline image of the named glyph when the icon font cannot draw it; empty otherwise.
    Q_INVOKABLE QString glyphSource(const QString &name, const QColor &tint) const;
    Q_INVOKABLE QString tintedImage(const QString &resource, const QColor &tint) const;

    // Gives a tray window this skin's palette and material; a window whose material comes back
    // different changes the skin's material and rebuilds it.
    void attachWindow(QWindow *window);
    // Every "mac" skin and the popup's skin of the "winui" family write a palette into their windows:
    // the style's controls there (buttons, switches, fields) take the skin's colours, not the style's
    // light defaults. The other "winui" windows draw their own faces.
    void pushPalette(QObject *object) const;
    QPalette applyPalette() const;

    // The compositor rounds the windows, so no page rounds its own surface.
    static int surfaceRadius() { return 0; }
    static QColor accentColour();
    // Invalid when the table has no such colour.
    QColor colour(const char *name) const;
    // #aarrggbb.
    QString colourName(const char *name) const;
    // The first UTF-16 unit of each glyph text, in key order, each once.
    QList<uint32_t> glyphCodepoints() const;
    // The "skin" section of the build report.
    void report() const;

    static Skin *rootSkin();
    // The popup's skin, or the root skin when there is none.
    static Skin *popupSkin();

public slots:
    // Rebuilds the tables when the scheme, the accent, high contrast or the material changed.
    void refresh();

signals:
    void changed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool followedDark(int scheme) const;
    bool unchanged() const;
    void fillColours();
    void applyAccent();
    void applyHighContrast();
    void fillTables();
    void pushToWindows();

    const SkinDefs::Definition *m_definition;
    Follow m_follow;
    int m_material = 3;
    bool m_dark = false;
    bool m_highContrast = false;
    bool m_built = false;
    int m_lastMaterial = 3;
    bool m_lastDark = false;
    bool m_lastHighContrast = false;
    QColor m_lastAccent;
    QList<QPointer<QObject>> m_windows;
    QVariantMap m_colours;
    QVariantMap m_metrics;
    QVariantMap m_type;
    QVariantMap m_motion;
    QVariantMap m_glyphs;
    QVariantMap m_words;
};

// top laid over base: opaque, base's own alpha unused.
QColor blendOver(const QColor &base, const QColor &top);
