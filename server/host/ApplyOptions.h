#pragma once
#include <QStringList>

#include <cstdint>

class QCommandLineParser;

namespace Vymora {

struct ServerConfig;

// Fills the configuration from the parsed options and the raw list (the arguments without the
// colour matrix), prints the "enabled: ..." summary and starts the trace server. False, after one
// line on standard error, at the first option that fails its check.
bool applyOptions(const QCommandLineParser &parser, const QStringList &list, ServerConfig &config);

// The listening port from --port: false, after one line on standard error, unless it is 1..65535.
bool parsePort(const QCommandLineParser &parser, uint16_t &port);

} // namespace Vymora
