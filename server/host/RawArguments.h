#pragma once
// Readers of the optional values that follow an option in the raw argument list. The command-line
// parser sees these values as positional arguments; here they are read by position instead.
#include <QStringList>

namespace Vymora {

struct ServerConfig;

// The index of the first entry equal to the short form, else of the first equal to the long form
// (pass an empty short form for long-only options); -1 when neither is there.
int findOption(const QStringList &list, const QString &shortForm, const QString &longForm);
// The index of the first entry equal to either form; -1 when there is none.
int findEitherForm(const QStringList &list, const QString &shortForm, const QString &longForm);

// The entry after index when it exists and does not begin with "-"; otherwise empty.
QString nextValueArgument(const QStringList &list, int index);
// Reads one or two integers within min..max after the option at index: both outputs take the first,
// and the second takes the next entry when that one fits too. False, outputs untouched, when the
// first is missing or out of range. A value given but out of range prints one warning naming `what`
// and the value used instead.
bool intAfterFlag(const QStringList &list, int index, int &first, int &second, int min, int max, const char *what);

// Each reader below looks its option up in the list itself and fills its fields of the config.
void parseVirtualCursor(const QStringList &list, ServerConfig &config);
void parseLocalCursor(const QStringList &list, ServerConfig &config);
// Only called when -n is given; a bad value is reported and replaced by 50.
int parseNightMode(const QStringList &list);
void parseGrayMode(const QStringList &list, ServerConfig &config);
void parseFineScrolling(const QStringList &list, ServerConfig &config);
void parseWheelLines(const QStringList &list, ServerConfig &config);
void parseReverseScroll(const QStringList &list, ServerConfig &config);
void parseKeyswap(const QStringList &list, ServerConfig &config);
void parseForceFormat(const QStringList &list, ServerConfig &config);
bool parseJpegQuality(const QStringList &list, ServerConfig &config);
bool parseChromaSubsampling(const QStringList &list, ServerConfig &config);
void parseHyperJpg(const QStringList &list, ServerConfig &config);
// Only called when -R or -T is given; false, after one line on standard error, for a size that
// pooled frames could not hold.
bool parseResize(const QStringList &list, ServerConfig &config);
bool parseTestPattern(const QStringList &list, ServerConfig &config);

// The entries after the program's name that neither the parser nor a reader above takes: each is
// ignored, so the caller names it in a warning.
QStringList strayWords(const QStringList &list);

} // namespace Vymora
