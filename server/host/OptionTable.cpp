/*
 * Keeps the server's own command line options as rows of one table and builds the parser's options
 * from them. buildOptionTable turns the rows into QCommandLineOption objects through makeOption,
 * in table order. optionTakesValue searches the same rows, so the parser and the raw argument
 * reader agree on which options take the next entry as their value. Options with optional words,
 * such as -c 25 2, stand in the table as plain flags, and RawArguments.cpp reads their words from
 * the raw list.
 */
#include "server/host/OptionTable.h"

#include "server/platform/windows/CaptureBackendRow.h"

#include <QCommandLineParser>

namespace Vymora {

namespace {

// One row of the table. The braces of a row fill the members in this order, so a new member goes
// last, with a default, as listing does: a row that stops after its help leaves it null.
struct OptionSpec {
    const char *shortName; // null when the option has only a long form
    // Without the dashes, and never null: makeOption and optionTakesValue both use it unchecked.
    const char *longName;
    const char *valueName; // null for a flag
    // What the parser's value() returns when the option is not given; isSet() stays false then. It
    // has no effect on a flag, since makeOption passes it on only together with a value name.
    const char *defaultValue;
    // UTF-8 text. It must contain "%1" when the row has a listing, and is shown exactly as written
    // when it has none.
    const char *help;
    // Fills the help's "%1" with a list the option's words come from; null for a help that is whole.
    QString (*listing)() = nullptr;
};

// The --capture help's lines of this platform's backends, each name padded to the column its
// description starts at, which the lines after a description's first keep.
QString captureBackendLines()
{
    // A line is two spaces, the name padded to column - 4 = 16 characters, and ": ", which makes
    // 20 before the description. The indent has the same 20 spaces, so a description's later lines
    // start right below its first.
    constexpr int column = 20;
    const QString indent(column, QLatin1Char(' '));
    QString lines;
    for (const CaptureBackendRow &row : captureBackendRows()) {
        // A row without help text stays out of the list rather than showing a name with nothing
        // after its colon.
        if (!row.help)
            continue;
        QString name = QLatin1String(row.name);
        // The mark is added before the padding, so it counts towards the 16 characters: being 10
        // long, it leaves 6 for the name itself. It has to agree with the "auto" default in the
        // --capture row below.
        if (row.backend == CaptureBackend::Auto)
            name += QStringLiteral(" (default)");
        // leftJustified pads but does not cut, so a label over 16 characters would push its
        // description out of the column.
        lines += QStringLiteral("  ") + name.leftJustified(column - 4) + QStringLiteral(": ")
            + QString::fromUtf8(row.help).replace(QLatin1Char('\n'), QLatin1Char('\n') + indent) + QLatin1Char('\n');
    }
    // The text ends in a line break because the --capture help goes straight on after its "%1"
    // with "Naming one forces it".
    return lines;
}

// The order of the rows is the order of the help. A null value name has a meaning beyond the help:
// rows such as -c, -g or -R take optional words, yet are flags here so that the bare option is
// accepted. Giving one a value name would make the parser demand a value, and optionTakesValue
// would claim exactly one following entry for it. Where a default is also spelled out in the help,
// as 5901 is for the port, the two must be changed together. The quality default of 0 lies outside
// 1-100 and so cannot be mistaken for a chosen quality.
const OptionSpec optionSpecs[] = {
    {"p", "port", "port", "5901", "Port to listen on (default: 5901)"},
    {nullptr, "usb", nullptr, nullptr, "Enable USB accessory mode (libusb + AOA) in addition to TCP"},
    {nullptr, "auth", nullptr, nullptr, "Enable authentication (coming soon)"},
    {"c", "virtual-cursor", nullptr, nullptr,
     "Virtual cursor - draw a crosshair at the pointer into the frames sent.\n"
     "Optional: -c [size] [border] where size is 1-100 (default 3) and border is 1-50 (default 1).\n"
     "Examples: -c (size 3), -c 25 (25 pixel box), -c 25 2 (25 pixel box, border 2)"},
    {"i", "show-cursor", nullptr, nullptr,
     "Show the server-side cursor in the screen capture, instead of using local cursor.\n"},
    {"b", "local-cursor", nullptr, nullptr,
     "Configure the cursor pipeline.\n"
     "  (no -b)         : Send cursor shapes and the pointer position to the client\n"
     "  -b              : No cursor pipeline; the cursor stays in the captured frames\n"
     "  -b !            : RichCursor legacy mode (shapes only as RichCursor)"},
    {"n", "night-mode", nullptr, nullptr,
     "Night mode - dim display brightness.\nOptional: -n [percent] where percent is 1-100 (default 50).\n"
     "Examples: -n (50% brightness), -n 64 (64% brightness), -n 25 (25% brightness)"},
    {"g", "gray-mode", nullptr, nullptr,
     "Gray mode - force grayscale conversion.\n"
     "Optional: -g [channels] where channels can be r, g, b or any combination\n"
     "Examples: -g (all channels, default gray), -g r (red-only), -g g b (cyan)"},
    {"N", "color-matrix", nullptr, nullptr,
     "Color matrix - dim or mix the color channels.\n"
     "  -N 50           : Dim all channels to 50%\n"
     "  -N 64 50.2 57.5 : Dim red, green and blue independently (percent)\n"
     "  -N (9 numbers)  : 3x3 mix in percent, three numbers per output channel R, G, B\n"
     "  -N (25 numbers) : Full 5x5 matrix, row by row (inputs R, G, B, A, constant)"},
    {"f", "fine-scrolling", nullptr, nullptr,
     "Fine scrolling - send wheel events as pixel amounts (default: 30 pixels per event).\n"
     "Optional: -f [vertical] [horizontal] where each is 1-1000\n"
     "Examples: -f 50 (50 pixels both), -f 100 50 (100 vertical, 50 horizontal)"},
    {"w", "wheel-lines", nullptr, nullptr,
     "Wheel scrolling lines - customize line-based scrolling (default: 3 lines per event).\n"
     "Optional: -w alone = 1 line, -w [vertical] [horizontal] = custom amounts\n"
     "Examples: -w 5 (5 lines both), -w 3 5 (3 vertical, 5 horizontal)"},
    {"r", "reverse-scroll", nullptr, nullptr,
     "Reverse scroll direction.\nOptional: -r alone = reverse vertical only\n"
     "          -r h = reverse horizontal only\n          -r vh or -r hv = reverse both"},
    {"k", "no-swap-meta-alt", nullptr, nullptr,
     "Configure modifier key mapping.\n  -k              : Do not swap Windows and Alt keys\n"
     "  -k !            : Ctrl-to-Meta mode (LCtrl->Super, RCtrl->LCtrl, RAlt->RSuper)\n"
     "  -k @            : Ctrl-to-Meta+Click mode (LCtrl->Super, RAlt->LCtrl, RCtrl->Left Click)"},
    {"t", "sticky-keys", nullptr, nullptr,
     "Enable Sticky Keys emulation for one-handed use and thumb keyboards.\n"
     "Modifier keys (Shift, Ctrl, Windows, Alt) lock when pressed, and unlock\n"
     "when pressed again or when any non-modifier key is pressed.\n"
     "Locked modifiers apply to both keyboard and mouse events."},
    {"m", "ignore-middle-mouse", nullptr, nullptr,
     "Ignore all middle mouse button events.\n"
     "Useful for pointing stick input devices where the middle mouse button\n"
     "is reserved for scrolling by the client's operating system."},
    {"x", "clipboard", nullptr, nullptr,
     "Turn clipboard synchronisation off (it is on unless this option is given)."},
    {nullptr, "profile", nullptr, nullptr,
     "Print where each frame's time goes - acquire, reduce, readback, damage,\n"
     "convert, encode, write - as a mean/p50/p95/max distribution every five\n"
     "seconds, with the frame rate and wire throughput beside it. Reporting\n"
     "stops when frames stop, so a quiet log means a quiet session rather than\n"
     "a broken counter."},
    {nullptr, "no-hwdirty", nullptr, nullptr,
     "Windows: diff the whole frame on the CPU to find what changed, instead of\n"
     "letting DXGI Desktop Duplication say. The hardware rects are used by\n"
     "default and are refused on any anomaly, so this is for pinning a\n"
     "suspected driver bug rather than for ordinary use."},
    {nullptr, "os-damage", nullptr, nullptr, "Accepted for compatibility; has no effect on this system."},
    {nullptr, "apple-scale", nullptr, nullptr, "Accepted for compatibility; has no effect on this system."},
    {nullptr, "capture", "backend", "auto",
     "Which way of getting the screen to use.\n"
     "%1"
     "Naming one forces it, which is how a path gets exercised on a machine\n"
     "that would not otherwise choose it - the Windows 7 blit on a Windows 11\n"
     "desktop, say. A forced choice is never silently substituted: if it\n"
     "cannot start, the server says so and stops.",
     captureBackendLines},
    {"q", "quantize", nullptr, nullptr,
     "Quantize mode - reduce colors to 6-bit depth (64 shades) for testing.\n"
     "Works with 24-bit RGB and 8-bit grayscale (255,0,0) modes only.\n"
     "Helps test if stuttering is from color depth vs conversion overhead."},
    {"Q", "force-format", nullptr, nullptr,
     "Force reduced pixel format for third-party clients.\n"
     "  -Q              : 15-bit color (5-5-5 RGB in 16bpp wire format)\n"
     "  -Q !            : 6-bit color (2-2-2 RGB in 8bpp wire format)\n"
     "  -Q @           : 6-bit color with Bayer dithering (better gradients/photos)\n"
     "Overrides the server's advertised format and any client-requested format."},
    {"j", "jpeg-quality", "quality", "0",
     "JPEG quality level (1-100).\n  -j 80           : Fixed quality 80% (overrides client preference)\n"
     "  (no -j)         : Use client's preferred quality"},
    {"s", "chroma-subsampling", nullptr, nullptr,
     "Chroma subsampling of JPEG tiles.\n"
     "  -s              : Always subsample, 4:2:2\n"
     "  -s !            : Always subsample, 4:2:0\n"
     "  -s 80           : 4:2:2 only below JPEG quality 80 (threshold 1-100)\n"
     "  -s ! 80         : 4:2:0 only below JPEG quality 80\n"
     "  (no -s)         : Full chroma"},
    {"y", "hyperjpg", nullptr, nullptr,
     "Configure HyperJPG, Vymora's dynamic per-rect adaptive quality engine.\n"
     "Analyzes each rectangle's color complexity and automatically adjusts:\n"
     "  - JPEG quality (60-95 based on complexity)\n"
     "  - Chroma subsampling (4:4:4, 4:2:2, or 4:2:0 based on complexity)\n"
     "  (no -y)         : Enable HyperJPG\n  -y !            : Enable HyperJPG with debug mode\n"
     "  -y              : Disable HyperJPG\n"
     "Remains fully standards-compliant JPEG for maximum client compatibility."},
    {"z", "vy", nullptr, nullptr,
     "Enable length prefix optimizations for JPEG and HyperJPEG encodings.\n"
     "Note that this flag breaks compatibility with some third-party VNC clients.\n"},
    {"C", "invert-update-mode", nullptr, nullptr,
     "Invert the framebuffer update mode.\n"
     "Default: Vy mode uses constant (push) updates, non-Vy mode uses request-response.\n"
     "With -C: Vy mode uses request-response, non-Vy mode uses constant (push) updates."},
    {"d", "display-helper", nullptr, nullptr,
     "Create a virtual display when a client connects, release it when the\n"
     "last one leaves. The primary display is mirrored to it by default."},
    {nullptr, "standalone-display", nullptr, nullptr,
     "Create the virtual display immediately, without waiting for a client."},
    {nullptr, "video-hz", "hz", nullptr,
     "Fastest video may be composed and sent over the network, in Hz\n"
     "(default 90). The rate used is the client's panel rate divided by\n"
     "a whole number, so this is a ceiling rather than the rate itself.\n"
     "The pointer always runs at the panel rate. USB ignores this."},
    {nullptr, "video-codec", nullptr, nullptr,
     "Describe the screen as one inter-coded video frame rather than as\n"
     "tiles. Four to six times smaller on scrolling text, which is the\n"
     "only content the tile coder cannot get under, at the cost of being\n"
     "lossy and of always sending the whole screen. Needs a client with a\n"
     "software decoder; without one this is ignored and tiles are sent."},
    {nullptr, "video-bitrate", "kbps", nullptr,
     "What the video coder may spend, in kilobits per second\n"
     "(default 6000). Sized against the link rather than the picture:\n"
     "a stream that stays inside a share of what the air carries cannot\n"
     "build the send queue that shows up as a lurch."},
    {nullptr, "install-driver", "inf", nullptr,
     "Create the virtual display device and bind the given driver package\n"
     "to it. Requires administrator rights; run once by the installer."},
    {nullptr, "repair-driver", nullptr, nullptr,
     "Restart the virtual display device, for when it is installed but\n"
     "not running. Requires administrator rights."},
    {nullptr, "uninstall-driver", "inf", "",
     "Remove the virtual display device, and the driver package it was\n"
     "installed from if the INF is given. Requires administrator rights."},
    {nullptr, "usb-probe", nullptr, nullptr,
     "Report every USB device, its interfaces and endpoints, what driver\n"
     "is bound to each, and the result of opening and claiming the AOA\n"
     "accessory interface. Prints a diagnosis and exits without starting\n"
     "a server. Exit 0 nothing wrong, 1 cannot probe, 2 fault diagnosed."},
    {nullptr, "usb-probe-readonly", nullptr, nullptr, "Like --usb-probe, but does not open or claim anything."},
    {nullptr, "usb-bench", "seconds", "10",
     "Measure the cable: round-trip latency and bulk throughput, with no\n"
     "capture or encoder in the way. Needs the ZT-4 app connected, and\n"
     "answers whether a slow picture is the link or the encoder."},
    {nullptr, "usb-bench-frame", "kib", "256", "Bulk frame size for --usb-bench, in KiB."},
    {nullptr, "usb-debug", "level", "1",
     "USB log detail: 0 faults only, 1 state changes (default), 2 every\n"
     "transfer plus libusb's own logging."},
    {nullptr, "install-usb-driver", "inf", "",
     "Bind WinUSB to the ZT-4's accessory interface, without which libusb\n"
     "cannot open it on Windows. Stages the package and binds it to the\n"
     "device if one is connected. Requires administrator rights."},
    {nullptr, "uninstall-usb-driver", "inf", "",
     "Remove the accessory WinUSB package from the driver store.\nRequires administrator rights."},
    {nullptr, "stop", nullptr, nullptr,
     "Ask a running server on this desktop to shut down cleanly, and\n"
     "wait for it to finish. Always use this rather than killing the\n"
     "process, which strands the ZT-4's USB interface until the cable\n"
     "is unplugged."},
    {"T", "test-pattern", nullptr, nullptr,
     "Use test pattern instead of real screen capture.\n"
     "Usage: -T [width]x[height] (default: 800x600)\nExample: -T 1920x1080"},
    {nullptr, "fps", "fps", nullptr,
     "Frame rate, 1-120. Checked and accepted; the pace follows the\n"
     "client's panel rate and --video-hz."},
    {"R", "resize", nullptr, nullptr,
     "Resize the picture sent to clients.\n"
     "Usage: -R [width] [height] [!] (default: 1584 1184)\n"
     "A trailing ! scales the cursor shape with the picture.\nExample: -R 1920 1080 !"},
    {nullptr, "ipc", "path", nullptr,
     "IPC socket path for communication with tray application.\n"
     "Used internally when launched by the Vymora tray application."},
    {nullptr, "setup-mode", nullptr, nullptr,
     "Initial setup mode - defer beacon and server start until commanded via IPC.\n"
     "Used internally during first-run permission setup."},
};

static_assert(sizeof(optionSpecs) / sizeof(optionSpecs[0]) == 49, "the server has 49 options");

// Builds the parser's option from a row. A row's value name decides which constructor is used, and
// with it whether the parser expects a value.
QCommandLineOption makeOption(const OptionSpec &option)
{
    // Both names lead to the same option, so after -p 5902 a question for "port" finds it, and
    // callers can ask by the long name alone.
    QStringList names;
    if (option.shortName)
        names << QLatin1String(option.shortName);
    names << QLatin1String(option.longName);
    // Only a help with a listing goes through arg(). The others contain percent signs as plain
    // text, as in "50% brightness", and have no marker to fill. The list is made here, while the
    // option is built.
    const QString help = option.listing ? QString::fromUtf8(option.help).arg(option.listing())
                                        : QString::fromUtf8(option.help);
    // Without a value name the parser treats the option as a flag and leaves a word after it among
    // the positional arguments.
    if (!option.valueName)
        return QCommandLineOption(names, help);
    // A row without a default, such as --fps, gets a null string, so value() is empty until the
    // option is given.
    return QCommandLineOption(names, help, QLatin1String(option.valueName),
                              option.defaultValue ? QLatin1String(option.defaultValue) : QString());
}

} // namespace

// Compares the whole entry with both spellings, respecting case, since -q and -Q or -c and -C are
// different options. "--port" gives true, while "--port=5902" matches no row and gives false: its
// value sits in the same entry, so the next one must not be skipped.
bool optionTakesValue(const QString &entry)
{
    for (const OptionSpec &option : optionSpecs) {
        // Flags are passed over even when they have optional words. How many words follow one of
        // those is decided by rawOptions in RawArguments.cpp.
        if (!option.valueName)
            continue;
        if (entry == QLatin1String("--") + QLatin1String(option.longName))
            return true;
        // Many rows have no short name, and the null test must come before the pointer is turned
        // into a string.
        if (option.shortName && entry == QLatin1Char('-') + QLatin1String(option.shortName))
            return true;
    }
    // Help and version end here too: they are not in the table and take no value.
    return false;
}

// Must run before the parser parses, or the options would be reported as unknown, and once per
// parser, since a name can be registered only once.
void buildOptionTable(QCommandLineParser &parser)
{
    parser.setApplicationDescription(QStringLiteral("Vymora server"));
    // These two claim -h and -v, and on Windows -? as well, along with their long names. A row
    // must not use them, because the parser refuses an option whose name is already taken.
    parser.addHelpOption();
    parser.addVersionOption();
    for (const OptionSpec &option : optionSpecs)
        parser.addOption(makeOption(option));
}

} // namespace Vymora
