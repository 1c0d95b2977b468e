#include "server/usb/WindowsUsbNode.h"

#include <string>

namespace Vymora {

namespace {

struct ProblemName {
    int problem;
    const char *name;
};

const ProblemName problemNames[] = {
    {0, "none"},
    {1, "CM_PROB_NOT_CONFIGURED"},
    {2, "CM_PROB_DEVLOADER_FAILED"},
    {3, "CM_PROB_OUT_OF_MEMORY"},
    {10, "CM_PROB_FAILED_START"},
    {12, "CM_PROB_NORMAL_CONFLICT"},
    {13, "CM_PROB_NOT_VERIFIED"},
    {14, "CM_PROB_NEED_RESTART"},
    {18, "CM_PROB_REINSTALL"},
    {22, "CM_PROB_DISABLED"},
    {28, "CM_PROB_FAILED_INSTALL"},
    {31, "CM_PROB_FAILED_ADD"},
    {32, "CM_PROB_DISABLED_SERVICE"},
    {52, "CM_PROB_UNSIGNED_DRIVER"},
};

std::string upperAscii(std::string text)
{
    for (char &c : text)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return text;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The hexadecimal number of up to digits digits right after the first key in an upper-case id, when
// that many characters follow the key. Only digits count: no sign, blank or "0x" is taken.
bool hexAfter(const std::string &id, const char *key, size_t digits, unsigned &value)
{
    const size_t at = id.find(key);
    if (at == std::string::npos)
        return false;
    const size_t start = at + std::char_traits<char>::length(key);
    if (id.size() - start < digits)
        return false;
    unsigned number = 0;
    size_t read = 0;
    for (; read < digits && hexDigit(id[start + read]) >= 0; ++read)
        number = number * 16 + unsigned(hexDigit(id[start + read]));
    if (read == 0)
        return false;
    value = number;
    return true;
}

} // namespace

void parseInstanceId(const std::string &id, uint16_t &vendorId, uint16_t &productId, int &interfaceNumber)
{
    const std::string upper = upperAscii(id);
    unsigned value = 0;
    if (hexAfter(upper, "VID_", 4, value))
        vendorId = uint16_t(value);
    if (hexAfter(upper, "PID_", 4, value))
        productId = uint16_t(value);
    if (hexAfter(upper, "MI_", 2, value))
        interfaceNumber = int(value);
}

bool isLibusbDriver(const std::string &service)
{
    const std::string upper = upperAscii(service);
    return upper == "WINUSB" || upper == "LIBUSBK" || upper == "LIBUSB0";
}

const char *deviceProblemName(int problem)
{
    for (const ProblemName &entry : problemNames)
        if (entry.problem == problem)
            return entry.name;
    return "CM_PROB_?";
}

} // namespace Vymora
