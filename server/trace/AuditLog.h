#pragma once
#include <cstdio>
#include <mutex>
#include <string>

namespace Vymora {

// The damage audit's log file, shared by all sessions: opened once in append mode, written whole
// lines at a time so that lines of two sessions never interleave.
class AuditLog {
public:
    AuditLog() = default;
    ~AuditLog();
    AuditLog(const AuditLog &) = delete;
    AuditLog &operator=(const AuditLog &) = delete;

    // "<VY_DAMAGE_AUDIT_LOG>.wire", opened on first use; not open when the variable is unset or empty.
    static AuditLog &process();

    // Opens the file for appending and writes "enabled"; false when it cannot be opened.
    bool open(const std::string &path);
    bool isOpen() const { return file != nullptr; }
    // Appends one whole line (the text ends with its newline) and flushes it.
    void write(const std::string &line);

private:
    std::mutex mutex;
    FILE *file = nullptr;
};

} // namespace Vymora
