#pragma once
// A client's debug report: clipboard text that begins with kDebugReportMark, the tablet's performance
// log for the user to save. The server passes it to the tray as one "CLIENT_DEBUG_BEAM" line in
// Base64. Both programs bound that line by these numbers, so that the tray takes every report the
// server passes on and no client can make the server hold more than that for its tray. Header only,
// so that the tray takes the bound without linking the server.
#include <cstdint>

namespace Vymora {

constexpr char kDebugReportMark[] = "VymoraClientBEAM";
// The report as the tray gets it, in UTF-8 with the server's version line: a tablet's performance log
// takes a few hundred kilobytes.
constexpr int64_t kMostDebugReportBytes = int64_t(4) << 20;
constexpr char kDebugReportLineWord[] = "CLIENT_DEBUG_BEAM ";
// The longest "CLIENT_DEBUG_BEAM" line, without its line end.
constexpr int64_t kMostDebugReportLineBytes =
    int64_t(sizeof kDebugReportLineWord - 1) + (kMostDebugReportBytes + 2) / 3 * 4;

// What the server's standard error says of each report it drops because its tray has left too much
// unread: the tray tells the user that the report it offers is not the newest.
constexpr char kDebugReportDroppedWords[] = "client debug report dropped";

} // namespace Vymora
