#pragma once
// The tray's one state and action object, which the QML sees as "backend". It mirrors the server's
// state (fed by the start-up's wiring of the server host's signals), reads and writes the user's
// settings, asks the server for things through its req* signals (the wiring turns them into command
// lines), and works out the virtual display the server should show.
//
// The order of the properties, signals, slots and invokable methods below is the QML's contract: the
// user interface and the diagnostics stage rely on their meta indices. Add nothing in between.
// GUI thread only; every signal is delivered directly.
#include <QObject>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVariantList>

class QQmlComponent;
class QQmlEngine;
class QTimer;
class TextSaveOffer;
struct LaunchOptions;
struct Settings;
namespace Vymora {
class HandleOwner;
}

class Tray : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int port READ port NOTIFY settingsChanged)
    Q_PROPERTY(int hyperJPG READ hyperJPG NOTIFY settingsChanged)
    Q_PROPERTY(bool videoCodec READ videoCodec NOTIFY settingsChanged)
    Q_PROPERTY(bool forceRichCursor READ forceRichCursor NOTIFY settingsChanged)
    Q_PROPERTY(bool compatibilityMode READ compatibilityMode NOTIFY settingsChanged)
    Q_PROPERTY(bool altBigText READ altBigText NOTIFY settingsChanged)
    Q_PROPERTY(bool serverSideCursor READ serverSideCursor NOTIFY settingsChanged)
    Q_PROPERTY(bool crosshair READ crosshair NOTIFY settingsChanged)
    Q_PROPERTY(bool appleScale READ appleScale NOTIFY settingsChanged)
    Q_PROPERTY(bool grayscale READ grayscale NOTIFY settingsChanged)
    Q_PROPERTY(bool grayscaleRed READ grayscaleRed NOTIFY settingsChanged)
    Q_PROPERTY(bool swapModifiers READ swapModifiers NOTIFY settingsChanged)
    Q_PROPERTY(bool clipboard READ clipboard NOTIFY settingsChanged)
    Q_PROPERTY(bool stickyKeys READ stickyKeys NOTIFY settingsChanged)
    Q_PROPERTY(bool fineScrolling READ fineScrolling NOTIFY settingsChanged)
    Q_PROPERTY(bool scrollInvertY READ scrollInvertY NOTIFY settingsChanged)
    Q_PROPERTY(bool scrollInvertX READ scrollInvertX NOTIFY settingsChanged)
    Q_PROPERTY(int menuShow READ menuShow WRITE noteMenuVisible NOTIFY menuShowChanged)
    Q_PROPERTY(int advShow READ advShow WRITE setAdvShow NOTIFY advShowChanged)
    Q_PROPERTY(bool debugShow READ debugShow WRITE setDebugShow NOTIFY debugShowChanged)
    Q_PROPERTY(int state READ state NOTIFY stateChanged)
    Q_PROPERTY(int clients READ clients NOTIFY clientsChanged)
    Q_PROPERTY(QString realIP READ realIP NOTIFY realIPChanged)
    Q_PROPERTY(int realPort READ realPort NOTIFY realIPChanged)
    Q_PROPERTY(QString beaconHostname READ beaconHostname NOTIFY beaconChanged)
    Q_PROPERTY(QString beaconKind READ beaconKind NOTIFY beaconChanged)
    Q_PROPERTY(bool beaconSupported READ beaconSupported NOTIFY beaconChanged)
    Q_PROPERTY(int hasSorvanta READ hasSorvanta NOTIFY hasSorvantaChanged)
    Q_PROPERTY(int hasWarmth READ hasWarmth NOTIFY hasWarmthChanged)
    Q_PROPERTY(int backlight READ backlight WRITE setBacklight NOTIFY backlightChanged)
    Q_PROPERTY(int warmth READ warmth WRITE setWarmth NOTIFY warmthChanged)
    Q_PROPERTY(int portrait READ portrait NOTIFY portraitChanged)
    Q_PROPERTY(int resEnable READ resEnable WRITE setResEnable NOTIFY resEnableChanged)
    Q_PROPERTY(int preset READ preset WRITE setPreset NOTIFY presetChanged)
    Q_PROPERTY(QVariantList zoomScales READ zoomScales CONSTANT)
    Q_PROPERTY(bool mirrorMode READ mirrorMode NOTIFY mirrorModeChanged)
    Q_PROPERTY(int displaySupport READ displaySupport NOTIFY displaySupportChanged)
    Q_PROPERTY(bool displayRepairing READ displayRepairing NOTIFY displayRepairingChanged)
    Q_PROPERTY(bool displayStale READ displayStale NOTIFY displayStaleChanged)
    Q_PROPERTY(bool displayInstalling READ displayInstalling NOTIFY displayInstallingChanged)
    Q_PROPERTY(bool displayPackaged READ displayPackaged CONSTANT)
    Q_PROPERTY(bool displayBusy READ displayBusy NOTIFY displayBusyChanged)
    Q_PROPERTY(int usbStage READ usbStage NOTIFY usbStateChanged)
    Q_PROPERTY(int usbFault READ usbFault NOTIFY usbStateChanged)
    Q_PROPERTY(bool usbRemediable READ usbRemediable NOTIFY usbStateChanged)
    Q_PROPERTY(QString usbMessage READ usbMessage NOTIFY usbStateChanged)
    Q_PROPERTY(bool usbInstalling READ usbInstalling NOTIFY usbInstallingChanged)
    Q_PROPERTY(bool usbNoticeShow READ usbNoticeShow NOTIFY usbNoticeChanged)
    Q_PROPERTY(bool usbNoticeFailed READ usbNoticeFailed NOTIFY usbNoticeChanged)
    Q_PROPERTY(QString usbNoticeCommand READ usbNoticeCommand NOTIFY usbNoticeChanged)
    Q_PROPERTY(bool debugBypassClient READ debugBypassClient CONSTANT)
    Q_PROPERTY(bool debugGuideOnly READ debugGuideOnly CONSTANT)
    Q_PROPERTY(int setupPhase READ setupPhase NOTIFY setupPhaseChanged)
    Q_PROPERTY(bool setupActive READ setupActive NOTIFY setupPhaseChanged)
    Q_PROPERTY(bool setupPreview READ setupPreview CONSTANT)
    Q_PROPERTY(QString setupPhaseName READ setupPhaseName NOTIFY setupPhaseChanged)
    Q_PROPERTY(bool setupNeedsNetwork READ setupNeedsNetwork NOTIFY setupRequirementsChanged)
    Q_PROPERTY(bool setupNeedsDirect READ setupNeedsDirect NOTIFY setupRequirementsChanged)
    Q_PROPERTY(QString appName READ appName CONSTANT)
    Q_PROPERTY(bool hasPortConflict READ hasPortConflict NOTIFY portConflictChanged)
    Q_PROPERTY(QString conflictProcessName READ conflictProcessName NOTIFY portConflictChanged)
    Q_PROPERTY(QString conflictProcessUser READ conflictProcessUser NOTIFY portConflictChanged)
    Q_PROPERTY(bool conflictIsSameUser READ conflictIsSameUser NOTIFY portConflictChanged)
    Q_PROPERTY(bool conflictIsVymora READ conflictIsVymora NOTIFY portConflictChanged)
    Q_PROPERTY(int conflictPort READ conflictPort NOTIFY portConflictChanged)
    Q_PROPERTY(int conflictPid READ conflictPid NOTIFY portConflictChanged)
    Q_PROPERTY(bool conflictKillFailed READ conflictKillFailed NOTIFY portConflictChanged)
    Q_PROPERTY(bool conflictKillSuccess READ conflictKillSuccess NOTIFY portConflictChanged)
    Q_PROPERTY(QString conflictKillCommand READ conflictKillCommand NOTIFY portConflictChanged)
    Q_PROPERTY(bool portConflictLoading READ portConflictLoading NOTIFY portConflictChanged)
    Q_PROPERTY(bool portConflictShow READ portConflictShow NOTIFY portConflictShowChanged)
    Q_PROPERTY(bool rememberIconPos READ rememberIconPos NOTIFY rememberIconPosChanged)
    Q_PROPERTY(bool launchAtLoginSupported READ launchAtLoginSupported CONSTANT)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin NOTIFY launchAtLoginChanged)
    Q_PROPERTY(bool launchAtLoginNeedsApproval READ launchAtLoginNeedsApproval NOTIFY launchAtLoginChanged)
    Q_PROPERTY(bool guideShow READ guideShow NOTIFY guideShowChanged)

public:
    enum ServerState { Stopped = 0, Starting = 1, WaitingPermission = 2, Running = 3 };
    Q_ENUM(ServerState)
    enum SetupPhase {
        PhaseNone = 0,
        PhaseConnecting = 1,
        PhaseCap = 2,
        PhaseCapBusy = 3,
        PhaseCapDone = 4,
        PhaseNetwork = 5,
        PhaseNetworkBusy = 6,
        PhaseNetworkDone = 7,
        PhaseDirect = 8,
        PhaseDirectBusy = 9,
        PhaseDirectDone = 10,
        PhasePort = 11,
        PhasePortBusy = 12,
        PhasePortDone = 13,
        PhaseComplete = 14,
    };
    Q_ENUM(SetupPhase)

    // The display configuration of one request.
    struct DisplayConfig {
        bool enabled = false;
        bool mirror = false;
        int width = 0;
        int height = 0;
        int hidpi = 0;
        int scale = 0;
        bool operator==(const DisplayConfig &other) const;
    };

    explicit Tray(Settings &settings, QObject *parent = nullptr);
    ~Tray() override;

    // Property readers.
    int port() const;
    int hyperJPG() const;
    bool videoCodec() const;
    bool forceRichCursor() const;
    bool compatibilityMode() const;
    bool altBigText() const;
    bool serverSideCursor() const;
    bool crosshair() const;
    bool appleScale() const;
    bool grayscale() const;
    bool grayscaleRed() const;
    bool swapModifiers() const;
    bool clipboard() const;
    bool stickyKeys() const;
    bool fineScrolling() const;
    bool scrollInvertY() const;
    bool scrollInvertX() const;
    int menuShow() const { return m_menuShow; }
    int advShow() const { return m_advShow; }
    bool debugShow() const { return m_debugShow; }
    int state() const { return m_state; }
    int clients() const { return m_clients; }
    QString realIP() const { return m_realIP; }
    int realPort() const { return m_realPort; }
    QString beaconHostname() const { return m_beaconHostname; }
    QString beaconKind() const { return m_beaconKind; }
    bool beaconSupported() const { return m_beaconSupported; }
    int hasSorvanta() const { return m_hasSorvanta; }
    int hasWarmth() const { return m_hasWarmth; }
    int backlight() const { return m_backlight; }
    int warmth() const { return m_warmth; }
    int portrait() const { return m_portrait; }
    int resEnable() const;
    int preset() const;
    QVariantList zoomScales() const;
    bool mirrorMode() const;
    int displaySupport() const { return m_displaySupport; }
    bool displayRepairing() const { return m_displayRepairing; }
    bool displayStale() const { return m_displayStale; }
    bool displayInstalling() const { return m_displayInstalling; }
    bool displayPackaged() const { return m_displayPackaged; }
    bool displayBusy() const { return m_displayBusy; }
    int usbStage() const { return m_usbStage; }
    int usbFault() const { return m_usbFault; }
    bool usbRemediable() const { return m_usbRemediable; }
    QString usbMessage() const { return m_usbMessage; }
    bool usbInstalling() const { return m_usbInstalling; }
    bool usbNoticeShow() const { return m_usbNoticeShow; }
    bool usbNoticeFailed() const { return m_usbNoticeFailed; }
    QString usbNoticeCommand() const { return m_usbNoticeCommand; }
    bool debugBypassClient() const { return false; }
    bool debugGuideOnly() const { return false; }
    int setupPhase() const { return m_setupPhase; }
    bool setupActive() const { return m_setupPhase != PhaseNone; }
    bool setupPreview() const { return m_setupPreview; }
    QString setupPhaseName() const;
    bool setupNeedsNetwork() const { return (m_setupRequirements & 2) != 0; }
    bool setupNeedsDirect() const { return (m_setupRequirements & 4) != 0; }
    QString appName() const;
    bool hasPortConflict() const { return m_hasPortConflict; }
    QString conflictProcessName() const { return m_conflictProcessName; }
    QString conflictProcessUser() const { return m_conflictProcessUser; }
    bool conflictIsSameUser() const { return m_conflictIsSameUser; }
    bool conflictIsVymora() const { return m_conflictIsVymora; }
    int conflictPort() const { return m_conflictPort; }
    int conflictPid() const { return m_conflictPid; }
    bool conflictKillFailed() const { return m_conflictKillFailed; }
    bool conflictKillSuccess() const { return m_conflictKillSuccess; }
    QString conflictKillCommand() const { return m_conflictKillCommand; }
    bool portConflictLoading() const { return m_portConflictLoading; }
    bool portConflictShow() const { return m_portConflictShow; }
    bool rememberIconPos() const;
    bool launchAtLoginSupported() const { return true; }
    bool launchAtLogin() const;
    bool launchAtLoginNeedsApproval() const;
    bool guideShow() const { return m_guideShow; }

    // The start-up's calls.
    void setEngineArgs(const QStringList &arguments);
    // The server's command line for one start, from the settings at this moment.
    QStringList serverArguments(const QString &ipcName) const;
    // The engine the Advanced window is built on. A change (to null before the engine is destroyed)
    // deletes at once the window built on the old one, which must not outlive its engine.
    void setEngine(QQmlEngine *engine);
    // A newer report than the one the open Save window offers was dropped on the way.
    void noteClientDebugDropped();
    void createTrayIcon();
    // Outside the preview, a completed setup whose user never chose switches launch at login on.
    void autoEnableLaunchAtLogin();
    void setSetupPreview(bool preview);
    void setSetupRequirements(int requirements);
    void setSetupPhase(int phase);

    // Calls of the wiring and of the feature code.
    void setUsbState(int stage, int fault, bool remediable, const QString &message);
    // One display request with an origin word saying why; force sends an unchanged configuration.
    void requestDisplay(const char *origin, bool force);
    void setDisplayBusy(bool busy);
    void showPortConflict(bool defer);
    void showUsbNotice(bool failed, const QString &command);
    void stageUsbNotice(bool failed);
    void deferSetup(bool pending, int phase, bool autoAdvance);
    void setAutoAdvance(bool on);
    bool deferredSetupPending() const { return m_deferredSetup; }
    // The configuration the last request asked for; valid once one was sent.
    const DisplayConfig &lastRequest() const { return m_lastRequest; }
    // The display the server last reported; sizes, hidpi and scale are -1 while it is off.
    DisplayConfig reportedDisplay() const;

    LaunchOptions *launchOptions = nullptr; // not owned

signals:
    void stateChanged();
    void realIPChanged();
    void beaconChanged();
    void clientsChanged();
    void menuShowChanged();
    void advShowChanged();
    void debugShowChanged();
    void resEnableChanged();
    void presetChanged();
    void mirrorModeChanged();
    void displaySupportChanged();
    void displayRepairingChanged();
    void displayStaleChanged();
    void displayInstallingChanged();
    void displayBusyChanged();
    void usbStateChanged();
    void usbInstallingChanged();
    void usbNoticeChanged();
    void backlightChanged();
    void warmthChanged();
    void hasSorvantaChanged();
    void hasWarmthChanged();
    void portraitChanged();
    void settingsChanged();
    void reqRescale(int w, int h);
    void reqDisplay(bool enabled, int w, int h, bool hidpi, bool mirror, int scale, qulonglong requestID,
                    QString origin);
    void displayTrace(QString line);
    void reqBacklight(int v);
    void reqWarmth(int v);
    void reqUsbQuery();
    void reqStart();
    void reqStop();
    void reqRestart();
    void reqQuit();
    void setupPhaseChanged();
    void setupRequirementsChanged();
    void reqSetupCap();
    void reqSetupRetryCap();
    void reqSetupNetwork();
    void reqSetupDirect();
    void portConflictChanged();
    void portConflictShowChanged();
    void reqRetryAfterPortConflict();
    void rememberIconPosChanged();
    void guideShowChanged();
    void launchAtLoginChanged();

public slots:
    void noteUserInteraction();
    void noteMenuVisible(bool v);
    void setState(Tray::ServerState state);
    void setPortConflict(int port);
    void stagePortConflict(QString processName, QString user, bool isVymora, bool sameUser, bool killFailed, int port,
                           bool killSuccess = false);
    void setRealIP(QString ip, int port);
    void setBeaconInfo(QString hostname, QString kind, bool supported);
    void setClients(int count);
    void showToast(QString tx, int ms);
    void setMenuShow(bool v);
    void setAdvShow(bool v);
    void setDebugShow(bool v);
    void setResEnable(bool v);
    void setPreset(int v);
    void setHasSorvanta(bool v);
    void setHasWarmth(bool v);
    void setPortrait(bool v);
    void applyDisplayState(bool enabled, int w, int h, bool hidpi, bool mirror, int support, int scale,
                           bool standin = false, bool mirrorHeld = false, qulonglong requestID = 0,
                           bool settled = true);
    void saveClientDebug(QString content);
    void setBacklight(int v);
    void setWarmth(int v);
    void sendBacklight(int v);
    void sendWarmth(int v);
    void startServer();
    void stopServer();
    void restartServer();
    void quit();
    void applySettings(int port, bool hyperJPG, bool videoCodec, bool forceRichCursor, bool crosshair,
                       bool compatibilityMode, bool serverSideCursor, bool grayscale, bool grayscaleRed,
                       bool swapModifiers, bool clipboard, bool stickyKeys, bool fineScrolling, bool scrollInvertY,
                       bool scrollInvertX, bool altBigText, bool appleScale);

public:
    Q_INVOKABLE void dismissPortConflict();
    Q_INVOKABLE void styleMenu(QObject *window);
    Q_INVOKABLE void styleAdv(QObject *window);
    Q_INVOKABLE void dragWindow(QObject *window);
    Q_INVOKABLE void sizeMenu(int w, int h);
    Q_INVOKABLE void focusAdv();
    Q_INVOKABLE void showMenu(QObject *window);
    Q_INVOKABLE void hideMenu();
    Q_INVOKABLE void showAdv(QObject *window);
    Q_INVOKABLE void centerAdv(QObject *window);
    Q_INVOKABLE void hideAdv(QObject *window);
    Q_INVOKABLE QRect roomFor(QObject *window, int edge);
    Q_INVOKABLE void placeWindow(QObject *window, int x, int y, int w, int h);
    Q_INVOKABLE void styleDebug(QObject *window);
    Q_INVOKABLE void setDebugClickableRects(QVariantList rects);
    Q_INVOKABLE void userSetMirrorMode(bool v);
    Q_INVOKABLE void styleSetup(QObject *window);
    Q_INVOKABLE void setSetupClickableRects(QVariantList rects);
    Q_INVOKABLE void setupAction();
    Q_INVOKABLE void setupRetry();
    Q_INVOKABLE void completeSetup();
    Q_INVOKABLE void killConflictingProcess();
    Q_INVOKABLE void clearPortConflict();
    Q_INVOKABLE void retryFromPortConflict();
    Q_INVOKABLE void confirmKillSuccess();
    Q_INVOKABLE void styleGuide(QObject *window);
    Q_INVOKABLE int getIconX();
    Q_INVOKABLE bool isIconSuspect();
    Q_INVOKABLE void fixIconPosition();
    Q_INVOKABLE void showIconHiddenAlert();
    Q_INVOKABLE void hideGuide();
    Q_INVOKABLE void setRememberIconPos(bool v);
    Q_INVOKABLE void setLaunchAtLogin(bool v);
    Q_INVOKABLE void refreshLaunchAtLogin();
    Q_INVOKABLE void openLoginItemSettings();
    Q_INVOKABLE void openDisplaySettings();
    Q_INVOKABLE void repairDisplayDriver();
    Q_INVOKABLE void installDisplayDriver();
    Q_INVOKABLE void installUsbDriver();
    Q_INVOKABLE void dismissUsbNotice();
    Q_INVOKABLE void previewStep(int delta);
    Q_INVOKABLE void previewVariant();

private:
    void refreshIcon();
    TextSaveOffer *clientDebugOffer();
    void leaveCaptureStep();
    void leaveNetworkStep();
    void refreshPreviewSample();
    void loadAdv();
    void dropAdvancedLater();
    DisplayConfig wantedDisplay() const;
    bool onlyScaleChanges(const DisplayConfig &wanted) const;
    bool answerMatches(bool on, bool mirror, int w, int h, bool hidpi, int scale, qulonglong requestID) const;
    void storeReportedDisplay(bool on, bool mirror, int w, int h, bool hidpi, int scale);
    void sendDisplayRequest(const DisplayConfig &wanted, const QString &origin);
    void closeMenuForDisplay();
    void reopenMenuAfterDisplay();
    void releaseDeferredRequest();
    void onDisplayWatchdog();
    void describeConflictOwner(int pid, const QString &name);
    void markConflictOwnerUnknown();
    void resetConflictValues();
    void noteConflictOwnerGone(int pid);
    void failKill(int pid);
    void concludeKill();
    struct ElevatedRun;
    void runElevated(const ElevatedRun &run, const QString &parameters);
    void pollElevated(const ElevatedRun &run, QTimer *poll, Vymora::HandleOwner &process);
    void setBusy(const ElevatedRun &run, bool busy);
    void onDisplayInstallEnded(quint32 exitCode);
    void onDisplayRepairEnded(quint32 exitCode);
    void onUsbInstallEnded(quint32 exitCode);
    void refreshDisplaySupport();

    Settings &m_settings;
    int m_state = WaitingPermission;
    QString m_realIP;
    int m_realPort = 0;
    QString m_beaconHostname;
    QString m_beaconKind;
    bool m_beaconSupported = true;
    int m_clients = 0;
    bool m_menuShow = false;
    bool m_advShow = false;
    bool m_debugShow = false;
    bool m_autoResEnabled = false;
    bool m_displayBusy = false;
    bool m_menuClosedForDisplay = false;
    QTimer *m_displayWatchdog = nullptr;
    DisplayConfig m_lastRequest;
    qulonglong m_pendingRequestId = 0;
    qulonglong m_nextRequestId = 1;
    bool m_hasRequest = false;
    bool m_deferredRequest = false;
    QString m_deferredOrigin;
    bool m_currentMirror = true;
    int m_currentHidpi = -1;
    int m_currentWidth = -1;
    int m_currentHeight = -1;
    int m_currentScale = -1;
    int m_backlight = 50;
    bool m_displayOn = false;
    bool m_hasSorvanta = false;
    bool m_hasWarmth = false;
    int m_warmth = 0;
    bool m_portrait = false;
    bool m_orientationPending = false;
    int m_displaySupport = 0;
    bool m_displayRepairing = false;
    bool m_displayStale = false;
    bool m_displayInstalling = false;
    bool m_displayPackaged = false;
    int m_usbStage = 0;
    int m_usbFault = 0;
    bool m_usbRemediable = false;
    QString m_usbMessage;
    bool m_usbInstalling = false;
    bool m_usbInstallSucceeded = false;
    // The tablet's performance logs, offered one save window at a time.
    TextSaveOffer *m_clientDebugOffer = nullptr;
    bool m_usbNoticeShow = false;
    bool m_usbNoticeFailed = false;
    QString m_usbNoticeCommand;
    int m_setupPhase = PhaseNone;
    bool m_autoAdvance = false;
    int m_setupRequirements = 7;
    bool m_guideShow = false;
    bool m_deferredSetup = false;
    int m_deferredPhase = PhaseConnecting;
    bool m_deferredAutoAdvance = true;
    bool m_setupPreview = false;
    int m_previewVariant = 0;
    bool m_previewLaunchAtLogin = true;
    bool m_hasPortConflict = false;
    QString m_conflictProcessName;
    QString m_conflictProcessUser;
    bool m_conflictIsSameUser = false;
    bool m_conflictIsVymora = false;
    int m_conflictPort = 0;
    int m_conflictPid = 0;
    bool m_conflictKillFailed = false;
    bool m_conflictKillSuccess = false;
    QString m_conflictKillCommand;
    bool m_portConflictLoading = false;
    bool m_portConflictShow = false;
    bool m_portConflictPending = false;
    QStringList m_engineArgs;
    QQmlEngine *m_qmlEngine = nullptr; // not owned
    QQmlComponent *m_advancedComponent = nullptr;
    QObject *m_advancedWindow = nullptr;
};
