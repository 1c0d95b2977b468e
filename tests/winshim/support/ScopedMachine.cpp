#include "winshim/support/ScopedMachine.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

ScopedMachine::ScopedMachine(const std::string &json)
{
    char pattern[] = "/tmp/winshim-machine-XXXXXX";
    const int fd = mkstemp(pattern);
    path_ = pattern;
    if (fd >= 0) {
        (void)!write(fd, json.data(), json.size());
        close(fd);
    }
    setenv("WINSHIM_MACHINE", path_.c_str(), 1);
}

ScopedMachine::~ScopedMachine()
{
    unsetenv("WINSHIM_MACHINE");
    std::remove(path_.c_str());
}
