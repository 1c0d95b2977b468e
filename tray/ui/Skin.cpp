#include "tray/ui/Skin.h"

#include "common/windows/WindowsBuild.h"
#include "tray/base/TrayLog.h"
#include "tray/ui/Backdrop.h"
#include "tray/ui/Contrast.h"
#include "tray/ui/Glyphs.h"
#include "tray/ui/GraphicsBackend.h"
#include "tray/ui/TaskbarTheme.h"

#include <QEvent>
#include <QFont>
#include <QGuiApplication>
#include <QMetaEnum>
#include <QStyleHints>
#include <QWindow>

#include <algorithm>

namespace {

constexpr uint32_t followsTaskbarBuild = 10240;
constexpr uint32_t newCloseRedBuild = 22000;
// Qt's colour schemes.
constexpr int schemeUnknown = 0;
constexpr int schemeDark = 2;

Skin *&rootPointer()
{
    static Skin *skin = nullptr;
    return skin;
}

Skin *&popupPointer()
{
    static Skin *skin = nullptr;
    return skin;
}

const char *followName(Skin::Follow follow)
{
    switch (follow) {
    case Skin::shell: return "shell";
    case Skin::night: return "night";
    default: return "app";
    }
}

// Qt before 6.6 has no Accent palette role; its number, found at run time, or -1.
int accentRole()
{
    static const int role = [] {
        const int found = QMetaEnum::fromType<QPalette::ColorRole>().keyToValue("Accent");
        if (found < 0)
            logInfo("skin") << "Qt " << qVersion() << " has no Accent palette role; the accent is read from Highlight";
        return found;
    }();
    return role;
}

// Qt before 6.5 has no colour scheme in its style hints; there the apps' registry setting, which is
// what Qt reads on Windows, stands in.
bool styleHintsKnowScheme()
{
    static const bool known = [] {
        const bool has = QStyleHints::staticMetaObject.indexOfProperty("colorScheme") >= 0;
        if (!has)
            logInfo("skin") << "Qt " << qVersion() << " has no colour scheme in its style hints; reading "
                            << "AppsUseLightTheme and watching it instead";
        return has;
    }();
    return known;
}

int applicationScheme()
{
    if (!qGuiApp)
        return schemeUnknown;
    if (styleHintsKnowScheme())
        return QGuiApplication::styleHints()->property("colorScheme").toInt();
    return appsColorScheme();
}

QVariantMap variantMap(const QMap<QString, QColor> &colours)
{
    QVariantMap map;
    for (auto it = colours.cbegin(); it != colours.cend(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

template <typename T>
QVariantMap variantMap(const QMap<QString, T> &values)
{
    QVariantMap map;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        map.insert(it.key(), QVariant::fromValue(it.value()));
    return map;
}

void substituteFamilies(const QStringList &families)
{
    if (families.size() >= 2)
        QFont::insertSubstitutions(families.first(), families.mid(1));
}

struct HighContrastRole {
    const char *token;
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
};

// The tokens that the user's own high-contrast colours replace.
constexpr HighContrastRole highContrastRoles[] = {
    {"surface", QPalette::Active, QPalette::Window},
    {"layer", QPalette::Active, QPalette::Base},
    {"surfaceBorder", QPalette::Active, QPalette::WindowText},
    {"layerBorder", QPalette::Active, QPalette::WindowText},
    {"divider", QPalette::Active, QPalette::WindowText},
    {"knobBorder", QPalette::Active, QPalette::WindowText},
    {"switchBorder", QPalette::Active, QPalette::WindowText},
    {"mistBorder", QPalette::Active, QPalette::WindowText},
    {"mistBorderHover", QPalette::Active, QPalette::WindowText},
    {"text", QPalette::Active, QPalette::WindowText},
    {"textSecondary", QPalette::Active, QPalette::WindowText},
    {"textTertiary", QPalette::Active, QPalette::WindowText},
    {"textHtmlDim", QPalette::Active, QPalette::WindowText},
    {"textDisabled", QPalette::Disabled, QPalette::WindowText},
    {"textOnAccent", QPalette::Active, QPalette::HighlightedText},
    {"fill", QPalette::Active, QPalette::Button},
    {"track", QPalette::Active, QPalette::Button},
    {"mistFill", QPalette::Active, QPalette::Button},
    {"rowHover", QPalette::Active, QPalette::Highlight},
    {"fillHover", QPalette::Active, QPalette::Highlight},
    {"fillPressed", QPalette::Active, QPalette::Highlight},
    {"mistFillHover", QPalette::Active, QPalette::Highlight},
    {"captionHover", QPalette::Active, QPalette::Highlight},
    {"captionPressed", QPalette::Active, QPalette::Highlight},
    {"closeHover", QPalette::Active, QPalette::Highlight},
    {"closePressed", QPalette::Active, QPalette::Highlight},
    {"accent", QPalette::Active, QPalette::Highlight},
    {"ready", QPalette::Active, QPalette::Highlight},
    {"trackFill", QPalette::Active, QPalette::Highlight},
    {"knob", QPalette::Active, QPalette::Highlight},
    {"knobPressed", QPalette::Active, QPalette::Highlight},
    {"statusIdle", QPalette::Disabled, QPalette::WindowText},
};

struct PaletteRole {
    QPalette::ColorRole role;
    const char *token;
    bool overSurface;
};

constexpr PaletteRole paletteRoles[] = {
    {QPalette::Window, "surface", false},
    {QPalette::WindowText, "text", true},
    {QPalette::Base, "layer", true},
    {QPalette::AlternateBase, "fill", true},
    {QPalette::Text, "text", true},
    {QPalette::Button, "fill", true},
    {QPalette::ButtonText, "text", true},
    {QPalette::ToolTipBase, "surface", false},
    {QPalette::ToolTipText, "text", true},
    {QPalette::Highlight, "accent", false},
    {QPalette::HighlightedText, "textOnAccent", true},
    {QPalette::PlaceholderText, "switchBorder", true},
    {QPalette::Light, "fillHover", true},
    {QPalette::Midlight, "fill", true},
    {QPalette::Mid, "divider", true},
    {QPalette::Dark, "surfaceBorder", true},
    {QPalette::Shadow, "layerBorder", true},
};

struct PushedRole {
    const char *property;
    QPalette::ColorRole role;
};

// In the order the Quick palette takes them. NoRole stands for the accent, written only where Qt has
// that role.
constexpr PushedRole pushedRoles[] = {
    {"window", QPalette::Window},
    {"windowText", QPalette::WindowText},
    {"base", QPalette::Base},
    {"alternateBase", QPalette::AlternateBase},
    {"text", QPalette::Text},
    {"button", QPalette::Button},
    {"buttonText", QPalette::ButtonText},
    {"toolTipBase", QPalette::ToolTipBase},
    {"toolTipText", QPalette::ToolTipText},
    {"accent", QPalette::NoRole},
    {"highlight", QPalette::Highlight},
    {"highlightedText", QPalette::HighlightedText},
    {"placeholderText", QPalette::PlaceholderText},
    {"light", QPalette::Light},
    {"midlight", QPalette::Midlight},
    {"mid", QPalette::Mid},
    {"dark", QPalette::Dark},
    {"shadow", QPalette::Shadow},
};

const char *const onAccentTokens[] = {"textOnAccent", "textOnAccentSecondary", "textOnAccentDisabled"};

// Of the two tables, the one whose text on the accent stands out more.
const QMap<QString, QColor> &onAccentTable(const SkinDefs::Definition &definition, const QColor &accent)
{
    const QColor lightText = definition.lightColors.value(QStringLiteral("textOnAccent"));
    const QColor darkText = definition.darkColors.value(QStringLiteral("textOnAccent"));
    return contrastRatio(lightText, accent) >= contrastRatio(darkText, accent) ? definition.lightColors
                                                                               : definition.darkColors;
}

// The style shades a highlighted button's face: lighter at the top of its gradient and when hovered,
// darker when pressed. The face is moved away from its text until every shade keeps the text readable.
QColor readableFace(const QColor &face, const QColor &text)
{
    constexpr int lightestShade = 118;
    constexpr int darkestShade = 110;
    constexpr int step = 108;
    constexpr int steps = 24;
    const bool darken = relativeLuminance(text) > relativeLuminance(face);
    QColor shade = face;
    for (int i = 0; i < steps; ++i) {
        const double worst = std::min(contrastRatio(text, shade.lighter(lightestShade)),
                                      contrastRatio(text, shade.darker(darkestShade)));
        if (worst >= readableRatio)
            break;
        shade = darken ? shade.darker(step) : shade.lighter(step);
    }
    return shade;
}

} // namespace

QColor blendOver(const QColor &base, const QColor &top)
{
    const float alpha = top.alphaF();
    if (alpha >= 1.0f)
        return top;
    const auto mix = [alpha](float over, float under) { return over * alpha + under * (1.0f - alpha); };
    return QColor::fromRgbF(mix(top.redF(), base.redF()), mix(top.greenF(), base.greenF()),
                            mix(top.blueF(), base.blueF()), 1.0f);
}

Skin::Skin(const SkinDefs::Definition &definition, Follow follow, QObject *parent)
    : QObject(parent), m_definition(&definition), m_follow(follow)
{
    if (follow == shell)
        popupPointer() = this;
    else if (follow == app)
        rootPointer() = this;
    for (const QFont &font : definition.type)
        substituteFamilies(font.families());
    substituteFamilies(definition.iconFonts);
    m_glyphs = variantMap(definition.glyphs);
    m_words = variantMap(definition.words);
    if (qGuiApp) {
        qGuiApp->installEventFilter(this);
        if (styleHintsKnowScheme())
            connect(QGuiApplication::styleHints(), SIGNAL(colorSchemeChanged(Qt::ColorScheme)), this, SLOT(refresh()));
        else if (follow != shell)
            watchTaskbarTheme(this, [this] { refresh(); });
    }
    if (follow == shell)
        watchTaskbarTheme(this, [this] { refresh(); });
    m_material = Backdrop::resolve(definition.material, surfaceRadius());
    refresh();
}

Skin::~Skin()
{
    if (rootPointer() == this)
        rootPointer() = nullptr;
    if (popupPointer() == this)
        popupPointer() = nullptr;
}

Skin *Skin::rootSkin()
{
    return rootPointer();
}

Skin *Skin::popupSkin()
{
    return popupPointer() ? popupPointer() : rootPointer();
}

QString Skin::family() const
{
    return m_definition->family == SkinDefs::Family::winui ? QStringLiteral("winui") : QStringLiteral("mac");
}

QString Skin::material() const
{
    return QLatin1String(Backdrop::materialName(m_material));
}

QColor Skin::windowFill() const
{
    return GraphicsBackend::translucencyAvailable() ? QColor(Qt::transparent) : colour("surface");
}

QColor Skin::surfaceFill() const
{
    return colour(Backdrop::isTranslucent(m_material) ? "tint" : "surface");
}

bool Skin::effects() const
{
    return GraphicsBackend::effectsEnabled();
}

int Skin::textRenderType() const
{
    return Backdrop::isTranslucent(m_material) ? 0 : 1;
}

QColor Skin::accentFace() const
{
    return readableFace(colour("accent"), blendOver(colour("surface"), colour("textOnAccent")));
}

QString Skin::iconFont() const
{
    return m_definition->iconFonts.isEmpty() ? QString() : m_definition->iconFonts.first();
}

QColor Skin::colour(const char *name) const
{
    return m_colours.value(QLatin1String(name)).value<QColor>();
}

QString Skin::colourName(const char *name) const
{
    return colour(name).name(QColor::HexArgb);
}

QColor Skin::accentColour()
{
    const QPalette palette = QGuiApplication::palette();
    const int role = accentRole();
    QColor accent = role >= 0 ? palette.color(QPalette::ColorRole(role)) : QColor();
    if (!accent.isValid() || accent.alpha() == 0)
        accent = palette.color(QPalette::Highlight);
    return SkinDefs::accentPalette(accent).accent;
}

QString Skin::html(const QColor &color) const
{
    const QColor shown = color.alpha() == 255 ? color : blendOver(colour("surface"), color);
    return shown.name(QColor::HexRgb);
}

QString Skin::glyphSource(const QString &name, const QColor &tint) const
{
    const QString text = m_definition->glyphs.value(name);
    if (text.isEmpty())
        return QString();
    return Glyphs::glyphUrl(m_definition->iconFonts, text.at(0).unicode(), tint);
}

QString Skin::tintedImage(const QString &resource, const QColor &tint) const
{
    return Glyphs::tintedSource(resource, tint);
}

QList<uint32_t> Skin::glyphCodepoints() const
{
    QList<uint32_t> codepoints;
    for (const QString &text : m_definition->glyphs) {
        if (text.isEmpty())
            continue;
        const uint32_t unit = text.at(0).unicode();
        if (!codepoints.contains(unit))
            codepoints.append(unit);
    }
    return codepoints;
}

bool Skin::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ThemeChange)
        refresh();
    return QObject::eventFilter(watched, event);
}

bool Skin::followedDark(int scheme) const
{
    if (!m_definition->followsDesktop || m_follow == night)
        return true;
    if (m_follow == shell)
        return Vymora::windowsBuildNumber() >= followsTaskbarBuild ? taskbarIsDark() : false;
    return scheme == schemeDark;
}

bool Skin::unchanged() const
{
    return m_built && m_material == m_lastMaterial && m_dark == m_lastDark && m_highContrast == m_lastHighContrast
        && accentColour() == m_lastAccent;
}

void Skin::refresh()
{
    const int scheme = applicationScheme();
    m_highContrast = Backdrop::state().highContrast;
    m_dark = followedDark(scheme);
    const bool same = unchanged();
    if (same && !m_highContrast)
        return;
    if (!same && m_built)
        logInfo("skin") << "the desktop changed, rebuilding the " << (m_dark ? "dark" : "light") << " "
                        << followName(m_follow) << " skin";
    fillColours();
    applyAccent();
    if (m_definition->family == SkinDefs::Family::winui && Vymora::windowsBuildNumber() < newCloseRedBuild) {
        m_colours.insert(QStringLiteral("closeHover"), QColor(232, 17, 35));
        m_colours.insert(QStringLiteral("closePressed"), QColor(241, 112, 122));
    }
    if (m_highContrast)
        applyHighContrast();
    fillTables();
    m_built = true;
    m_lastMaterial = m_material;
    m_lastDark = m_dark;
    m_lastHighContrast = m_highContrast;
    m_lastAccent = accentColour();
    // The style's own controls (buttons, switches, fields) paint with the application palette: the
    // root skin of either family keeps it in its colours, or they stay in the style's light defaults.
    if (m_follow == app && qGuiApp) {
        const QPalette palette = applyPalette();
        if (palette != QGuiApplication::palette())
            QGuiApplication::setPalette(palette);
    }
    pushToWindows();
    if (LogLine line = logTrace("skin"); line.stream())
        line << "refresh " << name() << " follow=" << followName(m_follow) << " dark=" << int(m_dark)
             << " material=" << material() << " highContrast=" << int(m_highContrast);
    emit changed();
}

void Skin::fillColours()
{
    m_colours = variantMap(m_dark ? m_definition->darkColors : m_definition->lightColors);
}

void Skin::applyAccent()
{
    const QColor desktop = accentColour();
    if (!desktop.isValid())
        return;
    QColor used = desktop;
    const bool winui = m_definition->family == SkinDefs::Family::winui;
    if (winui) {
        const SkinDefs::AccentPalette palette = SkinDefs::accentPalette(desktop);
        used = m_dark ? palette.light2 : palette.dark1;
        if (!palette.fromShell) {
            logWarning("skin") << "the shell has no accent palette; painting with the accent itself in both schemes";
            // A custom accent may be light or dark whatever the scheme: its texts come from the table
            // whose text reads better on it. A mid blue such as Qt's own default highlight is dark by
            // its luma, yet white on it falls short of body text's contrast where black does not.
            const auto &table = onAccentTable(*m_definition, used);
            for (const char *token : onAccentTokens) {
                const auto found = table.constFind(QLatin1String(token));
                if (found != table.constEnd())
                    m_colours.insert(QLatin1String(token), *found);
            }
        }
    }
    m_colours.insert(QStringLiteral("accent"), used);
    if (winui)
        m_colours.insert(QStringLiteral("trackFill"), used);
}

void Skin::applyHighContrast()
{
    const QPalette palette = QGuiApplication::palette();
    for (const HighContrastRole &entry : highContrastRoles)
        m_colours.insert(QLatin1String(entry.token), palette.color(entry.group, entry.role));
    m_colours.insert(QStringLiteral("mistGlow"), QColor(0, 0, 0, 0));
    m_dark = palette.color(QPalette::Active, QPalette::Window).lightness() < 128;
}

void Skin::fillTables()
{
    m_metrics = variantMap(m_definition->metrics);
    m_metrics.insert(QStringLiteral("surfaceRadius"), surfaceRadius());
    m_type = variantMap(m_definition->type);
    m_motion = variantMap(m_definition->motion);
}

void Skin::pushToWindows()
{
    for (auto it = m_windows.begin(); it != m_windows.end();) {
        if (!*it) {
            it = m_windows.erase(it);
            continue;
        }
        pushPalette(*it);
        ++it;
    }
}

QPalette Skin::applyPalette() const
{
    QPalette palette = QGuiApplication::palette();
    const QColor surface = colour("surface");
    for (const PaletteRole &entry : paletteRoles) {
        const QColor token = colour(entry.token);
        palette.setBrush(entry.role, entry.overSurface ? blendOver(surface, token) : token);
    }
    if (accentRole() >= 0)
        palette.setBrush(QPalette::ColorRole(accentRole()), colour("accent"));
    const QColor disabled = blendOver(surface, colour("textDisabled"));
    for (QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText})
        palette.setBrush(QPalette::Disabled, role, disabled);
    return palette;
}

void Skin::pushPalette(QObject *object) const
{
    if (!object || (m_definition->family == SkinDefs::Family::winui && m_follow != shell))
        return;
    QObject *target = object->property("palette").value<QObject *>();
    if (!target)
        return;
    const QPalette palette = applyPalette();
    for (const PushedRole &entry : pushedRoles) {
        const int role = entry.role == QPalette::NoRole ? accentRole() : entry.role;
        if (role >= 0)
            target->setProperty(entry.property, palette.color(QPalette::Active, QPalette::ColorRole(role)));
    }
    QObject *disabled = target->property("disabled").value<QObject *>();
    if (!disabled)
        return;
    const QColor text = palette.color(QPalette::Disabled, QPalette::WindowText);
    for (const char *property : {"windowText", "text", "buttonText", "highlightedText"})
        disabled->setProperty(property, text);
}

void Skin::attachWindow(QWindow *window)
{
    if (!window)
        return;
    bool listed = false;
    for (const QPointer<QObject> &entry : m_windows)
        listed = listed || entry == window;
    if (!listed)
        m_windows.append(window);
    pushPalette(window);
    const int got = Backdrop::apply(window, m_definition->material, m_dark, surfaceRadius());
    if (got == m_material)
        return;
    m_material = got;
    refresh();
}

void Skin::report() const
{
    TrayLog::section("skin");
    logInfo("skin") << "active=" << name() << " family=" << family() << " follow=" << followName(m_follow)
                    << " scheme=" << (m_dark ? "dark" : "light") << " highContrast=" << int(m_highContrast)
                    << " material=" << material() << " windowFill=" << windowFill().name(QColor::HexArgb)
                    << " surfaceFill=" << surfaceFill().name(QColor::HexArgb)
                    << " corner=" << m_metrics.value(QStringLiteral("surfaceRadius")).toInt()
                    << " textRenderType=" << textRenderType() << " effects=" << int(effects());
    logInfo("skin") << "surface=" << colourName("surface") << " text=" << colourName("text")
                    << " secondary=" << colourName("textSecondary") << " accent=" << colourName("accent")
                    << " divider=" << colourName("divider");
    logInfo("skin") << "tokens: " << int(m_colours.size()) << " colours, " << int(m_metrics.size()) << " metrics, "
                    << int(m_type.size()) << " type roles";
    logInfo("skin") << "icons: " << Glyphs::reportGlyphs(m_definition->iconFonts, glyphCodepoints());
}
