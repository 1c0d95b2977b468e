#pragma once
// Where both programs keep their logs: "Halvorne Vare/logs" under the user's local application data,
// under the temporary folder where that is not set. Header only, so that each program takes it without
// linking the other's libraries.
#include "common/CompanyFolder.h"

#include <QDir>
#include <QString>

namespace Vymora {

// The folder's path; it may not exist yet.
inline QString logFolder()
{
    QString base = qEnvironmentVariable("LOCALAPPDATA");
    if (base.isEmpty())
        base = QDir::tempPath();
    return base + QLatin1Char('/') + QLatin1String(companyFolder) + QStringLiteral("/logs");
}

} // namespace Vymora
