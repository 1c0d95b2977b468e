#pragma once
#include "server/base/CaptureBackend.h"

#include <memory>
#include <vector>

namespace Vymora {

class ICaptureSource;

// One capture backend --capture can name. Whatever names the backends reads these rows: the parser
// and the backend's name, the help's list and the error for a word that names none, and the chooser.
struct CaptureBackendRow {
    CaptureBackend backend;
    const char *name;      // the word the server prints for it; --capture takes it
    const char *otherWord; // a second word --capture takes for it, or null
    // Its line in --help (lines after the first follow the first's indent); null for another
    // platform's backend, which neither the help nor the error for an unknown word lists.
    const char *help;
    const char *how; // how the start-up line says a forced choice captures
    // Makes the backend; null for the automatic choice and for another platform's backends.
    std::unique_ptr<ICaptureSource> (*make)();
};

// Every backend, the automatic choice first.
const std::vector<CaptureBackendRow> &captureBackendRows();
// The row of backend; null for any number outside the table.
const CaptureBackendRow *captureBackendRow(CaptureBackend backend);

// Looks a backend word up ("auto", "dda", "duplication", "wgc", "gdi", "idd", "sck", "cgds", "cg"),
// ignoring the case of A to Z; the whole text must match. False for null, empty or unknown text.
bool parseCaptureBackend(const char *text, CaptureBackend &backend);
// "dda", "wgc", "gdi", "idd", "sck" or "cgds"; "auto" for Auto and any number outside the table.
const char *captureBackendName(CaptureBackend backend);

} // namespace Vymora
