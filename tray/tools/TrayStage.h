#pragma once
// The stage: the tray's user interface in every state it can reach, with no server behind it. Each
// scenario is the list of lines a server would have sent, fed to the tray's own line parser, plus for
// some a direct call on the tray that the lines cannot reach. The states are walked by hand through
// the picker, or shot one after another into a folder. GUI thread only.
#include "tray/diagnostics/UiProbe.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class EngineHost;
class Tray;

namespace TrayStage {

// The port every staged conflict names.
constexpr int StagePort = 5900;
// The longest a shoot waits for a window to come to rest or to go: a ceiling only, each wait ends at
// its event, and one that a slow machine reaches is a fault.
constexpr int ShootSettleMs = 30000;

// The messages of the staged USB states.
extern const QString UsbTextNoFault;
extern const QString UsbTextDriverNeeded;
extern const QString UsbTextInUse;
extern const QString UsbTextRefused;
extern const QString UsbTextDropped;

// One staged state.
struct Scenario {
    QString name;                      // the row title; its slug names the pictures
    QString note;                      // one sentence on what it shows
    QStringList lines;                 // server lines, fed in order; may be empty
    std::function<void(Tray &)> setup; // run after the lines; may be empty
    bool showsDialog = false;          // the setup opens a dialog, so the popup stays closed
};

struct Plan {
    bool enabled = false; // "--stage" or "--stage-shoot="
    QString shootDir;     // "--stage-shoot="; empty when none
};

// True when the plan walks the scenarios unattended; the picker is shown when it is on and does not.
bool shoots(const Plan &plan);

// A STARTED line for address with the staged port, host label, beacon support and kind.
QString startedLine(const QString &address);
// "DISPLAY_STATE enabled width height 0 1 0 support scale": high-DPI off, mirror on, driver target 0.
QString displayStateLine(bool enabled, int width, int height, int support, int scale);
// The "DISPLAY_STATE" line the server answers a display request with once the display has settled:
// the display as asked, carrying the request's id, and the driver support left as it was (-1).
QString displayAnswerLine(bool enabled, int width, int height, bool hidpi, bool mirror, int scale,
                          qulonglong requestID);
// Answers each display request of the tray with displayAnswerLine on a later pass of the event loop,
// as the server does. The stage has no server, and a request left unanswered would hold the zoom row
// dimmed until the tray's watchdog gave up on it, states later.
void answerDisplayRequests(EngineHost &engineHost, Tray &tray);
// "USB_STATE stage fault remediable vendor product device message": the message goes last although
// it is the fourth parameter; both texts are written by base64OrDash.
QString usbStateLine(int stage, int fault, bool remediable, const QString &message, int vendorId, int productId,
                     const QString &device);
// "-" for an empty text, else the padded Base64 of its UTF-8 bytes.
QString base64OrDash(const QString &text);
// The setup of a conflict scenario: stages the conflict on StagePort and opens its dialog at once.
std::function<void(Tray &)> portConflictSetup(const QString &processName, const QString &user, bool ours, bool sameUser,
                                              bool killFailed, bool killWorked);
// The name in lower case, each run of characters other than a-z and 0-9 made one "-".
QString slug(const QString &name);

// Every scenario, in the picker's order; built on first use.
const QList<Scenario> &scenarios();
// Resets the client count, the USB state, both dialogs and the Advanced window, then feeds the scenario's lines and
// runs its setup. An index outside the list does nothing.
void apply(EngineHost &engineHost, Tray &tray, int index);

QString usage();
// Returns at once unless the plan shoots; otherwise stages the first scenario before it returns and
// walks the rest from the event loop, quitting through the hooks at the end.
void shoot(const Plan &plan, EngineHost &engineHost, Tray &tray, const UiProbe::Hooks &hooks);

} // namespace TrayStage

// "--stage" turns the stage on; "--stage-shoot=DIR" also sets the folder, a later one replacing an
// earlier one.
TrayStage::Plan parseStageOptions(const QStringList &arguments);
