/*
 * Works out the host label and the device kind that identify this PC. biosDeviceKind() reads the
 * registry values, chooseDeviceKind() takes the first usable product name or else a cleaned maker
 * name, and sanitizeIdentityText() blanks the characters that would split a message. The word
 * lists are matched against normalized text, lower-case ASCII letters and digits only, so case and
 * punctuation make no difference.
 */
#include "server/host/DeviceKind.h"

#include "winapi.h"

#include <QHostInfo>

#include <set>
#include <string>

namespace Vymora {

namespace {

// Compares ASCII ranges directly, so the result does not depend on the locale and the bytes of a
// multi-byte UTF-8 character are never letters.
bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isAlnum(char c)
{
    return isLetter(c) || isDigit(c);
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Entries must be written as normalizeAlnumLower() returns them, or they never match: "To Be
// Filled By O.E.M." is looked up as "tobefilledbyoem".
const std::set<std::string> &placeholderValues()
{
    static const std::set<std::string> values = {
        "",          "systemproductname", "systemmanufacturer", "systemversion", "systemfamily",
        "systemsku", "systemname",        "productname",        "tobefilledbyoem", "filledbyoem",
        "defaultstring", "default",       "standard",           "none",          "na",
        "notapplicable", "notspecified",  "unknown",            "invalid",       "empty",
        "oem",       "allseries",         "type1productconfigid", "chassismanufacture", "chassisversion",
    };
    return values;
}

const std::set<std::string> &companySuffixes()
{
    static const std::set<std::string> values = {
        "inc", "incorporated", "ltd", "limited", "co", "corp", "corporation", "company",
        "computer", "computers", "gmbh", "llc", "plc", "sa", "ag", "bv", "nv", "oy", "ab",
        "pte", "srl", "spa", "kg",
    };
    return values;
}

bool isCompanySuffix(const QByteArray &word)
{
    return companySuffixes().count(normalizeAlnumLower(word).toStdString()) > 0;
}

// Tells a name from a bare part number: "Model 7" passes through "Model", while "20AB 15" fails,
// since "20AB" mixes in digits and "15" is too short.
bool hasLongLetterToken(const QByteArray &text)
{
    for (const QByteArray &token : splitAlnumTokens(text)) {
        if (token.size() <= 2)
            continue;
        bool letters = true;
        for (char c : token)
            letters = letters && isLetter(c);
        if (letters)
            return true;
    }
    return false;
}

QByteArray readBiosValue(const char16_t *name)
{
    char16_t buffer[256] = {};
    // RegGetValueW counts this size in bytes, not characters.
    DWORD size = sizeof(buffer);
    // A missing value, another type or text too long for the buffer all come back empty, and
    // chooseDeviceKind() then passes over the entry.
    if (RegGetValueW(HKEY_LOCAL_MACHINE, VY_W("HARDWARE\\DESCRIPTION\\System\\BIOS"), name, RRF_RT_REG_SZ, nullptr,
                     buffer, &size) != ERROR_SUCCESS)
        return QByteArray();
    buffer[255] = 0;
    return QString::fromUtf16(buffer).trimmed().toUtf8();
}

} // namespace

QString sanitizeIdentityText(const QString &text)
{
    QString clean = text;
    // Each character is replaced by one blank, so the length stays the same. The category test
    // adds the controls U+0080 to U+009F to the ranges named before it.
    for (QChar &c : clean)
        if (c == QLatin1Char(':') || c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    return clean;
}

QString localHostLabel()
{
    QString name = QHostInfo::localHostName();
    if (name.endsWith(QLatin1String(".local")))
        name.chop(6);
    name.replace(QLatin1Char('-'), QLatin1Char(' '));
    return sanitizeIdentityText(name);
}

QByteArray normalizeAlnumLower(const QByteArray &text)
{
    QByteArray out;
    for (char c : text)
        if (isAlnum(c))
            out += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    return out;
}

QList<QByteArray> splitAlnumTokens(const QByteArray &text)
{
    QList<QByteArray> tokens;
    QByteArray current;
    for (char c : text) {
        if (isAlnum(c)) {
            current += c;
        } else if (!current.isEmpty()) {
            tokens.append(current);
            current.clear();
        }
    }
    // The last token has no separator behind it to close it.
    if (!current.isEmpty())
        tokens.append(current);
    return tokens;
}

bool isMeaningfulBiosValue(const QByteArray &text)
{
    return placeholderValues().count(normalizeAlnumLower(text).toStdString()) == 0;
}

// Drops company suffixes from the end only, one after another: "Example Computer Co., Ltd." loses
// "Ltd.", "Co.," and "Computer" and becomes "Example". A suffix in the middle stays, and a name
// made only of suffixes ends up empty.
QByteArray cleanManufacturerName(const QByteArray &text)
{
    if (!isMeaningfulBiosValue(text))
        return QByteArray();
    QList<QByteArray> words;
    QByteArray word;
    for (char c : text) {
        if (!isSpace(c)) {
            word += c;
        } else if (!word.isEmpty()) {
            words.append(word);
            word.clear();
        }
    }
    if (!word.isEmpty())
        words.append(word);
    while (!words.isEmpty() && isCompanySuffix(words.last()))
        words.removeLast();
    QByteArray joined = words.join(' ');
    // Removing a suffix can leave its separator behind: "Example, Inc." is "Example," at this
    // point.
    while (!joined.isEmpty() && (joined.endsWith(',') || joined.endsWith('.') || joined.endsWith(';')))
        joined.chop(1);
    return joined;
}

QByteArray chooseDeviceKind(const QList<QByteArray> &products, const QList<QByteArray> &manufacturers)
{
    // A product must pass both tests, and it is returned as read, without the clean-up that makers
    // get. Makers are tried only when no product qualifies.
    for (const QByteArray &product : products)
        if (isMeaningfulBiosValue(product) && hasLongLetterToken(product))
            return product;
    for (const QByteArray &manufacturer : manufacturers) {
        const QByteArray clean = cleanManufacturerName(manufacturer);
        if (!clean.isEmpty())
            return clean;
    }
    return QByteArray();
}

QString biosDeviceKind()
{
    // The order within each list is the order of preference, so the system maker comes before the
    // board maker.
    const QList<QByteArray> manufacturers = {readBiosValue(u"SystemManufacturer"),
                                             readBiosValue(u"BaseBoardManufacturer")};
    const QList<QByteArray> products = {readBiosValue(u"SystemProductName"), readBiosValue(u"SystemVersion"),
                                        readBiosValue(u"SystemFamily")};
    const QString kind = QString::fromUtf8(chooseDeviceKind(products, manufacturers));
    return kind.isEmpty() ? QStringLiteral("PC") : sanitizeIdentityText(kind);
}

QString cachedDeviceKind()
{
    // The first call reads the registry; threads that call meanwhile wait for it, and later calls
    // reuse the result.
    static const QString kind = biosDeviceKind();
    return kind;
}

} // namespace Vymora
