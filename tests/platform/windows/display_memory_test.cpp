// The panel mode and display scale records under the local application data folder: how they are
// read, written and thrown away, and the scale put back after a run that left it changed.
#include "tests/winshim/support/ScopedMachine.h"

#include "server/platform/windows/DisplayScaleStore.h"
#include "server/platform/windows/DisplayTopology.h"
#include "server/platform/windows/PanelModeStore.h"
#include "server/platform/windows/WideText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

using namespace Vymora;
using winshim::Json;

namespace {

// A scale record naming this path finds the simulated panel attached, unlike one naming a display
// that is gone.
const char panelPath[] = "\\\\?\\DISPLAY#HTS1920#4&1a2b3c4d&0&UID4352#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}";

// A machine with the laptop's panel, and LOCALAPPDATA pointing into its folder.
class DisplayMemory : public testing::Test {
protected:
    DisplayMemory()
        : machine_(winshim::dumpJson(Json{{"monitors", ScopedMachine::panelMonitors()}}))
    {
        // The old value is copied into a string before setenv, since the pointer from getenv may
        // no longer be valid afterwards. hadAppData_ tells an unset variable from an empty one, so
        // the destructor can restore either.
        const char *old = std::getenv("LOCALAPPDATA");
        hadAppData_ = old != nullptr;
        oldAppData_ = old ? old : "";
        setenv("LOCALAPPDATA", machine_.folder().c_str(), 1);
    }
    // Runs before machine_ is destroyed, so the variable has stopped pointing into the machine's
    // folder by the time that goes.
    ~DisplayMemory() override
    {
        if (hadAppData_)
            setenv("LOCALAPPDATA", oldAppData_.c_str(), 1);
        else
            unsetenv("LOCALAPPDATA");
    }

    std::string file(const char *name) const { return machine_.folder() + "/Halvorne Vare/" + name; }

    // The result of mkdir is ignored because the folder may be there from an earlier write. The
    // stream is a temporary that closes at the end of its statement, so the whole text is on disk
    // before a store reads it.
    void write(const char *name, const std::string &text)
    {
        mkdir((machine_.folder() + "/Halvorne Vare").c_str(), 0755);
        std::ofstream(file(name), std::ios::binary) << text;
    }

    std::string read(const char *name) const
    {
        std::ifstream in(file(name), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    bool exists(const char *name) const
    {
        struct stat info;
        return stat(file(name).c_str(), &info) == 0;
    }

    // A scale record written seconds ago for the display with the monitor path.
    void scaleRecord(int scale, long long secondsAgo, const std::string &monitorPath = panelPath)
    {
        // A record is three lines: the scale in percent, the time of writing in seconds since the
        // epoch, and the monitor path. A negative secondsAgo puts the time in the future.
        write("display-scale.txt", std::to_string(scale) + "\n" + std::to_string(time(nullptr) - secondsAgo) + "\n" +
                                       monitorPath + "\n");
    }

    // The texts of the display-log lines written on standard error by restore().
    std::vector<std::string> restoreLines(bool &restored)
    {
        testing::internal::CaptureStderr();
        restored = DisplayScaleStore::restore();
        std::istringstream in(testing::internal::GetCapturedStderr());
        std::vector<std::string> lines;
        // A line too short to hold a stamp and tag is kept whole, so unexpected output shows up in
        // the comparison.
        for (std::string line; std::getline(in, line);)
            lines.push_back(line.size() > 22 ? line.substr(22) : line);
        return lines;
    }

    ScopedMachine machine_;
    bool hadAppData_ = false;
    std::string oldAppData_;
};

// Uses EXPECT_TRUE because a fatal assertion can't be used in a function that returns a value. On
// failure the test goes on with a default panel.
DisplayPathId thePanel()
{
    DisplayPathId panel;
    EXPECT_TRUE(primaryDisplay(panel));
    return panel;
}

} // namespace

// Width and height must be above zero, while a scale of 0 is accepted and the name may be missing.
// A name is read up to its first blank, so "name with blanks" loads as "name". A file that does
// not load is deleted, so whether it still exists must match what load() answered.
TEST_F(DisplayMemory, PanelModeFilesAreReadOrDeleted)
{
    struct Case {
        const char *text;
        bool loads;
        PanelMode mode;
    } cases[] = {
        {"1920 1200 150\n\\\\?\\DISPLAY#HTS1920\n", true, {1920, 1200, 150, u"\\\\?\\DISPLAY#HTS1920"}},
        {"1920 1200 150\n", true, {1920, 1200, 150, u""}},
        {"1920 1200 0\nname\n", true, {1920, 1200, 0, u"name"}},
        {"1920 1200 150\nname with blanks\n", true, {1920, 1200, 150, u"name"}},
        {"0 1200 150\nname\n", false, {}},
        {"1920 -5 150\n", false, {}},
        {"1920 1200\n", false, {}},
        {"wide tall\n", false, {}},
        {"", false, {}},
    };
    for (const Case &c : cases) {
        write("panel-mode.txt", c.text);
        PanelMode mode;
        EXPECT_EQ(PanelModeStore::load(mode), c.loads) << c.text;
        EXPECT_EQ(exists("panel-mode.txt"), c.loads) << c.text;
        if (!c.loads)
            continue;
        EXPECT_EQ(mode.width, c.mode.width) << c.text;
        EXPECT_EQ(mode.height, c.mode.height) << c.text;
        EXPECT_EQ(mode.scalePercent, c.mode.scalePercent) << c.text;
        EXPECT_EQ(toUtf8(mode.name), toUtf8(c.mode.name)) << c.text;
    }
    std::remove(file("panel-mode.txt").c_str());
    PanelMode mode;
    EXPECT_FALSE(PanelModeStore::load(mode));
}

TEST_F(DisplayMemory, APanelModeIsRewrittenOnlyWhenItsSizeOrScaleChanges)
{
    // The name is stored as ASCII, with the accented letter written as a question mark. Saving a
    // new name with the same size and scale leaves the file alone; a changed scale rewrites it,
    // new name included. A zero width is not saved and leaves the last good record in place.
    PanelModeStore::save(PanelMode{1920, 1200, 150, u"caf\u00e9 panel"});
    EXPECT_EQ(read("panel-mode.txt"), "1920 1200 150\ncaf? panel\n");
    PanelModeStore::save(PanelMode{1920, 1200, 150, u"another"});
    EXPECT_EQ(read("panel-mode.txt"), "1920 1200 150\ncaf? panel\n");
    PanelModeStore::save(PanelMode{1920, 1200, 125, u"another"});
    EXPECT_EQ(read("panel-mode.txt"), "1920 1200 125\nanother\n");
    PanelModeStore::save(PanelMode{0, 1200, 100, u"zero"});
    EXPECT_EQ(read("panel-mode.txt"), "1920 1200 125\nanother\n");
    // The store's path uses backslashes, while the helpers here reach the same file with forward
    // slashes.
    EXPECT_EQ(toUtf8(PanelModeStore::path()), machine_.folder() + "\\Halvorne Vare\\panel-mode.txt");
}

TEST_F(DisplayMemory, NothingIsKeptWithoutLocalAppData)
{
    // An empty path means there is nowhere to keep records. Saving, removing, loading and
    // restoring must then do nothing, and the last check makes sure that not even the folder was
    // created.
    unsetenv("LOCALAPPDATA");
    EXPECT_TRUE(PanelModeStore::path().empty());
    EXPECT_TRUE(DisplayScaleStore::path().empty());
    PanelModeStore::save(PanelMode{1920, 1200, 150, u"panel"});
    DisplayScaleStore::save(u"panel", 150);
    DisplayScaleStore::remove();
    PanelMode mode;
    EXPECT_FALSE(PanelModeStore::load(mode));
    EXPECT_FALSE(DisplayScaleStore::restore());
    struct stat info;
    EXPECT_NE(stat((machine_.folder() + "/Halvorne Vare").c_str(), &info), 0);
}

TEST_F(DisplayMemory, AScaleRecordIsWrittenAsText)
{
    const long long before = time(nullptr);
    DisplayScaleStore::save(u"\\\\?\\DISPLAY#\u00e9", 125);
    std::istringstream in(read("display-scale.txt"));
    int scale = 0;
    long long when = 0;
    std::string name;
    in >> scale >> when >> name;
    EXPECT_EQ(scale, 125);
    EXPECT_GE(when, before);
    // Five seconds of slack allow for the clock moving on between reading it above and writing the
    // record.
    EXPECT_LE(when, before + 5);
    EXPECT_EQ(name, "\\\\?\\DISPLAY#?");

    // An empty monitor path or a scale of 0 is not saved. The record from before must still be
    // there, which the search for its name shows.
    DisplayScaleStore::save(u"", 150);
    DisplayScaleStore::save(u"panel", 0);
    EXPECT_NE(read("display-scale.txt").find("DISPLAY#?"), std::string::npos);
    DisplayScaleStore::remove();
    EXPECT_FALSE(exists("display-scale.txt"));
}

TEST_F(DisplayMemory, ARecordLeftBehindIsRestoredKeptOrDropped)
{
    const std::string restoring =
        "the last run ended without putting the display back; it is 150% and should be 125% - restoring";
    const std::string notAttached = "a previous run left a display at the wrong scale, but that display is not "
                                    "attached; will try again next time";
    // A record is dropped once it is more than a day old: 86401 seconds is refused as 24 hours,
    // while 86390 leaves ten seconds for a slow run. A time in the future is refused too, and
    // -7300 / 3600 prints as -2. Only a display that is not attached keeps its record for another
    // try. A scale that is already right drops the record without a line and answers false,
    // because nothing was changed.
    struct Case {
        const char *what;
        int scale;
        long long secondsAgo;
        std::string monitorPath;
        bool restored;
        bool kept;
        int scaleAfter;
        std::vector<std::string> lines;
    } cases[] = {
        {"a day and a second old", 125, 86401, panelPath, false, false, 150,
         {"ignoring a scale left behind 24 hours ago; whatever the display is set to now is the user's own choice by "
          "this point"}},
        {"just under a day old", 125, 86390, panelPath, true, false, 125, {restoring}},
        {"written in the future", 125, -7300, panelPath, false, false, 150,
         {"ignoring a scale left behind -2 hours ago; whatever the display is set to now is the user's own choice by "
          "this point"}},
        {"for a display not attached", 125, 60, "\\\\?\\DISPLAY#GONE", false, true, 150, {notAttached}},
        {"already at its scale", 150, 60, panelPath, false, false, 150, {}},
        {"a recent one", 125, 60, panelPath, true, false, 125, {restoring}},
    };
    for (const Case &c : cases) {
        // Rows that restore leave the panel at 125, so it is put back to 150 before the next one.
        setScale(thePanel(), 150);
        scaleRecord(c.scale, c.secondsAgo, c.monitorPath);
        bool restored = false;
        EXPECT_EQ(restoreLines(restored), c.lines) << c.what;
        EXPECT_EQ(restored, c.restored) << c.what;
        EXPECT_EQ(exists("display-scale.txt"), c.kept) << c.what;
        EXPECT_EQ(getScale(thePanel()), c.scaleAfter) << c.what;
    }
}

TEST_F(DisplayMemory, BadScaleRecordsAreDeleted)
{
    for (const char *text : {"0\n123\nname\n", "-125\n123\nname\n", "125\n123\n", "125\nsoon\nname\n", ""}) {
        write("display-scale.txt", text);
        // Starts as true so that the false checked below must come from restore().
        bool restored = true;
        EXPECT_TRUE(restoreLines(restored).empty()) << text;
        EXPECT_FALSE(restored) << text;
        EXPECT_FALSE(exists("display-scale.txt")) << text;
    }
}

TEST_F(DisplayMemory, AScaleThatWillNotGoBackKeepsItsRecord)
{
    scaleRecord(125, 60);
    // The fault lasts for one call. The first restore therefore finds the scale still at 150% and
    // keeps the record, and that kept record is what lets the second restore succeed.
    machine_.setFault("DisplayConfigSetDeviceInfo", Json{{"revert", true}, {"times", 1}});
    bool restored = true;
    EXPECT_EQ(restoreLines(restored),
              (std::vector<std::string>{
                  "the last run ended without putting the display back; it is 150% and should be 125% - restoring",
                  "the scale would not go back to 125%; it is 150%. Leaving the record in place to try again"}));
    EXPECT_FALSE(restored);
    EXPECT_TRUE(exists("display-scale.txt"));
    // The next start puts it back.
    EXPECT_TRUE(DisplayScaleStore::restore());
    // The record goes only once the scale is back. Deleting it before the change was confirmed
    // would leave nothing to retry from.
    EXPECT_FALSE(exists("display-scale.txt"));
    EXPECT_EQ(getScale(thePanel()), 125);
}
