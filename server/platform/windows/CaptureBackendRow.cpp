/*
 * Keeps the table of capture backends and looks rows up by value or by word. Parsing walks the
 * rows in order and compares the text with each row's name and second word; the reverse lookup
 * turns a value into its row or printed name. The table is built on first use and never changed,
 * so pointers to its rows stay valid until the program ends.
 */
#include "server/platform/windows/CaptureBackendRow.h"

#include "server/platform/windows/DdaSource.h"
#include "server/platform/windows/GdiSource.h"
#include "server/platform/windows/IddCaptureSource.h"
#include "server/platform/windows/WgcSource.h"

namespace Vymora {

namespace {

// Gives each source class a plain function that fits the row's make field. The source is only
// constructed here; openSource opens it.
template <typename Source>
std::unique_ptr<ICaptureSource> make()
{
    return std::make_unique<Source>();
}

// Only text is folded to lower case, so name must be lower case already.
bool matchesLowerCase(const char *text, const char *name)
{
    for (; *text && *name; ++text, ++name) {
        const char c = *text >= 'A' && *text <= 'Z' ? char(*text - 'A' + 'a') : *text;
        if (c != *name)
            return false;
    }
    // The loop also stops when just one word has ended, so both must be at their end: "dd" and
    // "ddaa" both fail against "dda".
    return *text == 0 && *name == 0;
}

bool namedBy(const CaptureBackendRow &row, const char *text)
{
    // otherWord must be tested first, because matchesLowerCase reads through both pointers.
    return matchesLowerCase(text, row.name) || (row.otherWord && matchesLowerCase(text, row.otherWord));
}

} // namespace

const std::vector<CaptureBackendRow> &captureBackendRows()
{
    static const std::vector<CaptureBackendRow> rows = {
        {CaptureBackend::Auto, "auto", nullptr, "the best one this machine has", nullptr, nullptr},
        {CaptureBackend::Dda, "dda", "duplication", "Desktop Duplication; Windows 8 and later",
         "through Desktop Duplication", make<DdaSource>},
        {CaptureBackend::Wgc, "wgc", nullptr, "Windows.Graphics.Capture; Windows 10 1903 and later",
         "through Windows.Graphics.Capture", make<WgcSource>},
        {CaptureBackend::Gdi, "gdi", nullptr, "blit the screen; the only one Windows 7 has", "through GDI",
         make<GdiSource>},
        {CaptureBackend::Idd, "idd", nullptr,
         "the virtual display driver's own frames, already at\n"
         "the tablet's size and with the compositor's damage",
         "from the virtual display driver", make<IddCaptureSource>},
        {CaptureBackend::Sck, "sck", nullptr, nullptr, nullptr, nullptr},
        {CaptureBackend::Cgds, "cgds", "cg", nullptr, nullptr, nullptr},
    };
    return rows;
}

const CaptureBackendRow *captureBackendRow(CaptureBackend backend)
{
    for (const CaptureBackendRow &row : captureBackendRows()) {
        if (row.backend == backend)
            return &row;
    }
    return nullptr;
}

bool parseCaptureBackend(const char *text, CaptureBackend &backend)
{
    if (!text || !*text)
        return false;
    for (const CaptureBackendRow &row : captureBackendRows()) {
        if (namedBy(row, text)) {
            // Written only on a match, so the caller's value survives a failed parse.
            backend = row.backend;
            return true;
        }
    }
    return false;
}

const char *captureBackendName(CaptureBackend backend)
{
    const CaptureBackendRow *row = captureBackendRow(backend);
    return row ? row->name : "auto";
}

} // namespace Vymora
