#pragma once
#include <QStringList>

namespace Vymora {

struct ServerConfig;

// Reads the colour matrix that follows -N (or --color-matrix) into the config and gives back the
// arguments without the option and the numbers it used, for the parser and the raw readers. False,
// after one line on standard error, when the numbers do not make a matrix.
bool preScanColorMatrix(const QStringList &arguments, QStringList &cleaned, ServerConfig &config);

} // namespace Vymora
