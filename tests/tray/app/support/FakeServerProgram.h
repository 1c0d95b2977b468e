#pragma once
// The fake server (tests/blackbox/fakeserver.py) put under the server's name beside the test program,
// which must have a folder of its own, as the tray starts its server and its elevated runs from there.
// The fake server records into a temporary folder of this object.
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QTemporaryDir>

class FakeServerProgram {
public:
    FakeServerProgram();
    // runsJson: the steps of each start in order, as a JSON array of arrays; later starts play forever.
    void play(const char *runsJson);
    // stepsJson: the steps every start plays, as a JSON array.
    void playOnEveryStart(const char *stepsJson);
    // Lines a fake server playing {"relay": true} sends to the tray.
    void tell(const QString &line);
    QList<QJsonObject> records(const char *event) const;
    // The starts' arguments, one list per start.
    QList<QStringList> starts() const;

private:
    void writeScript(const QByteArray &script);

    QTemporaryDir folder_;
};
