// The notification-icon records: ROT13, the known-folder form of program paths, the shape checks of
// the stored value and the edits that put our icon at the front of the taskbar.
#include "tray/ui/IconStreams.h"
#include "tray/ui/KnownFolderPath.h"

#include "tests/tray/ui/support/UiTestSupport.h"
#include "tests/winshim/support/ScopedMachine.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QtEndian>

#include <vector>

using winshim::Json;

namespace {

// Known-folder ids in the braced form that replaces the folder at the start of a stored path, as
// in programFilesId followed by "\Halvorne\Vymora.exe".
const char windowsId[] = "{F38BF404-1D43-42F2-9305-67DE0B28FC23}";
const char systemId[] = "{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}";
const char programFilesId[] = "{905E63B6-C1BF-494E-B29C-65B732D3D21A}";
const char programFilesX64Id[] = "{6D809377-6AF0-444B-8957-A3773F02200E}";
const char programFilesX86Id[] = "{7C5A40EF-A0FB-4BFC-874A-C0F2E0B9FA8E}";
const char ourPath[] = "C:\\Program Files\\Halvorne\\Vymora.exe";

// The fields of a record that the tests vary. Visibility 2 means shown on the taskbar and 1 means
// hidden; order 0 is the front.
struct Record {
    QString path; // as stored, before ROT13
    quint32 visibility;
    quint32 order;
};

// A separate ROT13, so that the blobs are not encoded by the function under test. For 'n' the sum
// is 13 + 13 = 26, which wraps to 0 and gives 'a'.
QString turned(const QString &text)
{
    QString out;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= u'a' && u <= u'z')
            out += QChar(char16_t(u'a' + (u - u'a' + 13) % 26));
        else if (u >= u'A' && u <= u'Z')
            out += QChar(char16_t(u'A' + (u - u'A' + 13) % 26));
        else
            out += c;
    }
    return out;
}

// Reads four little-endian bytes at any alignment. The caller must keep offset + 4 within the
// blob, as nothing here checks it.
quint32 at32(const QByteArray &blob, int offset)
{
    return qFromLittleEndian<quint32>(blob.constData() + offset);
}

// The 64-bit fields are not 8-byte aligned: the one at 1104 in the first record lies at 20 + 1104
// = 1124. qFromLittleEndian on a raw pointer copes with that, where a plain cast would not.
quint64 at64(const QByteArray &blob, int offset)
{
    return qFromLittleEndian<quint64>(blob.constData() + offset);
}

// A value as the shell writes it; every byte the edits must not touch is given a marker.
QByteArray blobOf(const std::vector<Record> &records)
{
    // The header is filled with a marker first, so the bytes between the known fields show up if
    // an edit changes them.
    QByteArray blob(IconStreams::HeaderSize, '\x5A');
    // Three header fields matter here: the header size at 0, the record count at 12 and the offset
    // of the first record at 16.
    qToLittleEndian<quint32>(20, blob.data());
    qToLittleEndian<quint32>(quint32(records.size()), blob.data() + 12);
    qToLittleEndian<quint32>(20, blob.data() + 16);
    for (const Record &r : records) {
        QByteArray record(IconStreams::RecordSize, '\x33');
        // The path area is cleared over the marker, so a short path ends in a zero. It holds 264
        // UTF-16 units, and the loop below does not check the length.
        std::memset(record.data(), 0, 528);
        const QString encoded = turned(r.path);
        for (int i = 0; i < encoded.size(); ++i)
            qToLittleEndian<char16_t>(encoded.at(i).unicode(), record.data() + 2 * i);
        // Visibility follows the path area directly, and the order fills the last four bytes of
        // the 1640-byte record.
        qToLittleEndian<quint32>(r.visibility, record.data() + 528);
        qToLittleEndian<quint32>(r.order, record.data() + 1636);
        blob += record;
    }
    return blob;
}

// Start of a record within the whole blob, header included: index 2 gives 20 + 2 * 1640 = 3300.
int recordOffset(int index)
{
    return IconStreams::HeaderSize + index * IconStreams::RecordSize;
}

// Decodes the path in place. rot13 stops at the first zero or after 260 units, so the rest of the
// path area is not read.
QString storedPath(const QByteArray &blob, int index)
{
    return rot13(reinterpret_cast<const char16_t *>(blob.constData() + recordOffset(index)), 260);
}

// The current time as a Windows FILETIME. The constant is the number of milliseconds from 1601 to
// 1970, and the factor 10000 turns milliseconds into units of 100 ns.
quint64 fileTimeNow()
{
    return quint64(QDateTime::currentMSecsSinceEpoch() + 11644473600000LL) * 10000;
}

// A machine whose ProgramFilesX64 folder is missing, as on a system that has no such folder.
std::string withoutX64()
{
    // Program Files and its X64 twin name the same folder, and the twin wins the tie. Taking it
    // away makes our path collapse to programFilesId, which the tests below expect.
    return Json{{"knownFolders", {{programFilesX64Id, nullptr}}}}.dump();
}

// The machine is a member, so it is in place before SetUp starts the process and stays until the
// test is over.
class IconStreamsTest : public ::testing::Test {
protected:
    void SetUp() override { startUiTestProcess(); }
    ScopedMachine machine{withoutX64()};
};

} // namespace

TEST(Rot13, TurnsLettersOnly)
{
    // Besides the letters, the rows pin the two ways the text can end: "abc" with a maximum of 2
    // gives "no", and a zero inside the text ends it before the maximum of 5.
    const struct {
        const char16_t *text;
        int max;
        const char *expected;
    } rows[] = {
        {u"abc", 10, "nop"},
        {u"NOP", 10, "ABC"},
        {u"xyzXYZ", 10, "klmKLM"},
        {u"0123456789{}-:\\. ", 30, "0123456789{}-:\\. "},
        {u"abc", 2, "no"},
        {u"ab\0cd", 5, "no"},
        {u"", 5, ""},
    };
    for (const auto &row : rows)
        EXPECT_EQ(rot13(row.text, row.max), QString::fromLatin1(row.expected)) << row.expected;
}

TEST(KnownFolderForm, LongestFolderWinsAndTheFirstOnATie)
{
    // The longest matching folder wins, so System32 beats Windows. A match must end at a path
    // separator, or "C:\WindowsApps" would be taken for the Windows folder. Paths outside every
    // known folder come back unchanged.
    const struct {
        const char *what;
        std::string machine;
        const char *path;
        QString expected;
    } rows[] = {
        {"under Program Files", withoutX64(), ourPath, QString(programFilesId) + "\\Halvorne\\Vymora.exe"},
        {"Program Files, whose X64 twin is tried first", "{}", ourPath,
         QString(programFilesX64Id) + "\\Halvorne\\Vymora.exe"},
        {"the x86 folder is longer", "{}", "C:\\Program Files (x86)\\A\\a.exe",
         QString(programFilesX86Id) + "\\A\\a.exe"},
        {"the system folder beats the Windows folder", "{}", "C:\\Windows\\System32\\b.exe",
         QString(systemId) + "\\b.exe"},
        {"the Windows folder", "{}", "C:\\Windows\\explorer.exe", QString(windowsId) + "\\explorer.exe"},
        {"case does not matter", "{}", "c:\\WINDOWS\\explorer.exe", QString(windowsId) + "\\explorer.exe"},
        {"a folder whose name only begins alike", "{}", "C:\\WindowsApps\\c.exe", "C:\\WindowsApps\\c.exe"},
        {"no known folder", "{}", "D:\\Tools\\d.exe", "D:\\Tools\\d.exe"},
        {"a Linux path", "{}", "/opt/vymora/Vymora", "/opt/vymora/Vymora"},
    };
    for (const auto &row : rows) {
        // Each row has its own machine, alive for both calls, so the path is expanded against the
        // same folders it was collapsed with.
        ScopedMachine machine(row.machine);
        const QString collapsed = collapseKnownFolder(QString::fromLatin1(row.path));
        EXPECT_EQ(collapsed, row.expected) << row.what;
        // Compared without case because expanding writes the folder's own spelling: "c:\WINDOWS"
        // comes back as "C:\Windows".
        EXPECT_EQ(expandKnownFolder(collapsed).toLower(), QString::fromLatin1(row.path).toLower()) << row.what;
    }
}

TEST(KnownFolderForm, ExpandLeavesWhatItCannotPlace)
{
    // The system folder is missing here, so its well-formed id has nowhere to expand to and must
    // stay in the path.
    ScopedMachine machine(Json{{"knownFolders", {{systemId, nullptr}}}}.dump());
    // In order: braces around something that is no id, an id without its closing brace, a known id
    // whose folder is missing, an id that belongs to no folder, and braces that are not at the
    // start.
    for (const char *path : {"{not an id}\\a.exe", "{F38BF404-1D43-42F2-9305-67DE0B28FC23\\a.exe",
                             "{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\a.exe",
                             "{00000000-0000-0000-0000-000000000001}\\a.exe", "C:\\{F38BF404}\\a.exe"})
        EXPECT_EQ(expandKnownFolder(QString::fromLatin1(path)), QString::fromLatin1(path)) << path;
    // Ids are matched without regard to case.
    EXPECT_EQ(expandKnownFolder("{f38bf404-1d43-42f2-9305-67de0b28fc23}\\x.exe"), "C:\\Windows\\x.exe");
}

TEST(IconStreamsShape, HeaderCountAndSizeMustAgree)
{
    // Two records make 20 + 2 * 1640 = 3300 bytes, the size that the count field must agree with.
    const QByteArray two = blobOf({{"a", 2, 0}, {"b", 1, 0}});
    // Changes one header field in a copy, so each bad row differs from the good blob in a single
    // value.
    const auto withField = [&](int offset, quint32 value) {
        QByteArray blob = two;
        qToLittleEndian<quint32>(value, blob.data() + offset);
        return blob;
    };
    // The size must match exactly in both directions. A count of 1 calls for 1660 bytes and a
    // count of 3 for 4940, so neither fits the 3300 present. A header without records is valid.
    const struct {
        const char *what;
        QByteArray blob;
        bool known;
    } rows[] = {
        {"two records", two, true},
        {"no records", blobOf({}), true},
        {"shorter than a header", blobOf({}).left(19), false},
        {"empty", QByteArray(), false},
        {"header size 19", withField(0, 19), false},
        {"header size 21", withField(0, 21), false},
        {"record offset 24", withField(16, 24), false},
        {"count one short", withField(12, 1), false},
        {"count one over", withField(12, 3), false},
        {"a record one byte short", blobOf({{"a", 2, 0}}).left(20 + 1639), false},
        {"a byte too many", two + QByteArray(1, '\0'), false},
    };
    for (const auto &row : rows)
        EXPECT_EQ(IconStreams::hasKnownShape(row.blob), row.known) << row.what;
}

TEST_F(IconStreamsTest, FindRecordMatchesTheExpandedPathIgnoringCase)
{
    // Records 2 and 3 both name our program, one through a known folder and in other letters. The
    // lower index must win.
    const QByteArray blob = blobOf({{"", 2, 0},
                                    {"C:\\Other\\x.exe", 2, 1},
                                    {QString(programFilesId) + "\\Halvorne\\VYMORA.exe", 1, 0},
                                    {ourPath, 2, 0}});
    const QString key = QString::fromLatin1(ourPath).toLower();
    // findRecord takes the first record, past the header, and the number of records. The key is
    // passed already in lower case.
    EXPECT_EQ(IconStreams::findRecord(blob.constData() + 20, 4, key), 2);
    // With a count of 2 the search must stop before the match at index 2.
    EXPECT_EQ(IconStreams::findRecord(blob.constData() + 20, 2, key), -1);
    EXPECT_EQ(IconStreams::findRecord(blob.constData() + 20, 4, "c:\\nowhere.exe"), -1);
}

TEST_F(IconStreamsTest, PromotingAMatchedRecordPutsItFirstAndShiftsTheOtherShownOnes)
{
    // Our record goes from hidden at 5 to shown at 0. The shown ones move back by one, a from 0 to
    // 1 and c from 1 to 2, and the hidden d stays at 3.
    const QByteArray blob = blobOf({{"C:\\a.exe", 2, 0}, {ourPath, 1, 5}, {"C:\\c.exe", 2, 1}, {"C:\\d.exe", 1, 3}});
    const quint64 before = fileTimeNow();
    const QByteArray edited = IconStreams::promote(blob, ourPath);
    ASSERT_EQ(edited.size(), blob.size());
    EXPECT_EQ(at32(edited, recordOffset(1) + 528), 2u);
    EXPECT_EQ(at32(edited, recordOffset(1) + 1636), 0u);
    const quint64 stamped = at64(edited, recordOffset(1) + 1104);
    // The clock may differ a little between the readings, so 20000000 units of 100 ns, two
    // seconds, are allowed on either side.
    EXPECT_GE(stamped + 20000000, before);
    EXPECT_LE(stamped, fileTimeNow() + 20000000);
    EXPECT_EQ(at32(edited, recordOffset(0) + 1636), 1u);
    EXPECT_EQ(at32(edited, recordOffset(2) + 1636), 2u);
    EXPECT_EQ(at32(edited, recordOffset(3) + 1636), 3u) << "a hidden record keeps its order";
    // Nothing else changed.
    QByteArray expected = edited;
    // Puts the old values back into the fields that may change, then compares whole blobs. The
    // marker bytes make any other write visible.
    std::memcpy(expected.data() + recordOffset(1) + 528, blob.constData() + recordOffset(1) + 528, 4);
    std::memcpy(expected.data() + recordOffset(1) + 1104, blob.constData() + recordOffset(1) + 1104, 8);
    for (int i = 0; i < 4; ++i)
        std::memcpy(expected.data() + recordOffset(i) + 1636, blob.constData() + recordOffset(i) + 1636, 4);
    EXPECT_EQ(expected, blob);
    EXPECT_EQ(recordsEndingWith("IconStreams record 1 now says taskbar, at the front"), 1);
    EXPECT_TRUE(IconStreams::isPromoted(edited, ourPath));
    EXPECT_FALSE(IconStreams::isPromoted(blob, ourPath));
}

TEST_F(IconStreamsTest, AnAlreadyPromotedRecordGivesNothingToWrite)
{
    const QByteArray blob = blobOf({{"C:\\a.exe", 2, 1}, {QString(programFilesId) + "\\Halvorne\\Vymora.exe", 2, 0}});
    EXPECT_TRUE(IconStreams::isPromoted(blob, ourPath));
    // An empty result means there is nothing to write, so a caller must not store it as the new
    // value.
    EXPECT_TRUE(IconStreams::promote(blob, ourPath).isEmpty());
    // Shown but not first, or first but hidden, is not promoted.
    EXPECT_FALSE(IconStreams::isPromoted(blobOf({{ourPath, 2, 1}}), ourPath));
    EXPECT_FALSE(IconStreams::isPromoted(blobOf({{ourPath, 1, 0}}), ourPath));
}

TEST_F(IconStreamsTest, PromotingWithoutARecordAppendsOne)
{
    const QByteArray blob = blobOf({{"C:\\a.exe", 2, 0}, {"C:\\b.exe", 1, 7}});
    const quint64 before = fileTimeNow();
    const QByteArray edited = IconStreams::promote(blob, ourPath);
    ASSERT_EQ(edited.size(), blob.size() + 1640);
    EXPECT_TRUE(IconStreams::hasKnownShape(edited));
    EXPECT_EQ(at32(edited, 12), 3u);
    // In the old records only the order of the first, which is shown, may differ. Taking that
    // field from the edited blob lets everything else be compared at once.
    EXPECT_EQ(edited.mid(20, 2 * 1640), blob.mid(20, 2 * 1640).replace(1636, 4, edited.mid(20 + 1636, 4)));
    EXPECT_EQ(at32(edited, recordOffset(0) + 1636), 1u);
    EXPECT_EQ(at32(edited, recordOffset(1) + 1636), 7u);
    const int added = recordOffset(2);
    // The path is stored in its known-folder form, not as it was passed in.
    EXPECT_EQ(storedPath(edited, 2), QString(programFilesId) + "\\Halvorne\\Vymora.exe");
    EXPECT_EQ(at32(edited, added + 528), 2u);
    const QDate today = QDateTime::currentDateTimeUtc().date();
    // The new record carries the UTC year and month as two 16-bit fields just after the
    // visibility.
    EXPECT_EQ(qFromLittleEndian<quint16>(edited.constData() + added + 532), today.year());
    EXPECT_EQ(qFromLittleEndian<quint16>(edited.constData() + added + 534), today.month());
    EXPECT_EQ(at32(edited, added + 1064), 0xFFFFFFFFu);
    // A new record has its time at 1096 and leaves 1104 at zero, whereas promoting an existing
    // record stamps 1104.
    EXPECT_GE(at64(edited, added + 1096) + 20000000, before);
    EXPECT_LE(at64(edited, added + 1096), fileTimeNow() + 20000000);
    EXPECT_EQ(at64(edited, added + 1104), 0u);
    EXPECT_EQ(at32(edited, added + 1636), 0u);
    // Every other byte of the new record is zero.
    QByteArray rest = edited.mid(added, 1640);
    // Clears the fields checked above, as pairs of offset and length. The fields at 1104 and 1636
    // are not listed because they must be zero anyway.
    for (const auto &field : {std::pair<int, int>{0, 528}, {528, 4}, {532, 2}, {534, 2}, {1064, 4}, {1096, 8}})
        rest.replace(field.first, field.second, QByteArray(field.second, '\0'));
    EXPECT_EQ(rest, QByteArray(1640, '\0'));
    EXPECT_EQ(recordsEndingWith(QString("added an IconStreams record at the front for ") + programFilesId
                                + "\\Halvorne\\Vymora.exe"),
              1);
    EXPECT_TRUE(IconStreams::isPromoted(edited, ourPath));
}

TEST_F(IconStreamsTest, APathOf260CharactersHasNoRoom)
{
    const QByteArray blob = blobOf({});
    // The drive prefix takes 3 characters and ".e" takes 2, so 255 fillers make 260. The path
    // field has 260 units and needs one for the closing zero, so 259 is the longest that fits.
    const QString longest = "D:\\" + QString(255, 'x') + ".e"; // 260 characters
    const QString fits = "D:\\" + QString(254, 'x') + ".e";    // 259 characters
    EXPECT_TRUE(IconStreams::promote(blob, longest).isEmpty());
    EXPECT_EQ(recordsEndingWith("the path is too long for an IconStreams record"), 1);
    const QByteArray edited = IconStreams::promote(blob, fits);
    ASSERT_EQ(edited.size(), 20 + 1640);
    EXPECT_EQ(storedPath(edited, 0), fits);
    // Unit 259, the last of the path field, must be the closing zero.
    EXPECT_EQ(qFromLittleEndian<quint16>(edited.constData() + 20 + 2 * 259), 0u);
}

TEST_F(IconStreamsTest, AnUnknownShapeIsLeftAlone)
{
    // The record is ours and hidden, so promote would have changed it; only the missing last byte
    // makes it refuse.
    QByteArray blob = blobOf({{ourPath, 1, 0}});
    blob.chop(1);
    EXPECT_TRUE(IconStreams::promote(blob, ourPath).isEmpty());
    EXPECT_FALSE(IconStreams::isPromoted(blob, ourPath));
    // The count of one also shows that isPromoted, called on the same blob, does not log this
    // message again.
    EXPECT_EQ(recordsEndingWith("the IconStreams blob is not the shape we know; leaving it alone"), 1);
}
