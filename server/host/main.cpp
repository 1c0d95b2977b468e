#include <cstdio>

int main()
{
    std::fputs("VymoraServer: this build has no server yet\n", stderr);
    return 1;
}
