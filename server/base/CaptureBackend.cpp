/*
 * Converts between capture backend words and CaptureBackend values. Parsing scans a table in which
 * several words may share one value, while naming uses a switch that gives one word per value, so
 * "duplication" parses to Dda and is named back as "dda". A word that is not in the table leaves
 * the caller's backend as it was.
 */
#include "server/base/CaptureBackend.h"

namespace Vymora {

namespace {

struct BackendName {
    const char *name;
    CaptureBackend backend;
};

const BackendName backendNames[] = {
    {"auto", CaptureBackend::Auto}, {"dda", CaptureBackend::Dda}, {"duplication", CaptureBackend::Dda},
    {"wgc", CaptureBackend::Wgc},   {"gdi", CaptureBackend::Gdi}, {"idd", CaptureBackend::Idd},
    {"sck", CaptureBackend::Sck},   {"cgds", CaptureBackend::Cgds}, {"cg", CaptureBackend::Cgds},
};

// Only text is folded to lower case, so a table name with a capital letter would never match. Both
// strings must end together, which rejects "dd".
bool matchesLowerCase(const char *text, const char *name)
{
    for (; *text && *name; ++text, ++name) {
        const char c = *text >= 'A' && *text <= 'Z' ? char(*text - 'A' + 'a') : *text;
        if (c != *name)
            return false;
    }
    return *text == 0 && *name == 0;
}

} // namespace

bool parseCaptureBackend(const char *text, CaptureBackend &backend)
{
    if (!text || !*text)
        return false;
    for (const BackendName &entry : backendNames) {
        if (matchesLowerCase(text, entry.name)) {
            backend = entry.backend;
            return true;
        }
    }
    return false;
}

const char *captureBackendName(CaptureBackend backend)
{
    switch (backend) {
    case CaptureBackend::Dda:
        return "dda";
    case CaptureBackend::Wgc:
        return "wgc";
    case CaptureBackend::Gdi:
        return "gdi";
    case CaptureBackend::Idd:
        return "idd";
    case CaptureBackend::Sck:
        return "sck";
    case CaptureBackend::Cgds:
        return "cgds";
    default:
        return "auto";
    }
}

} // namespace Vymora
