#include "support/PrivateNetwork.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace Vymora {
namespace Bench {

namespace {

constexpr const char *Flag = "VYMORA_PRIVATE_NETNS";

} // namespace

bool enterPrivateNetwork(int argc, char **argv)
{
    const char *inside = std::getenv(Flag);
    if (inside && std::strcmp(inside, "1") == 0)
        return true;
    setenv(Flag, "1", 1);
    std::vector<char *> args;
    for (const char *a : {"unshare", "--net", "--", "sh", "-c", "ip link set lo up && exec \"$0\" \"$@\""})
        args.push_back(const_cast<char *>(a));
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    std::fflush(stdout);
    execvp("unshare", args.data());
    std::perror("unshare");
    return false;
}

} // namespace Bench
} // namespace Vymora
