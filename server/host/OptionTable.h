#pragma once

class QCommandLineParser;
class QString;

namespace Vymora {

// Fills the parser with the description, the standard help and version options and the server's
// 49 options, in the order the help lists them.
void buildOptionTable(QCommandLineParser &parser);
// True when the entry names an option whose value the parser takes from the next entry ("-p",
// "--port"); false for flags, unknown words and a value given with "=".
bool optionTakesValue(const QString &entry);

} // namespace Vymora
