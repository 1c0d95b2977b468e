#include "winshim/machine/Machine.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace winshim {

namespace {

const char defaultMachineText[] = R"({
  "nativeMachine": "x64",
  "windowsBuild": 22631,
  "registry": {
    "HKLM\\HARDWARE\\DESCRIPTION\\System\\BIOS": {
      "SystemManufacturer": "Halvorne Test Systems Ltd.",
      "BaseBoardManufacturer": "Halvorne Test Systems Ltd.",
      "SystemProductName": "Workstation One",
      "SystemVersion": "1.0",
      "SystemFamily": "Workstation"
    }
  },
  "devices": [],
  "faults": {}
})";

const Json &defaultMachine()
{
    static const Json machine = parseJson(defaultMachineText);
    return machine;
}

const char *machinePath()
{
    const char *path = std::getenv("WINSHIM_MACHINE");
    return path && *path ? path : nullptr;
}

std::string readAll(int fd)
{
    std::string text;
    char buffer[4096];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    return text;
}

bool writeAll(int fd, const std::string &text)
{
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0)
        return false;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

Json readMachineFile()
{
    const char *path = machinePath();
    if (!path)
        return Json::object();
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Json::object();
    flock(fd, LOCK_SH);
    Json machine = parseJson(readAll(fd));
    close(fd);
    return machine.is_object() ? machine : Json::object();
}

} // namespace

Json machineSetting(const std::string &key)
{
    const Json machine = readMachineFile();
    const Json &own = member(machine, key);
    return own.is_null() ? member(defaultMachine(), key) : own;
}

bool updateMachine(const std::function<void(Json &machine)> &change)
{
    const char *path = machinePath();
    if (!path)
        return false;
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    flock(fd, LOCK_EX);
    Json machine = parseJson(readAll(fd));
    if (!machine.is_object())
        machine = Json::object();
    change(machine);
    const bool written = writeAll(fd, dumpJson(machine) + "\n");
    close(fd);
    return written;
}

bool takeFault(const char *api, Json &fault)
{
    fault = member(machineSetting("faults"), api);
    if (!fault.is_object())
        return false;
    if (member(fault, "times").is_null())
        return true;
    bool due = false;
    updateMachine([&](Json &machine) {
        const Json &entry = member(member(machine, "faults"), api);
        const int64_t left = intOf(member(entry, "times"));
        if (!entry.is_object() || left <= 0)
            return;
        due = true;
        fault = entry;
        machine["faults"][api]["times"] = left - 1;
    });
    return due;
}

} // namespace winshim
