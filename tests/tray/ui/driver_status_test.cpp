// The virtual display driver's status over simulated machines: the support code, the stamp of the
// package beside the program and of the installed driver, and whether the installed one is stale.
// The program runs from a folder of its own, where the cases put their package; the Windows build is
// learned once per process, so the builds that differ run in a fresh copy of the test program.
#include "common/windows/VirtualDisplaySupport.h"
#include "tests/support/Emulation.h"
#include "tray/ui/DisplayDriverStatus.h"
#include "winshim/support/ScopedMachine.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using winshim::Json;

namespace {

const char driverKey[] = "{4d36e968-e325-11ce-bfc1-08002be10318}\\0003";

void startApplication()
{
    static int argc = 1;
    static char name[] = "driver_status_test";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

Json driverDevice(bool present, int problem, const char *key = nullptr)
{
    Json device = {
        {"instanceId", "ROOT\\DISPLAY\\0000"},
        {"present", present},
        {"problem", problem},
        {"interfaces",
         {{{"class", "{C6A7F9B4-3E2D-4B18-9A5C-7D1E0F84B62A}"}, {"path", "\\\\?\\root#display#0000#{c6a7}"}}}}};
    if (key)
        device["driverKey"] = key;
    return device;
}

// A machine of the given architecture and devices, with the fault plan's entries.
std::string machine(const char *native, Json devices, Json faults = Json::object())
{
    return Json{{"nativeMachine", native}, {"devices", std::move(devices)}, {"faults", std::move(faults)}}.dump();
}

Json fault(int result, int times = 0)
{
    Json entry = {{"result", result}};
    if (times)
        entry["times"] = times;
    return entry;
}

// The package "driver/VymoraIdd.inf" beside the program for the life of the object (none for null
// bytes). The cases of the program may run at once, so each holds the folder's lock meanwhile.
class ScopedPackage {
public:
    explicit ScopedPackage(const QByteArray *bytes)
    {
        startApplication();
        const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/driver");
        QDir().mkpath(folder);
        lock_ = ::open((folder + QStringLiteral("/.lock")).toLocal8Bit().constData(), O_CREAT | O_RDWR, 0600);
        flock(lock_, LOCK_EX);
        path_ = folder + QStringLiteral("/VymoraIdd.inf");
        QFile::remove(path_);
        QFile file(path_);
        if (bytes && file.open(QIODevice::WriteOnly))
            file.write(*bytes);
    }
    ~ScopedPackage()
    {
        QFile::remove(path_);
        flock(lock_, LOCK_UN);
        ::close(lock_);
    }
    ScopedPackage(const ScopedPackage &) = delete;
    ScopedPackage &operator=(const ScopedPackage &) = delete;

private:
    QString path_;
    int lock_ = -1;
};

QByteArray utf16WithMark(const QString &text)
{
    QByteArray bytes("\xFF\xFE", 2);
    bytes.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    return bytes;
}

uint64_t packed(uint64_t major, uint64_t minor, uint64_t build, uint64_t revision)
{
    return major << 48 | minor << 32 | build << 16 | revision;
}

std::string stampText(const DriverStamp &s)
{
    char text[96];
    std::snprintf(text, sizeof text, "%s %d-%d-%d %016llx", s.valid ? "valid" : "invalid", s.year, s.month, s.day,
                  static_cast<unsigned long long>(s.version));
    return text;
}

std::string stampText(bool valid, int year, int month, int day, uint64_t version)
{
    return stampText(DriverStamp{year, month, day, version, valid});
}

} // namespace

TEST(DisplaySupport, ValueOverSimulatedMachines)
{
    const Json healthy = Json::array({driverDevice(true, 0)});
    const Json broken = Json::array({driverDevice(true, 28)});
    const int bufferSmall = int(CR_BUFFER_SMALL);
    struct Case {
        const char *what;
        std::string machine;
        int expected;
    } cases[] = {
        {"driver working", machine("x64", healthy), 0},
        {"no interface", machine("x64", Json::array()), 1},
        {"ARM64 PC, whatever this program is built for", machine("arm64", healthy), 2},
        {"ARM PC", machine("arm", Json::array()), 2},
        {"architecture query missing: the ARM test is skipped",
         machine("arm64", Json::array(), {{"IsWow64Process2", {{"missing", true}}}}), 1},
        {"architecture query failing", machine("arm64", Json::array(), {{"IsWow64Process2", fault(5)}}), 1},
        {"device with a problem", machine("x64", broken), 4},
        {"phantom device with a problem", machine("x64", Json::array({driverDevice(false, 10)})), 4},
        {"phantom device without one", machine("x64", Json::array({driverDevice(false, 0)})), 0},
        {"size query failing", machine("x64", broken, {{"CM_Get_Device_Interface_List_SizeW", fault(19)}}), 0},
        {"list query failing", machine("x64", broken, {{"CM_Get_Device_Interface_ListW", fault(19)}}), 0},
        {"list grew seven times, then read",
         machine("x64", broken, {{"CM_Get_Device_Interface_ListW", fault(bufferSmall, 7)}}), 4},
        {"list grew eight times: given up",
         machine("x64", broken, {{"CM_Get_Device_Interface_ListW", fault(bufferSmall, 8)}}), 0},
        {"instance id unreadable", machine("x64", broken, {{"CM_Get_Device_Interface_PropertyW", fault(19)}}), 0},
        {"device node not found", machine("x64", broken, {{"CM_Locate_DevNodeW", fault(13)}}), 0},
        {"status query failing", machine("x64", broken, {{"CM_Get_DevNode_Status", fault(19)}}), 0},
    };
    for (const Case &c : cases) {
        ScopedMachine scoped(c.machine);
        EXPECT_EQ(Vymora::virtualDisplaySupport(), c.expected) << c.what;
    }
}

TEST(DisplaySupport, TheFirstInterfaceFoundIsTheOneUsed)
{
    Json second = driverDevice(true, 0);
    second["instanceId"] = "ROOT\\DISPLAY\\0001";
    second["interfaces"][0]["path"] = "\\\\?\\root#display#0001#{c6a7}";
    ScopedMachine scoped(machine("x64", Json::array({driverDevice(true, 0), second})));
    WString path;
    ASSERT_EQ(Vymora::findDriverInterface(path), 1);
    EXPECT_EQ(path, WString(VY_W("\\\\?\\root#display#0000#{c6a7}")));
    DEVINST node = 0;
    ASSERT_TRUE(Vymora::deviceNodeOfInterface(path, node));
    EXPECT_EQ(node, 1u);
}

namespace {

// Runs in a fresh copy of the program, whose first look at the build finds build.
[[noreturn]] void supportAtBuild(int build, int expected)
{
    int support = -1;
    {
        ScopedMachine scoped(Json{{"windowsBuild", build}, {"devices", Json::array({driverDevice(true, 0)})}}.dump());
        support = Vymora::virtualDisplaySupport();
    }
    if (support != expected)
        std::fprintf(stderr, "FAILED: build %d gave %d\n", build, support);
    std::_Exit(support == expected ? 0 : 1);
}

} // namespace

TEST(DisplaySupport, WindowsBeforeIndirectDisplaysOrOfAnUnknownBuild)
{
    SKIP_UNDER_EMULATION("each case runs in a fresh copy of the test program");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(supportAtBuild(9600, 5), ::testing::ExitedWithCode(0), "") << "build 9600";
    EXPECT_EXIT(supportAtBuild(0, 5), ::testing::ExitedWithCode(0), "") << "build unknown";
    EXPECT_EXIT(supportAtBuild(10240, 0), ::testing::ExitedWithCode(0), "") << "build 10240";
}

TEST(ParseDriverVer, DatesAndVersions)
{
    const uint64_t v1234 = packed(1, 2, 3, 4);
    struct Case {
        const char *date;
        const char *version;
        std::string expected;
    } cases[] = {
        {"01/02/2025", "1.2.3.4", stampText(true, 2025, 1, 2, v1234)},
        {"1-2-2025", "1.2.3.4", stampText(true, 2025, 1, 2, v1234)},
        {"12/31/1999trailing", "10.0.22621.1", stampText(true, 1999, 12, 31, packed(10, 0, 22621, 1))},
        {"1/2-2025", "1.2", stampText(true, 2025, 1, 2, packed(1, 2, 0, 0))},
        {"1/2/2025", "", stampText(true, 2025, 1, 2, 0)},
        {"1/2/2025", "1.x.3.4", stampText(true, 2025, 1, 2, packed(1, 0, 0, 0))},
        {"1/2/2025", "65537.65535.65536.1", stampText(true, 2025, 1, 2, packed(1, 65535, 0, 1))},
        {"1/2/2025", "123456789012345678901234567890.1", stampText(true, 2025, 1, 2, packed(2770, 1, 0, 0))},
        {"1/2/2147483647", "1", stampText(true, 2147483647, 1, 2, packed(1, 0, 0, 0))},
        // Malformed dates leave the stamp as it was.
        {"1/2/2147483648", "1.2.3.4", stampText(false, 7, 7, 7, 7)},
        {"99999999999999999999/2/2025", "1.2.3.4", stampText(false, 7, 7, 7, 7)},
        {"1/2", "1.2.3.4", stampText(false, 7, 7, 7, 7)},
        {"1.2.2025", "1.2.3.4", stampText(false, 7, 7, 7, 7)},
        {"/1/2/2025", "1.2.3.4", stampText(false, 7, 7, 7, 7)},
        {"1//2025", "1.2.3.4", stampText(false, 7, 7, 7, 7)},
        {"", "1.2.3.4", stampText(false, 7, 7, 7, 7)},
    };
    for (const Case &c : cases) {
        DriverStamp stamp{7, 7, 7, 7, false};
        const bool parsed = parseDriverVer(QString::fromLatin1(c.date), QString::fromLatin1(c.version), stamp);
        EXPECT_EQ(parsed, stamp.valid) << c.date;
        EXPECT_EQ(stampText(stamp), c.expected) << c.date << " " << c.version;
    }
}

TEST(PackagedDriver, StampOfThePackageBesideTheProgram)
{
    const std::string example = stampText(true, 2025, 1, 2, packed(1, 2, 3, 4));
    const std::string none = stampText(DriverStamp());
    const QByteArray crlf = "[Version]\r\nSignature=\"$Windows NT$\"\r\nDriverVer = 01/02/2025, 1.2.3.4 ; build 7\r\n";
    struct Case {
        const char *what;
        QByteArray bytes;
        bool exists;
        std::string expected;
    } cases[] = {
        {"the example line", "[Version]\nDriverVer=01/02/2025,1.2.3.4\n", true, example},
        {"blanks, a trailing comment and carriage returns", crlf, true, example},
        {"only line commented out", "[Version]\n;DriverVer=01/02/2025,1.2.3.4\n", true, none},
        {"a commented line before the real one", "; DriverVer=03/04/2020,9.9.9.9\nDriverVer=01/02/2025,1.2.3.4\n", true,
         example},
        {"a key without '=' or ',' is passed over", "DriverVer\nDriverVer=1\nDriverVer=01/02/2025,1.2.3.4\n", true,
         example},
        {"UTF-16 with its mark", utf16WithMark(QString::fromLatin1(crlf)), true, example},
        {"an overlong date number: no package, later lines unread",
         "DriverVer=01/02/99999999999,1.2.3.4\nDriverVer=01/02/2025,1.2.3.4\n", true, none},
        {"no DriverVer line", "[Version]\nClass=Display\n", true, none},
        {"no file", "", false, none},
    };
    for (const Case &c : cases) {
        ScopedPackage package(c.exists ? &c.bytes : nullptr);
        EXPECT_EQ(stampText(packagedDriverVersion()), c.expected) << c.what;
        EXPECT_EQ(packagedDriverPresent(), c.expected != none) << c.what;
    }
}

TEST(InstalledDriver, StalenessAgainstThePackage)
{
    const QByteArray package = "DriverVer=01/02/2025,1.2.3.4\n";
    const QByteArray highPackage = "DriverVer=01/02/2025,65535.0.0.0\n";
    const std::string classKey = std::string("HKLM\\SYSTEM\\CurrentControlSet\\Control\\Class\\") + driverKey;
    auto installed = [&](const char *date, const char *version, bool bound = true) {
        Json values = Json::object();
        if (date)
            values["DriverDate"] = date;
        if (version)
            values["DriverVersion"] = version;
        Json m = {{"devices", Json::array({driverDevice(true, 0, bound ? driverKey : nullptr)})},
                  {"registry", {{classKey, values}}}};
        return m.dump();
    };
    struct Case {
        const char *what;
        const QByteArray *package;
        std::string machine;
        bool stale;
    } cases[] = {
        {"same driver", &package, installed("1-2-2025", "1.2.3.4"), false},
        {"lower installed version, same date", &package, installed("1-2-2025", "1.2.3.3"), true},
        {"older installed date, higher version", &package, installed("12/31/2024", "9.0.0.0"), true},
        {"later installed date with a lower version", &package, installed("1/3/2025", "1.0.0.0"), false},
        {"versions compare unsigned", &highPackage, installed("01/02/2025", "1.0.0.0"), true},
        {"installed newer by version", &package, installed("1/2/2025", "1.2.4.0"), false},
        {"installed date missing", &package, installed(nullptr, "1.0.0.0"), false},
        {"installed version missing", &package, installed("1/1/2020", nullptr), false},
        {"installed date malformed", &package, installed("2020", "1.0.0.0"), false},
        {"no driver bound to the device", &package, installed("1/1/2020", "1.0.0.0", false), false},
        {"no driver installed", &package, Json{{"devices", Json::array()}}.dump(), false},
        {"no package", nullptr, installed("1/1/2020", "1.0.0.0"), false},
    };
    for (const Case &c : cases) {
        ScopedPackage scopedPackage(c.package);
        ScopedMachine scoped(c.machine);
        EXPECT_EQ(installedDriverIsStale(), c.stale) << c.what;
    }
}

TEST(InstalledDriver, StampReadFromTheDriversClassKey)
{
    const std::string classKey = std::string("HKLM\\SYSTEM\\CurrentControlSet\\Control\\Class\\") + driverKey;
    const Json devices = Json::array({driverDevice(false, 0, driverKey)});
    ScopedMachine scoped(
        Json{{"devices", devices}, {"registry", {{classKey, {{"DriverDate", "7-4-2026"}, {"DriverVersion", "2.1"}}}}}}
            .dump());
    EXPECT_EQ(stampText(installedDriverVersion(1)), stampText(true, 2026, 7, 4, packed(2, 1, 0, 0)));
    scoped.setFault("CM_Get_DevNode_Registry_PropertyW", fault(19));
    EXPECT_EQ(stampText(installedDriverVersion(1)), stampText(DriverStamp()));
    scoped.edit([](Json &m) { m["faults"] = Json::object(); });
    scoped.setFault("RegOpenKeyExW", Json::object({{"result", 5}}));
    EXPECT_EQ(stampText(installedDriverVersion(1)), stampText(DriverStamp()));
    scoped.edit([&](Json &m) {
        m["faults"] = Json::object();
        m["registry"][classKey]["DriverVersion"] = std::string(80, '1');
    });
    EXPECT_EQ(stampText(installedDriverVersion(1)), stampText(DriverStamp())) << "a value longer than its buffer";
}
