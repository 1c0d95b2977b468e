#pragma once
// The scene-graph back-end choice for Qt Quick, made before the application object exists.
#include <QString>

namespace GraphicsBackend {

// mode is the text after "--gfx=" ("auto" when absent).
void choose(const QString &mode);
// The "graphics" diagnostics records of the build report.
void report();
QString usage();
// Whether the chosen path draws Qt Quick's effects, and whether a window can be see-through.
bool effectsEnabled();
bool translucencyAvailable();

} // namespace GraphicsBackend
