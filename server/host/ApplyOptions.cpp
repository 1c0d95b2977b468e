#include "server/host/ApplyOptions.h"

#include "server/base/ServerConfig.h"
#include "server/host/HostOutput.h"
#include "server/host/RawArguments.h"
#include "server/platform/windows/CaptureBackendRow.h"
#include "server/trace/FlightRecorder.h"

#include <QCommandLineParser>

namespace Vymora {

namespace {

constexpr uint16_t traceServerPort = 5898;

bool optionalIntWithin(const QCommandLineParser &parser, const QString &name, int min, int max, int &value)
{
    if (!parser.isSet(name))
        return true;
    bool ok = false;
    const int parsed = parser.value(name).toInt(&ok, 10);
    if (!ok || parsed < min || parsed > max)
        return false;
    value = parsed;
    return true;
}

// The words --capture takes on this platform, as the help lists them: "auto, dda, ...".
QString listedBackends()
{
    QStringList names;
    for (const CaptureBackendRow &row : captureBackendRows()) {
        if (row.help)
            names << QLatin1String(row.name);
    }
    return names.join(QStringLiteral(", "));
}

bool applyCaptureBackend(const QCommandLineParser &parser, ServerConfig &config)
{
    if (!parser.isSet(QStringLiteral("capture")))
        return true;
    const QString name = parser.value(QStringLiteral("capture"));
    CaptureBackend backend = CaptureBackend::Auto;
    if (!parseCaptureBackend(name.toLatin1().constData(), backend)) {
        printErrorLine(QStringLiteral("--capture: no such backend as \"%1\"; it is one of %2").arg(name, listedBackends()));
        return false;
    }
    config.captureBackend = int32_t(backend);
    return true;
}

bool applyVideo(const QCommandLineParser &parser, ServerConfig &config)
{
    int hz = config.videoHzCeiling;
    if (!optionalIntWithin(parser, QStringLiteral("video-hz"), 15, 240, hz)) {
        printErrorLine(QStringLiteral("--video-hz must be between 15 and 240"));
        return false;
    }
    config.videoHzCeiling = hz;
    printLine(QStringLiteral("video ceiling: %1Hz over the network").arg(hz));
    config.videoCodec = parser.isSet(QStringLiteral("video-codec"));
    int kbps = config.videoBitrate / 1000;
    if (!optionalIntWithin(parser, QStringLiteral("video-bitrate"), 500, 100000, kbps)) {
        printErrorLine(QStringLiteral("--video-bitrate must be between 500 and 100000"));
        return false;
    }
    config.videoBitrate = kbps * 1000;
    return true;
}

const char *keyswapLine(int mode)
{
    switch (mode) {
    case 1:
        return "enabled: keyswap (swap meta and alt)";
    case 2:
        return "enabled: keyswap (ctrl-to-meta: LCtrl->Meta, RCtrl->LCtrl, RAlt->RMeta)";
    case 3:
        return "enabled: keyswap (ctrl-to-meta+click: LCtrl->Meta, RAlt->LCtrl, RCtrl->LeftClick)";
    default:
        return nullptr;
    }
}

const char *forceFormatLine(const ServerConfig &config)
{
    if (config.forceFormat == 1)
        return "enabled: force 15-bit color (RGB555 in 16bpp)";
    if (config.forceFormat == 2 && config.forceFormatDither)
        return "enabled: force 6-bit color with Bayer dithering (RGB222 in 8bpp)";
    if (config.forceFormat == 2)
        return "enabled: force 6-bit color (RGB222 in 8bpp)";
    return nullptr;
}

void printIf(bool condition, const QString &line)
{
    if (condition)
        printLine(line);
}

void printIf(const char *line)
{
    if (line)
        printLine(QLatin1String(line));
}

void printSummary(const ServerConfig &config)
{
    printIf(config.videoCodec, QStringLiteral("enabled: video codec (%1 kbit/s)").arg(config.videoBitrate / 1000));
    printIf(!config.hideCaptureCursor, QStringLiteral("enabled: server-side cursor"));
    printIf(config.displayHelper, config.standaloneDisplay ? QStringLiteral("enabled: display helper (standalone)")
                                                           : QStringLiteral("enabled: display helper"));
    printIf(config.nightMode, QStringLiteral("enabled: night mode (%1% brightness)").arg(config.nightBrightness));
    printIf(config.colorMatrixOn, QStringLiteral("enabled: color matrix"));
    printIf(keyswapLine(config.keyswapMode));
    printIf(config.clipboardSync, QStringLiteral("enabled: clipboard"));
    printIf(config.quantize, QStringLiteral("enabled: quantization (6-bit color depth, 64 shades)"));
    printIf(forceFormatLine(config));
    printIf(config.ignoreMiddleMouse, QStringLiteral("enabled: ignore middle mouse button"));
    printIf(config.stickyKeys, QStringLiteral("enabled: sticky keys"));
    const auto backend = CaptureBackend(config.captureBackend);
    printIf(backend != CaptureBackend::Auto,
            QStringLiteral("enabled: capture backend %1").arg(QLatin1String(captureBackendName(backend))));
}

QString grayChannels(const ServerConfig &config)
{
    QStringList letters;
    if (config.grayRed)
        letters << QStringLiteral("R");
    if (config.grayGreen)
        letters << QStringLiteral("G");
    if (config.grayBlue)
        letters << QStringLiteral("B");
    return letters.join(QLatin1Char('+'));
}

void applyPointerOptions(const QCommandLineParser &parser, const QStringList &list, ServerConfig &config)
{
    if (parser.isSet(QStringLiteral("c"))) {
        config.virtualCursor = true;
        parseVirtualCursor(list, config);
        printLine(QStringLiteral("enabled: virtual cursor with size=%1, border=%2")
                      .arg(config.virtualCursorSize)
                      .arg(config.virtualCursorBorder));
    }
    if (parser.isSet(QStringLiteral("g"))) {
        config.grayMode = true;
        parseGrayMode(list, config);
        printLine(QStringLiteral("enabled: grayscale (channels: %1)").arg(grayChannels(config)));
    }
    if (parser.isSet(QStringLiteral("f"))) {
        config.fineScrolling = true;
        parseFineScrolling(list, config);
        const int v = config.fineScrollVertical;
        const int h = config.fineScrollHorizontal;
        printLine(v == h ? QStringLiteral("enabled: fine scrolling (%1 pixels per wheel event)").arg(v)
                         : QStringLiteral("enabled: fine scrolling (%1 pixels vertical, %2 pixels horizontal)")
                               .arg(v)
                               .arg(h));
    }
    parseWheelLines(list, config);
    if (parser.isSet(QStringLiteral("w"))) {
        const int v = config.wheelLinesVertical;
        const int h = config.wheelLinesHorizontal;
        printLine(v == h ? QStringLiteral("enabled: wheel scrolling %1 lines per wheel event").arg(v)
                         : QStringLiteral("enabled: wheel scrolling %1 lines vertical, %2 lines horizontal")
                               .arg(v)
                               .arg(h));
    }
    parseReverseScroll(list, config);
    if (config.reverseScrollVertical && config.reverseScrollHorizontal)
        printLine(QStringLiteral("enabled: scroll inversion, BOTH vertical and horizontal"));
    else if (config.reverseScrollVertical)
        printLine(QStringLiteral("enabled: scroll inversion, VERTICAL only"));
    else if (config.reverseScrollHorizontal)
        printLine(QStringLiteral("enabled: scroll inversion, HORIZONTAL only"));
}

void applyProtocolOptions(const QCommandLineParser &parser, const QStringList &list, ServerConfig &config)
{
    const bool vy = parser.isSet(QStringLiteral("vy"));
    config.ownProtocol = vy || config.usbEnabled;
    if (config.ownProtocol && !vy)
        printLine(QStringLiteral("enabled: Vy client protocol (implied by USB)"));
    if (!config.ownProtocol)
        printLine(QStringLiteral("enabled: third-party client compatibility"));

    config.invertUpdateMode = parser.isSet(QStringLiteral("invert-update-mode"));
    if (config.invertUpdateMode)
        printLine(config.ownProtocol
                      ? QStringLiteral("enabled: request-response update mode (inverted from Vy default)")
                      : QStringLiteral("enabled: constant (push) update mode (inverted from non-Vy default)"));

    parseLocalCursor(list, config);
    if (config.cursorPipeline)
        printLine(config.richCursorOnly ? QStringLiteral("enabled: cursor (RichCursor legacy mode)")
                                        : QStringLiteral("enabled: cursor"));
    if (config.cursorPositionBroadcast)
        printLine(QStringLiteral("enabled: cursor position broadcast"));
}

bool applyEncodingOptions(const QCommandLineParser &parser, const QStringList &list, ServerConfig &config)
{
    if (!parseJpegQuality(list, config) || !parseChromaSubsampling(list, config))
        return false;
    parseHyperJpg(list, config);
    if (config.hyperJpg)
        printLine(config.hyperJpgDebug ? QStringLiteral("enabled: HyperJPG with DEBUG MODE")
                                       : QStringLiteral("enabled: HyperJPG"));
    int fps = 0;
    if (!optionalIntWithin(parser, QStringLiteral("fps"), 1, 120, fps)) {
        printErrorLine(QStringLiteral("Invalid FPS value: %1 (must be 1-120)").arg(parser.value(QStringLiteral("fps"))));
        return false;
    }
    return true;
}

bool applyFrameSizeOptions(const QCommandLineParser &parser, const QStringList &list, ServerConfig &config)
{
    if (parser.isSet(QStringLiteral("resize"))) {
        if (!parseResize(list, config))
            return false;
        const ResizeTarget target = config.resize.load();
        printLine(QStringLiteral("enabled: %1x%2 resize%3")
                      .arg(target.width)
                      .arg(target.height)
                      .arg(config.resizeCursor ? QStringLiteral(" cursor") : QString()));
    }
    if (parser.isSet(QStringLiteral("test-pattern"))) {
        if (!parseTestPattern(list, config))
            return false;
        printLine(QStringLiteral("enabled: test pattern %1x%2").arg(config.testPatternWidth).arg(config.testPatternHeight));
    }
    return true;
}

} // namespace

bool applyOptions(const QCommandLineParser &parser, const QStringList &list, ServerConfig &config)
{
    for (const QString &word : strayWords(list))
        printErrorLine(QStringLiteral("Ignoring argument: %1 (no option takes it)").arg(word));
    config.usbEnabled = parser.isSet(QStringLiteral("usb"));
    if (config.usbEnabled)
        printLine(QStringLiteral("enabled: accessory mode"));
    config.hideCaptureCursor = !parser.isSet(QStringLiteral("show-cursor"));
    config.nightMode = parser.isSet(QStringLiteral("night-mode"));
    if (config.nightMode)
        config.nightBrightness = parseNightMode(list);
    parseKeyswap(list, config);
    config.clipboardSync = !parser.isSet(QStringLiteral("clipboard"));
    config.profile = parser.isSet(QStringLiteral("profile"));
    FlightRecorder::instance().start(traceServerPort);
    FlightRecorder::instance().nameThread("main");
    // The profile report reads the recorder like a trace client, so it keeps it recording.
    if (config.profile)
        FlightRecorder::instance().addReader();
    config.hardwareDirtyRects = !parser.isSet(QStringLiteral("no-hwdirty"));
    if (!applyCaptureBackend(parser, config))
        return false;
    config.quantize = parser.isSet(QStringLiteral("quantize"));
    parseForceFormat(list, config);
    config.ignoreMiddleMouse = parser.isSet(QStringLiteral("ignore-middle-mouse"));
    config.stickyKeys = parser.isSet(QStringLiteral("sticky-keys"));
    config.standaloneDisplay = parser.isSet(QStringLiteral("standalone-display"));
    config.displayHelper = parser.isSet(QStringLiteral("display-helper")) || config.standaloneDisplay;
    if (!applyVideo(parser, config))
        return false;
    printSummary(config);
    applyPointerOptions(parser, list, config);
    applyProtocolOptions(parser, list, config);
    return applyEncodingOptions(parser, list, config) && applyFrameSizeOptions(parser, list, config);
}

bool parsePort(const QCommandLineParser &parser, uint16_t &port)
{
    const QString text = parser.value(QStringLiteral("port"));
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok || value < 1 || value > 65535) {
        printErrorLine(QStringLiteral("Invalid port number: %1").arg(text));
        return false;
    }
    port = uint16_t(value);
    return true;
}

} // namespace Vymora
