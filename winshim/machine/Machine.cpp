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
    static const Json machine = Json::parse(defaultMachineText);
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
    Json machine = Json::parse(readAll(fd));
    close(fd);
    return machine.isObject() ? machine : Json::object();
}

} // namespace

Json machineSetting(const std::string &key)
{
    Json machine = readMachineFile();
    const Json &own = machine[key];
    return own.isNull() ? defaultMachine()[key] : own;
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
    Json machine = Json::parse(readAll(fd));
    if (!machine.isObject())
        machine = Json::object();
    change(machine);
    const bool written = writeAll(fd, machine.dump() + "\n");
    close(fd);
    return written;
}

bool takeFault(const char *api, Json &fault)
{
    fault = machineSetting("faults")[api];
    if (!fault.isObject())
        return false;
    if (fault["times"].isNull())
        return true;
    bool due = false;
    updateMachine([&](Json &machine) {
        Json faults = machine["faults"];
        Json entry = faults[api];
        const int64_t left = entry["times"].toInt();
        if (!entry.isObject() || left <= 0)
            return;
        due = true;
        fault = entry;
        entry.set("times", Json(left - 1));
        faults.set(api, entry);
        machine.set("faults", faults);
    });
    return due;
}

} // namespace winshim
