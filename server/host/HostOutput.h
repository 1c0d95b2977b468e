#pragma once
#include <QString>

namespace Vymora {

// The server's lines reach the tray and the tests through pipes, where the C runtime buffers
// fully: every line is written whole and flushed at once.
void printLine(const QString &line);
void printErrorLine(const QString &line);

// Ends the process at once with the code, after flushing both streams; no destructors run. With code
// 0, a build with the leak checker reports leaked memory first.
[[noreturn]] void exitNow(int code);

} // namespace Vymora
