/*
 * Holds one FILE behind a mutex that open and write both take; while no file is open, write drops
 * the line silently, so callers need no check.
 */
#include "server/trace/AuditLog.h"

#include <cstdlib>

namespace Vymora {

AuditLog::~AuditLog()
{
    if (file)
        std::fclose(file);
}

AuditLog &AuditLog::process()
{
    static AuditLog *log = [] {
        // Never destroyed: sessions may still write while the process ends.
        auto *created = new AuditLog;
        const char *base = std::getenv("VY_DAMAGE_AUDIT_LOG");
        if (base && *base)
            created->open(std::string(base) + ".wire");
        return created;
    }();
    return *log;
}

bool AuditLog::open(const std::string &path)
{
    std::lock_guard<std::mutex> lock(mutex);
    // A second open, even with another path, keeps the first file and still answers true.
    if (file)
        return true;
    file = std::fopen(path.c_str(), "ab");
    if (!file)
        return false;
    std::fputs("enabled\n", file);
    std::fflush(file);
    return true;
}

void AuditLog::write(const std::string &line)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!file)
        return;
    std::fwrite(line.data(), 1, line.size(), file);
    // Hands each line to the system at once, so it survives a crash of the process.
    std::fflush(file);
}

} // namespace Vymora
