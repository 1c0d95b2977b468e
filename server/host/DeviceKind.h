#pragma once
#include <QByteArray>
#include <QList>
#include <QString>

namespace Vymora {

// The PC's name as the tablet shows it: the local host name without a trailing ".local", every "-"
// as a blank, with ":" and control characters as blanks (they would break the beacon datagram and
// the tab-separated STARTED line).
QString localHostLabel();

// What kind of PC this is, from the BIOS values in the registry (a model name, else the maker);
// "PC" when they say nothing. Worked out once per process.
QString cachedDeviceKind();
QString biosDeviceKind();

// ":", tab, CR, LF and every other control character become blanks.
QString sanitizeIdentityText(const QString &text);

// The building blocks work on UTF-8 bytes; letters, digits and white space are the ASCII classes.
bool isMeaningfulBiosValue(const QByteArray &text);
QByteArray normalizeAlnumLower(const QByteArray &text);
QList<QByteArray> splitAlnumTokens(const QByteArray &text);
QByteArray cleanManufacturerName(const QByteArray &text);
QByteArray chooseDeviceKind(const QList<QByteArray> &products, const QList<QByteArray> &manufacturers);

} // namespace Vymora
