#pragma once

class QCommandLineParser;

namespace Vymora {

// Fills the parser with the description, the standard help and version options and the server's
// 49 options, in the order the help lists them.
void buildOptionTable(QCommandLineParser &parser);

} // namespace Vymora
