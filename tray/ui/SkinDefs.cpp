#include "tray/ui/SkinDefs.h"

#include "common/windows/WindowsBuild.h"
#include "winapi.h"

#include <cstring>

namespace SkinDefs {

namespace {

struct Metric {
    const char *name;
    qint32 value;
};

const Metric macMetricTable[] = {
    {"grid", 0},
    {"popupWidth", 298},
    {"surfaceRadius", 6},
    {"surfaceBorderWidth", 1},
    {"gutter", 14},
    {"dividerWidth", 1},
    {"headerHeight", 42},
    {"headerGap", 10},
    {"statusGap", 5},
    {"statusDot", 8},
    {"statusLift", 1},
    {"busyBar", 0},
    {"sectionHeight", 28},
    {"sectionSubHeight", 44},
    {"sectionLabelY", 10},
    {"sectionSubY", 26},
    {"sectionSubIndent", 31},
    {"sectionIconX", 14},
    {"sectionIconY", 27},
    {"sectionIconW", 14},
    {"sectionIconH", 12},
    {"rowHeight", 32},
    {"rowInset", 5},
    {"rowRadius", 4},
    {"indicatorSize", 0},
    {"iconColumn", 14},
    {"iconSize", 26},
    {"iconGlyph", 26},
    {"labelIndent", 48},
    {"groupGap", 5},
    {"controlHeight", 22},
    {"switchNudgeLeft", -8},
    {"switchNudgeRight", -9},
    {"sliderHeight", 22},
    {"trackThickness", 22},
    {"knobSize", 20},
    {"knobCore", 0},
    {"knobCoreHover", 0},
    {"knobCorePressed", 0},
    {"sliderInset", 1},
    {"sliderTopMargin", -5},
    {"sliderBottomMargin", 10},
    {"sliderGap", 0},
    {"sunSize", 20},
    {"sliderStackGap", 6},
    {"tileWidth", 67},
    {"tileHeight", 83},
    {"tileSwatch", 45},
    {"tileSwatchY", 3},
    {"tileGlyph", 57},
    {"tileRadius", 6},
    {"tileGutter", 15},
    {"tileSpacing", 0},
    {"tileLabelY", 56},
    {"tileHairWidth", 55},
    {"tileHairX", 0},
    {"tileHairLift", 6},
    {"tileCheck", 0},
    {"tileCheckInset", 0},
    {"layerRadius", 6},
    {"layerSpacing", 6},
    {"layerGap", 9},
    {"layerPadding", 13},
    {"illustration", 64},
    {"footerGutter", 10},
    {"footerSpacing", 9},
    {"footerHeight", 39},
    {"footerDivider", 0},
    {"blockGap", 0},
    {"buttonHeight", 19},
    {"buttonIcon", 19},
    {"buttonRadius", 6},
    {"buttonPadH", 10},
    {"buttonPadTop", 3},
    {"buttonPadBottom", 3},
    {"buttonGap", 6},
    {"pageInset", 14},
    {"sectionAbove", 0},
    {"sectionBelow", 0},
    {"choiceColumns", 1},
    {"choiceGap", 0},
    {"choiceRowGap", 0},
    {"choiceWidth", 0},
    {"choiceHeight", 32},
    {"choiceIcon", 26},
    {"choiceRadius", 4},
    {"choiceLabelGap", 0},
    {"tileBorderWidth", 0},
    {"cardHeight", 32},
    {"cardPadding", 0},
    {"cardGap", 0},
    {"cardRadius", 0},
    {"cardIcon", 0},
    {"cardIconGap", 0},
    {"cardBorderWidth", 0},
    {"scrollWidth", 0},
    {"sheetWidth", 710},
    {"sheetPad", 20},
    {"sheetEdge", 0},
    {"captionHeight", 0},
    {"captionButton", 0},
    {"captionGlyph", 0},
    {"captionIcon", 0},
    {"captionPad", 0},
    {"dialogWidth", 0},
    {"dialogHeight", 0},
    {"dialogPad", 20},
    {"dialogTitleBelow", 10},
    {"dialogButtonGap", 10},
};

const Metric winuiMetricTable[] = {
    {"grid", 4},
    {"popupWidth", 360},
    {"gutter", 12},
    {"dividerWidth", 0},
    {"headerHeight", 48},
    {"headerGap", 12},
    {"statusGap", 8},
    {"statusDot", 8},
    {"statusLift", 0},
    {"busyBar", 3},
    {"sectionHeight", 36},
    {"sectionSubHeight", 56},
    {"sectionLabelY", 8},
    {"sectionSubY", 30},
    {"sectionSubIndent", 36},
    {"sectionIconX", 12},
    {"sectionIconY", 32},
    {"sectionIconW", 16},
    {"sectionIconH", 14},
    {"rowHeight", 36},
    {"rowInset", 4},
    {"rowRadius", 4},
    {"indicatorSize", 20},
    {"iconColumn", 12},
    {"iconSize", 20},
    {"iconGlyph", 20},
    {"labelIndent", 44},
    {"groupGap", 4},
    {"controlHeight", 32},
    {"switchNudgeLeft", 0},
    {"switchNudgeRight", 0},
    {"sliderHeight", 40},
    {"trackThickness", 4},
    {"knobSize", 20},
    {"knobCore", 10},
    {"knobCoreHover", 12},
    {"knobCorePressed", 8},
    {"sliderInset", 0},
    {"sliderTopMargin", 16},
    {"sliderBottomMargin", 16},
    {"sliderGap", 16},
    {"sunSize", 16},
    {"sliderStackGap", 4},
    {"tileWidth", 69},
    {"tileHeight", 76},
    {"tileSwatch", 48},
    {"tileSwatchY", 0},
    {"tileGlyph", 40},
    {"tileRadius", 4},
    {"tileGutter", 0},
    {"tileSpacing", 12},
    {"tileLabelY", 60},
    {"tileHairWidth", 0},
    {"tileHairX", 0},
    {"tileHairLift", 0},
    {"tileCheck", 0},
    {"tileCheckInset", 0},
    {"layerRadius", 8},
    {"layerSpacing", 8},
    {"layerGap", 12},
    {"layerPadding", 16},
    {"illustration", 64},
    {"footerGutter", 16},
    {"footerSpacing", 8},
    {"footerHeight", 48},
    {"footerDivider", 1},
    {"blockGap", 12},
    {"buttonHeight", 32},
    {"buttonIcon", 16},
    {"buttonRadius", 4},
    {"buttonPadH", 11},
    {"buttonPadTop", 5},
    {"buttonPadBottom", 6},
    {"buttonGap", 8},
    {"pageInset", 24},
    {"sectionAbove", 20},
    {"sectionBelow", 8},
    {"choiceColumns", 3},
    {"choiceGap", 12},
    {"choiceRowGap", 24},
    {"choiceWidth", 96},
    {"choiceHeight", 48},
    {"choiceIcon", 16},
    {"choiceRadius", 4},
    {"choiceLabelGap", 8},
    {"tileBorderWidth", 1},
    {"cardHeight", 68},
    {"cardPadding", 16},
    {"cardGap", 4},
    {"cardRadius", 4},
    {"cardIcon", 20},
    {"cardIconGap", 16},
    {"cardBorderWidth", 1},
    {"scrollWidth", 12},
    {"sheetWidth", 640},
    {"sheetPad", 24},
    {"sheetEdge", 17},
    {"dialogWidth", 548},
    {"dialogHeight", 312},
    {"dialogPad", 24},
    {"dialogTitleBelow", 12},
    {"dialogButtonGap", 8},
    {"lineTitle", 36},
    {"lineH1", 28},
    {"lineH2", 20},
    {"lineH3", 20},
    {"lineH4", 20},
    {"lineBody", 20},
    {"lineCaption", 16},
    {"lineSmall", 16},
};

// Windows before build 10240 keeps its own title bar and square frame, so these shrink to 0 there.
const Metric winuiFrameMetricTable[] = {
    {"surfaceRadius", 8},
    {"surfaceBorderWidth", 1},
    {"captionHeight", 32},
    {"captionButton", 46},
    {"captionGlyph", 10},
    {"captionIcon", 16},
    {"captionPad", 16},
};

// The "mac" labels keep their fonts' own leading.
const char *const macLineTokens[] = {"lineTitle", "lineH1", "lineH2", "lineH3",
                                     "lineH4",    "lineBody", "lineCaption", "lineSmall"};

constexpr DWORD oldestFramedBuild = 10240;
constexpr int paletteEntries = 7;
constexpr DWORD paletteBytesNeeded = paletteEntries * 4;
constexpr DWORD paletteBuffer = 64;

template <size_t N> void insertMetrics(QMap<QString, qint32> &metrics, const Metric (&table)[N])
{
    for (const Metric &metric : table)
        metrics.insert(QString::fromLatin1(metric.name), metric.value);
}

QMap<QString, QColor> macColors()
{
    QMap<QString, QColor> colors;
    colors.insert(QStringLiteral("surface"), QColor(30, 30, 32, 255));
    colors.insert(QStringLiteral("tint"), QColor(0, 0, 0, 0));
    colors.insert(QStringLiteral("surfaceBorder"), white(0.12));
    colors.insert(QStringLiteral("layer"), black(0.2));
    colors.insert(QStringLiteral("layerBorder"), white(0.1));
    colors.insert(QStringLiteral("layerAlt"), black(0.2));
    colors.insert(QStringLiteral("divider"), white(0.16));
    colors.insert(QStringLiteral("rowHover"), white(0.16));
    colors.insert(QStringLiteral("fill"), white(0.16));
    colors.insert(QStringLiteral("fillHover"), white(0.16));
    colors.insert(QStringLiteral("fillPressed"), white(0.25));
    colors.insert(QStringLiteral("fillDisabled"), white(0.08));
    colors.insert(QStringLiteral("subtleHover"), white(0.16));
    colors.insert(QStringLiteral("subtlePressed"), white(0.25));
    colors.insert(QStringLiteral("controlBorder"), QColor(0, 0, 0, 0));
    colors.insert(QStringLiteral("controlBorderStrong"), QColor(0, 0, 0, 0));
    colors.insert(QStringLiteral("accentBorder"), QColor(0, 0, 0, 0));
    colors.insert(QStringLiteral("accentBorderStrong"), QColor(0, 0, 0, 0));
    colors.insert(QStringLiteral("accent"), QColor(0, 122, 255, 255));
    colors.insert(QStringLiteral("accentDisabled"), white(0.16));
    colors.insert(QStringLiteral("ready"), QColor(82, 194, 42, 255));
    colors.insert(QStringLiteral("statusIdle"), white(0.261));
    colors.insert(QStringLiteral("statusText"), white(0.5));
    colors.insert(QStringLiteral("track"), white(0.145));
    colors.insert(QStringLiteral("trackFill"), QColor(255, 255, 255, 255));
    colors.insert(QStringLiteral("knob"), QColor(255, 255, 255, 255));
    colors.insert(QStringLiteral("knobPressed"), QColor(240, 240, 240, 255));
    colors.insert(QStringLiteral("knobBorder"), black(0.15));
    colors.insert(QStringLiteral("switchBorder"), white(0.175));
    colors.insert(QStringLiteral("text"), white(0.87));
    colors.insert(QStringLiteral("textSecondary"), white(0.53));
    colors.insert(QStringLiteral("textTertiary"), white(0.5));
    colors.insert(QStringLiteral("textDisabled"), white(0.25));
    colors.insert(QStringLiteral("textOnAccent"), QColor(255, 255, 255, 255));
    colors.insert(QStringLiteral("textOnAccentSecondary"), white(0.7));
    colors.insert(QStringLiteral("textOnAccentDisabled"), white(0.5));
    colors.insert(QStringLiteral("focusOuter"), QColor(0, 122, 255, 255));
    colors.insert(QStringLiteral("focusInner"), QColor(0, 0, 0, 0));
    colors.insert(QStringLiteral("textHtmlDim"), white(0.498));
    colors.insert(QStringLiteral("mistFill"), black(0.2));
    colors.insert(QStringLiteral("mistFillHover"), black(0.4));
    colors.insert(QStringLiteral("mistBorder"), white(0.075));
    colors.insert(QStringLiteral("mistBorderHover"), white(0.15));
    colors.insert(QStringLiteral("mistGlow"), QColor(255, 255, 255, 255));
    colors.insert(QStringLiteral("footerFill"), QColor(0, 0, 0, 0));
    colors.insert(QStringLiteral("captionHover"), QColor(0, 0, 0, 0));
    colors.insert(QStringLiteral("captionPressed"), QColor(0, 0, 0, 0));
    colors.insert(QStringLiteral("closeHover"), QColor(0, 0, 0, 0));
    colors.insert(QStringLiteral("closePressed"), QColor(0, 0, 0, 0));
    return colors;
}

QMap<QString, QColor> winuiDarkColors()
{
    QMap<QString, QColor> colors;
    colors.insert(QStringLiteral("surface"), QColor(QStringLiteral("#202020")));
    colors.insert(QStringLiteral("tint"), QColor(QStringLiteral("#F2202020")));
    colors.insert(QStringLiteral("surfaceBorder"), QColor(QStringLiteral("#33000000")));
    colors.insert(QStringLiteral("layer"), QColor(QStringLiteral("#0DFFFFFF")));
    colors.insert(QStringLiteral("layerBorder"), QColor(QStringLiteral("#19000000")));
    colors.insert(QStringLiteral("layerAlt"), QColor(QStringLiteral("#0DFFFFFF")));
    colors.insert(QStringLiteral("divider"), QColor(QStringLiteral("#15FFFFFF")));
    colors.insert(QStringLiteral("rowHover"), QColor(QStringLiteral("#0FFFFFFF")));
    colors.insert(QStringLiteral("fill"), QColor(QStringLiteral("#0FFFFFFF")));
    colors.insert(QStringLiteral("fillHover"), QColor(QStringLiteral("#15FFFFFF")));
    colors.insert(QStringLiteral("fillPressed"), QColor(QStringLiteral("#08FFFFFF")));
    colors.insert(QStringLiteral("fillDisabled"), QColor(QStringLiteral("#0BFFFFFF")));
    colors.insert(QStringLiteral("subtleHover"), QColor(QStringLiteral("#0FFFFFFF")));
    colors.insert(QStringLiteral("subtlePressed"), QColor(QStringLiteral("#0AFFFFFF")));
    colors.insert(QStringLiteral("controlBorder"), QColor(QStringLiteral("#12FFFFFF")));
    colors.insert(QStringLiteral("controlBorderStrong"), QColor(QStringLiteral("#18FFFFFF")));
    colors.insert(QStringLiteral("accentBorder"), QColor(QStringLiteral("#14FFFFFF")));
    colors.insert(QStringLiteral("accentBorderStrong"), QColor(QStringLiteral("#23000000")));
    colors.insert(QStringLiteral("accent"), QColor(QStringLiteral("#60CDFF")));
    colors.insert(QStringLiteral("accentDisabled"), QColor(QStringLiteral("#28FFFFFF")));
    colors.insert(QStringLiteral("ready"), QColor(QStringLiteral("#6CCB5F")));
    colors.insert(QStringLiteral("statusIdle"), QColor(QStringLiteral("#87FFFFFF")));
    colors.insert(QStringLiteral("statusText"), QColor(QStringLiteral("#C5FFFFFF")));
    colors.insert(QStringLiteral("track"), QColor(QStringLiteral("#8BFFFFFF")));
    colors.insert(QStringLiteral("trackFill"), QColor(QStringLiteral("#60CDFF")));
    colors.insert(QStringLiteral("knob"), QColor(QStringLiteral("#000000")));
    colors.insert(QStringLiteral("knobPressed"), QColor(QStringLiteral("#000000")));
    colors.insert(QStringLiteral("knobBorder"), QColor(QStringLiteral("#18FFFFFF")));
    colors.insert(QStringLiteral("switchBorder"), QColor(QStringLiteral("#8BFFFFFF")));
    colors.insert(QStringLiteral("text"), QColor(QStringLiteral("#FFFFFF")));
    colors.insert(QStringLiteral("textSecondary"), QColor(QStringLiteral("#C5FFFFFF")));
    colors.insert(QStringLiteral("textTertiary"), QColor(QStringLiteral("#87FFFFFF")));
    colors.insert(QStringLiteral("textDisabled"), QColor(QStringLiteral("#5DFFFFFF")));
    colors.insert(QStringLiteral("textOnAccent"), QColor(QStringLiteral("#000000")));
    colors.insert(QStringLiteral("textOnAccentSecondary"), QColor(QStringLiteral("#80000000")));
    colors.insert(QStringLiteral("textOnAccentDisabled"), QColor(QStringLiteral("#87FFFFFF")));
    colors.insert(QStringLiteral("focusOuter"), QColor(QStringLiteral("#FFFFFF")));
    colors.insert(QStringLiteral("focusInner"), QColor(QStringLiteral("#B3000000")));
    colors.insert(QStringLiteral("textHtmlDim"), QColor(QStringLiteral("#C5FFFFFF")));
    colors.insert(QStringLiteral("mistFill"), QColor(QStringLiteral("#0FFFFFFF")));
    colors.insert(QStringLiteral("mistFillHover"), QColor(QStringLiteral("#15FFFFFF")));
    colors.insert(QStringLiteral("mistBorder"), QColor(QStringLiteral("#12FFFFFF")));
    colors.insert(QStringLiteral("mistBorderHover"), QColor(QStringLiteral("#18FFFFFF")));
    colors.insert(QStringLiteral("mistGlow"), QColor(QStringLiteral("#00000000")));
    colors.insert(QStringLiteral("captionHover"), QColor(QStringLiteral("#0FFFFFFF")));
    colors.insert(QStringLiteral("captionPressed"), QColor(QStringLiteral("#0AFFFFFF")));
    colors.insert(QStringLiteral("closeHover"), QColor(QStringLiteral("#C42B1C")));
    colors.insert(QStringLiteral("closePressed"), QColor(QStringLiteral("#E6C42B1C")));
    return colors;
}

QMap<QString, QColor> winuiLightColors()
{
    QMap<QString, QColor> colors;
    colors.insert(QStringLiteral("surface"), QColor(QStringLiteral("#F3F3F3")));
    colors.insert(QStringLiteral("tint"), QColor(QStringLiteral("#F2F3F3F3")));
    colors.insert(QStringLiteral("surfaceBorder"), QColor(QStringLiteral("#0F000000")));
    colors.insert(QStringLiteral("layer"), QColor(QStringLiteral("#B3FFFFFF")));
    colors.insert(QStringLiteral("layerBorder"), QColor(QStringLiteral("#0F000000")));
    colors.insert(QStringLiteral("layerAlt"), QColor(QStringLiteral("#FFFFFFFF")));
    colors.insert(QStringLiteral("divider"), QColor(QStringLiteral("#0F000000")));
    colors.insert(QStringLiteral("rowHover"), QColor(QStringLiteral("#09000000")));
    colors.insert(QStringLiteral("fill"), QColor(QStringLiteral("#B3FFFFFF")));
    colors.insert(QStringLiteral("fillHover"), QColor(QStringLiteral("#80F9F9F9")));
    colors.insert(QStringLiteral("fillPressed"), QColor(QStringLiteral("#4DF9F9F9")));
    colors.insert(QStringLiteral("fillDisabled"), QColor(QStringLiteral("#4DF9F9F9")));
    colors.insert(QStringLiteral("subtleHover"), QColor(QStringLiteral("#09000000")));
    colors.insert(QStringLiteral("subtlePressed"), QColor(QStringLiteral("#06000000")));
    colors.insert(QStringLiteral("controlBorder"), QColor(QStringLiteral("#0F000000")));
    colors.insert(QStringLiteral("controlBorderStrong"), QColor(QStringLiteral("#29000000")));
    colors.insert(QStringLiteral("accentBorder"), QColor(QStringLiteral("#14FFFFFF")));
    colors.insert(QStringLiteral("accentBorderStrong"), QColor(QStringLiteral("#66000000")));
    colors.insert(QStringLiteral("accent"), QColor(QStringLiteral("#005FB8")));
    colors.insert(QStringLiteral("accentDisabled"), QColor(QStringLiteral("#37000000")));
    colors.insert(QStringLiteral("ready"), QColor(QStringLiteral("#0F7B0F")));
    colors.insert(QStringLiteral("statusIdle"), QColor(QStringLiteral("#72000000")));
    colors.insert(QStringLiteral("statusText"), QColor(QStringLiteral("#9E000000")));
    colors.insert(QStringLiteral("track"), QColor(QStringLiteral("#72000000")));
    colors.insert(QStringLiteral("trackFill"), QColor(QStringLiteral("#005FB8")));
    colors.insert(QStringLiteral("knob"), QColor(QStringLiteral("#FFFFFF")));
    colors.insert(QStringLiteral("knobPressed"), QColor(QStringLiteral("#FFFFFF")));
    colors.insert(QStringLiteral("knobBorder"), QColor(QStringLiteral("#29000000")));
    colors.insert(QStringLiteral("switchBorder"), QColor(QStringLiteral("#72000000")));
    colors.insert(QStringLiteral("text"), QColor(QStringLiteral("#E4000000")));
    colors.insert(QStringLiteral("textSecondary"), QColor(QStringLiteral("#9E000000")));
    colors.insert(QStringLiteral("textTertiary"), QColor(QStringLiteral("#72000000")));
    colors.insert(QStringLiteral("textDisabled"), QColor(QStringLiteral("#5C000000")));
    colors.insert(QStringLiteral("textOnAccent"), QColor(QStringLiteral("#FFFFFF")));
    colors.insert(QStringLiteral("textOnAccentSecondary"), QColor(QStringLiteral("#B3FFFFFF")));
    colors.insert(QStringLiteral("textOnAccentDisabled"), QColor(QStringLiteral("#FFFFFF")));
    colors.insert(QStringLiteral("focusOuter"), QColor(QStringLiteral("#E4000000")));
    colors.insert(QStringLiteral("focusInner"), QColor(QStringLiteral("#B3FFFFFF")));
    colors.insert(QStringLiteral("textHtmlDim"), QColor(QStringLiteral("#9E000000")));
    colors.insert(QStringLiteral("mistFill"), QColor(QStringLiteral("#B3FFFFFF")));
    colors.insert(QStringLiteral("mistFillHover"), QColor(QStringLiteral("#80F9F9F9")));
    colors.insert(QStringLiteral("mistBorder"), QColor(QStringLiteral("#0F000000")));
    colors.insert(QStringLiteral("mistBorderHover"), QColor(QStringLiteral("#29000000")));
    colors.insert(QStringLiteral("mistGlow"), QColor(QStringLiteral("#00000000")));
    colors.insert(QStringLiteral("captionHover"), QColor(QStringLiteral("#09000000")));
    colors.insert(QStringLiteral("captionPressed"), QColor(QStringLiteral("#06000000")));
    colors.insert(QStringLiteral("closeHover"), QColor(QStringLiteral("#C42B1C")));
    colors.insert(QStringLiteral("closePressed"), QColor(QStringLiteral("#E6C42B1C")));
    return colors;
}

QMap<QString, qint32> macMetrics()
{
    QMap<QString, qint32> metrics;
    insertMetrics(metrics, macMetricTable);
    for (const char *name : macLineTokens)
        metrics.insert(QString::fromLatin1(name), 0);
    return metrics;
}

QMap<QString, qint32> winuiMetrics()
{
    const bool oldWindows = Vymora::windowsBuildNumber() < oldestFramedBuild;
    QMap<QString, qint32> metrics;
    insertMetrics(metrics, winuiMetricTable);
    for (const Metric &metric : winuiFrameMetricTable)
        metrics.insert(QString::fromLatin1(metric.name), oldWindows ? 0 : metric.value);
    return metrics;
}

// The face the system writes its own words in and, where a machine lacks it, DejaVu's condensed face,
// as narrow as the skin's layout expects (the plain one is wider, and bold in the tiles' captions does
// not fit). A font without a family leaves the choice to the font database's order, which drew the
// words in a mathematics face wherever one came first.
QStringList macText()
{
    return {QStringLiteral("Segoe UI"), QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")};
}

QMap<QString, QFont> macType()
{
    QMap<QString, QFont> type;
    type.insert(QStringLiteral("title"), font(macText(), 24, 700, 0.0));
    type.insert(QStringLiteral("h1"), font({QStringLiteral("Baskerville")}, 27, 400, -1.96));
    type.insert(QStringLiteral("h2"), font(macText(), 13, 600, 0.0));
    type.insert(QStringLiteral("h3"), font(macText(), 12, 600, 0.12));
    type.insert(QStringLiteral("h4"), font(macText(), 11, 500, 0.138));
    type.insert(QStringLiteral("body"), font(macText(), 13, 500, -0.097));
    type.insert(QStringLiteral("caption"), font(macText(), 11, 600, -0.055));
    type.insert(QStringLiteral("small"), font(macText(), 10, 500, -0.12));
    return type;
}

QMap<QString, QFont> winuiType()
{
    QMap<QString, QFont> type;
    type.insert(QStringLiteral("title"), font({QStringLiteral("Segoe UI Variable Display"), QStringLiteral("Segoe UI")}, 28, 600, 0.0));
    type.insert(QStringLiteral("h1"), font({QStringLiteral("Segoe UI Variable Display"), QStringLiteral("Segoe UI")}, 20, 600, 0.0));
    type.insert(QStringLiteral("h2"), font({QStringLiteral("Segoe UI Variable Text"), QStringLiteral("Segoe UI")}, 14, 600, 0.0));
    type.insert(QStringLiteral("h3"), font({QStringLiteral("Segoe UI Variable Text"), QStringLiteral("Segoe UI")}, 14, 600, 0.0));
    type.insert(QStringLiteral("h4"), font({QStringLiteral("Segoe UI Variable Text"), QStringLiteral("Segoe UI")}, 14, 400, 0.0));
    type.insert(QStringLiteral("body"), font({QStringLiteral("Segoe UI Variable Text"), QStringLiteral("Segoe UI")}, 14, 400, 0.0));
    type.insert(QStringLiteral("caption"), font({QStringLiteral("Segoe UI Variable Small"), QStringLiteral("Segoe UI")}, 12, 400, 0.0));
    type.insert(QStringLiteral("small"), font({QStringLiteral("Segoe UI Variable Small"), QStringLiteral("Segoe UI")}, 12, 400, 0.0));
    return type;
}

void fillMacTokens(Definition &definition)
{
    definition.motion.insert(QStringLiteral("duration"), 150);
    definition.motion.insert(QStringLiteral("durationFast"), 100);
    definition.glyphs.insert(QStringLiteral("settings"), QStringLiteral("qrc:/ic_gear.png"));
    definition.glyphs.insert(QStringLiteral("exit"), QStringLiteral("qrc:/ic_close.png"));
    definition.glyphs.insert(QStringLiteral("brightness"), QStringLiteral("qrc:/ic_sun.png"));
    definition.glyphs.insert(QStringLiteral("warmth"), QStringLiteral("qrc:/ic_ember.png"));
    definition.glyphs.insert(QStringLiteral("display"), QStringLiteral("qrc:/ic_screen.png"));
    definition.glyphs.insert(QStringLiteral("mirror"), QStringLiteral("qrc:/ic_mirror.png"));
    definition.glyphs.insert(QStringLiteral("extend"), QStringLiteral("qrc:/ic_extend.png"));
    definition.glyphs.insert(QStringLiteral("fit"), QStringLiteral("qrc:/ic_screen.png"));
    definition.words.insert(QStringLiteral("thisComputer"), QStringLiteral("This Mac"));
    definition.words.insert(QStringLiteral("separateDisplay"), QStringLiteral("Use As Separate Display"));
    definition.words.insert(QStringLiteral("systemDefault"), QStringLiteral("System Default"));
    definition.words.insert(QStringLiteral("largerText"), QStringLiteral("Larger Text"));
    definition.words.insert(QStringLiteral("moreSpace"), QStringLiteral("More Space"));
    definition.words.insert(QStringLiteral("defaultSize"), QStringLiteral("Default"));
    definition.words.insert(QStringLiteral("advanced"), QStringLiteral("Advanced"));
    definition.words.insert(QStringLiteral("settingsApp"), QStringLiteral("System Settings"));
}

void fillWinuiTokens(Definition &definition)
{
    definition.motion.insert(QStringLiteral("duration"), 167);
    definition.motion.insert(QStringLiteral("durationFast"), 83);
    definition.glyphs.insert(QStringLiteral("settings"), QString(QChar(0xE713)));
    definition.glyphs.insert(QStringLiteral("exit"), QString(QChar(0xE7E8)));
    definition.glyphs.insert(QStringLiteral("brightness"), QString(QChar(0xE706)));
    definition.glyphs.insert(QStringLiteral("warmth"), QString(QChar(0xE9CA)));
    definition.glyphs.insert(QStringLiteral("network"), QString(QChar(0xE839)));
    definition.glyphs.insert(QStringLiteral("display"), QString(QChar(0xE7F4)));
    definition.glyphs.insert(QStringLiteral("cursor"), QString(QChar(0xE8B0)));
    definition.glyphs.insert(QStringLiteral("color"), QString(QChar(0xE790)));
    definition.glyphs.insert(QStringLiteral("input"), QString(QChar(0xE765)));
    definition.glyphs.insert(QStringLiteral("mouse"), QString(QChar(0xE962)));
    definition.glyphs.insert(QStringLiteral("scrollDown"), QString(QChar(0xE8CB)));
    definition.glyphs.insert(QStringLiteral("scrollAcross"), QString(QChar(0xE8AB)));
    definition.glyphs.insert(QStringLiteral("clipboard"), QString(QChar(0xF0E3)));
    definition.glyphs.insert(QStringLiteral("startup"), QString(QChar(0xE7E8)));
    definition.glyphs.insert(QStringLiteral("warning"), QString(QChar(0xE7BA)));
    definition.glyphs.insert(QStringLiteral("diagnostic"), QString(QChar(0xE9D9)));
    definition.glyphs.insert(QStringLiteral("speed"), QString(QChar(0xEC4A)));
    definition.glyphs.insert(QStringLiteral("mirror"), QString(QChar(0xE8C8)));
    definition.glyphs.insert(QStringLiteral("extend"), QString(QChar(0xE7F4)));
    definition.glyphs.insert(QStringLiteral("fit"), QString(QChar(0xE9A6)));
    definition.glyphs.insert(QStringLiteral("chevron"), QString(QChar(0xE76C)));
    definition.glyphs.insert(QStringLiteral("captionClose"), QString(QChar(0xE8BB)));
    definition.glyphs.insert(QStringLiteral("captionMin"), QString(QChar(0xE921)));
    definition.glyphs.insert(QStringLiteral("captionMax"), QString(QChar(0xE922)));
    definition.glyphs.insert(QStringLiteral("captionRestore"), QString(QChar(0xE923)));
    definition.words.insert(QStringLiteral("thisComputer"), QStringLiteral("this PC"));
    definition.words.insert(QStringLiteral("separateDisplay"), QStringLiteral("Separate display"));
    definition.words.insert(QStringLiteral("systemDefault"), QStringLiteral("System default"));
    definition.words.insert(QStringLiteral("largerText"), QStringLiteral("Larger text"));
    definition.words.insert(QStringLiteral("moreSpace"), QStringLiteral("More space"));
    definition.words.insert(QStringLiteral("defaultSize"), QStringLiteral("Default"));
    definition.words.insert(QStringLiteral("advanced"), QStringLiteral("Advanced"));
    definition.words.insert(QStringLiteral("settingsApp"), QStringLiteral("Windows Settings"));
}

QColor entryColor(const unsigned char *bytes, int entry)
{
    const unsigned char *rgb = bytes + 4 * entry;
    return QColor(rgb[0], rgb[1], rgb[2], 255);
}

// Lightest first: a later entry may equal its neighbour but never be lighter.
bool isRamp(const QColor (&entries)[paletteEntries])
{
    for (int i = 0; i + 1 < paletteEntries; ++i)
        if (entries[i + 1].lightnessF() > entries[i].lightnessF())
            return false;
    return true;
}

bool readShellPalette(QColor (&entries)[paletteEntries])
{
    unsigned char bytes[paletteBuffer];
    std::memset(bytes, 0, sizeof bytes);
    DWORD size = paletteBuffer;
    const LSTATUS status =
        RegGetValueW(HKEY_CURRENT_USER, VY_W("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Accent"),
                     VY_W("AccentPalette"), RRF_RT_REG_BINARY, nullptr, bytes, &size);
    if (status != ERROR_SUCCESS || size < paletteBytesNeeded)
        return false;
    for (int i = 0; i < paletteEntries; ++i)
        entries[i] = entryColor(bytes, i);
    return isRamp(entries);
}

AccentPalette fallbackPalette(const QColor &fallback)
{
    // Before build 10240 the shell has no accent of its own to match: the program's orange stands in.
    const QColor base = Vymora::windowsBuildNumber() < oldestFramedBuild ? QColor(255, 136, 0) : fallback;
    return AccentPalette{base, base, base, base, base, base, base, false};
}

} // namespace

const Definition *find(const QString &name)
{
    if (name == mac().name)
        return &mac();
    if (name == winui().name)
        return &winui();
    return nullptr;
}

QStringList names()
{
    return {mac().name, winui().name};
}

QString defaultName()
{
    return winui().name;
}

const Definition &mac()
{
    static const Definition definition = [] {
        Definition built;
        buildMac(built);
        return built;
    }();
    return definition;
}

const Definition &winui()
{
    static const Definition definition = [] {
        Definition built;
        buildWinui(built);
        return built;
    }();
    return definition;
}

void buildMac(Definition &definition)
{
    definition.name = QStringLiteral("mac");
    definition.title = QStringLiteral("macOS");
    definition.family = Family::mac;
    definition.material = 0;
    definition.followsDesktop = false;
    definition.darkColors = macColors();
    definition.metrics = macMetrics();
    definition.type = macType();
    fillMacTokens(definition);
}

void buildWinui(Definition &definition)
{
    definition.name = QStringLiteral("winui");
    definition.title = QStringLiteral("Windows 11");
    definition.family = Family::winui;
    definition.style = QStringLiteral("FluentWinUI3");
    definition.material = 2;
    definition.followsDesktop = true;
    definition.iconFonts = {QStringLiteral("Segoe Fluent Icons"), QStringLiteral("Segoe MDL2 Assets")};
    definition.darkColors = winuiDarkColors();
    definition.lightColors = winuiLightColors();
    definition.darkColors.insert(QStringLiteral("footerFill"), QColor(QStringLiteral("#08FFFFFF")));
    definition.lightColors.insert(QStringLiteral("footerFill"), QColor(QStringLiteral("#05000000")));
    definition.metrics = winuiMetrics();
    definition.type = winuiType();
    fillWinuiTokens(definition);
}

QColor white(double alpha)
{
    return QColor::fromRgbF(1, 1, 1, float(alpha));
}

QColor black(double alpha)
{
    return QColor::fromRgbF(0, 0, 0, float(alpha));
}

QFont font(const QStringList &families, int pixelSize, int weight, double letterSpacing)
{
    QFont made;
    made.setFamily(families.isEmpty() ? QString() : families.first());
    made.setFamilies(families);
    made.setPixelSize(pixelSize);
    made.setWeight(QFont::Weight(weight));
    if (letterSpacing != 0.0)
        made.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return made;
}

AccentPalette accentPalette(const QColor &fallback)
{
    QColor entries[paletteEntries];
    if (!readShellPalette(entries))
        return fallbackPalette(fallback);
    return AccentPalette{entries[3], entries[2], entries[1], entries[0], entries[4], entries[5], entries[6], true};
}

} // namespace SkinDefs
