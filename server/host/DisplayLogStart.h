#pragma once

namespace Vymora {

// Opens this run's display log under the local application data folder (the temporary folder when
// that is unset) and writes its first lines: the process id and the desktop as found. A log that
// does not open leaves the display lines on standard error alone.
void openDisplayLog();

} // namespace Vymora
