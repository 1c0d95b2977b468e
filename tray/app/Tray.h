#pragma once
// The tray's state and actions as the QML sees them ("backend"). So far it mirrors the server's life:
// its state, address, beacon, clients and the tablet's reports, builds the server's arguments, and
// asks for starts, stops and the quit through its request signals.
#include <QObject>
#include <QStringList>

struct LaunchOptions;
struct Settings;

class Tray : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int state READ state NOTIFY stateChanged)
    Q_PROPERTY(int clients READ clients NOTIFY clientsChanged)
    Q_PROPERTY(QString realIP READ realIP NOTIFY realIPChanged)
    Q_PROPERTY(int realPort READ realPort NOTIFY realIPChanged)
    Q_PROPERTY(QString beaconHostname READ beaconHostname NOTIFY beaconChanged)
    Q_PROPERTY(QString beaconKind READ beaconKind NOTIFY beaconChanged)
    Q_PROPERTY(bool beaconSupported READ beaconSupported NOTIFY beaconChanged)
    Q_PROPERTY(int backlight READ backlight WRITE setBacklight NOTIFY backlightChanged)
    Q_PROPERTY(int warmth READ warmth WRITE setWarmth NOTIFY warmthChanged)
    Q_PROPERTY(int hasSorvanta READ hasSorvanta NOTIFY hasSorvantaChanged)
    Q_PROPERTY(int hasWarmth READ hasWarmth NOTIFY hasWarmthChanged)
    Q_PROPERTY(int portrait READ portrait NOTIFY portraitChanged)

public:
    enum ServerState { Stopped = 0, Starting = 1, WaitingPermission = 2, Running = 3 };
    Q_ENUM(ServerState)

    explicit Tray(Settings &settings, QObject *parent = nullptr);

    int state() const { return m_state; }
    int clients() const { return m_clients; }
    QString realIP() const { return m_realIP; }
    int realPort() const { return m_realPort; }
    QString beaconHostname() const { return m_beaconHostname; }
    QString beaconKind() const { return m_beaconKind; }
    bool beaconSupported() const { return m_beaconSupported; }
    int backlight() const { return m_backlight; }
    int warmth() const { return m_warmth; }
    int hasSorvanta() const { return m_hasSorvanta; }
    int hasWarmth() const { return m_hasWarmth; }
    int portrait() const { return m_portrait; }
    int setupPhase() const { return m_setupPhase; }

    void setState(int state);
    void setClients(int count);
    void setRealIP(const QString &ip, int port);
    void setBeaconInfo(const QString &hostname, const QString &kind, bool supported);
    void setBacklight(int level);
    void setWarmth(int warmth);
    void setHasSorvanta(bool value);
    void setHasWarmth(bool value);
    void setPortrait(bool value);
    void clearPortConflict();

    // Arguments that followed "--engine" on the tray's command line; they ride along on every start.
    void setEngineArgs(const QStringList &arguments);
    // The server's command line for one start, from the settings at this moment.
    QStringList serverArguments(const QString &ipcName) const;

    LaunchOptions *launchOptions = nullptr; // not owned

    Q_INVOKABLE void startServer();
    Q_INVOKABLE void stopServer();
    Q_INVOKABLE void quit();
    // The Windows startup-apps page, where the user grants back a login item's withdrawn approval.
    Q_INVOKABLE void openLoginItemSettings();

signals:
    void stateChanged();
    void realIPChanged();
    void beaconChanged();
    void clientsChanged();
    void backlightChanged();
    void warmthChanged();
    void hasSorvantaChanged();
    void hasWarmthChanged();
    void portraitChanged();
    void reqStart();
    void reqStop();
    void reqRestart();
    void reqQuit();

private:
    Settings &m_settings;
    QStringList m_engineArgs;
    int m_state = WaitingPermission;
    int m_clients = 0;
    QString m_realIP;
    int m_realPort = 0;
    QString m_beaconHostname;
    QString m_beaconKind;
    bool m_beaconSupported = false;
    int m_backlight = 0;
    int m_warmth = 0;
    bool m_hasSorvanta = false;
    bool m_hasWarmth = false;
    bool m_portrait = false;
    int m_setupPhase = 0;
};
