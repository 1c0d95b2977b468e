#include "tray/app/support/FakeServerProgram.h"

#include "tray/app/EngineHost.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>

FakeServerProgram::FakeServerProgram()
{
    const QString wrapper = QCoreApplication::applicationDirPath() + QStringLiteral("/") + EngineHost::serverFileName();
    const QString staged = wrapper + QStringLiteral(".%1").arg(QCoreApplication::applicationPid());
    QFile file(staged);
    if (file.open(QIODevice::WriteOnly)) {
        file.write("#!/bin/sh\nexec python3 " FAKE_SERVER_PATH " \"$@\"\n");
        file.close();
    }
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    // Test processes of this program may run side by side: each puts the same file in place at once.
    std::rename(staged.toLocal8Bit().constData(), wrapper.toLocal8Bit().constData());
    qputenv("FAKE_SERVER_RECORD", folder_.filePath(QStringLiteral("record.jsonl")).toLocal8Bit());
    qputenv("FAKE_SERVER_INBOX", folder_.filePath(QStringLiteral("inbox.txt")).toLocal8Bit());
}

void FakeServerProgram::play(const char *runsJson)
{
    writeScript(QByteArray("{\"runs\": ") + runsJson + "}");
}

void FakeServerProgram::playOnEveryStart(const char *stepsJson)
{
    writeScript(QByteArray("{\"default\": ") + stepsJson + "}");
}

void FakeServerProgram::writeScript(const QByteArray &text)
{
    const QString path = folder_.filePath(QStringLiteral("script.json"));
    QFile script(path);
    if (script.open(QIODevice::WriteOnly))
        script.write(text);
    script.close();
    qputenv("FAKE_SERVER_SCRIPT", path.toLocal8Bit());
}

void FakeServerProgram::tell(const QString &line)
{
    QFile inbox(folder_.filePath(QStringLiteral("inbox.txt")));
    if (inbox.open(QIODevice::Append))
        inbox.write(line.toUtf8() + '\n');
}

QList<QJsonObject> FakeServerProgram::records(const char *event) const
{
    QList<QJsonObject> found;
    QFile file(folder_.filePath(QStringLiteral("record.jsonl")));
    if (!file.open(QIODevice::ReadOnly))
        return found;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (entry.value(QStringLiteral("event")).toString() == QLatin1String(event))
            found.append(entry);
    }
    return found;
}

QList<QStringList> FakeServerProgram::starts() const
{
    QList<QStringList> all;
    for (const QJsonObject &start : records("args")) {
        QStringList arguments;
        for (const QJsonValue &value : start.value(QStringLiteral("args")).toArray())
            arguments.append(value.toString());
        all.append(arguments);
    }
    return all;
}
