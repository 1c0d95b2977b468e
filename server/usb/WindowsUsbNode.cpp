/*
 * Lists the present USB device nodes through SetupAPI and the configuration manager, and words
 * what is known of one of them as a line of text. diagnoseWindowsNode takes a new list from
 * enumerateUsbNodes, whose records nodeOf fills, then findNode picks one and describeNode writes
 * it out. Nodes are matched by numbers read from their instance ids; the device itself is not
 * asked. Text becomes UTF-8 on the way in, and a property that cannot be read becomes an empty
 * value, so the rest of the record still counts. Nothing is kept between calls.
 */
#include "server/usb/WindowsUsbNode.h"

#include "common/windows/DeviceInfoSetOwner.h"
#include "winapi.h"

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

// Touches only a to z, whatever the locale, so the bytes of a non-ASCII UTF-8 character pass
// through unchanged.
std::string upperAscii(std::string text)
{
    for (char &c : text)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return text;
}

// Lower-case digits give -1 like any other character, so the text has to go through upperAscii
// first.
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
    // The key was found, so start is at most id.size() and the subtraction cannot wrap. "MI_0" at
    // the very end of an id is refused here: one character follows where two are asked for.
    if (id.size() - start < digits)
        return false;
    unsigned number = 0;
    size_t read = 0;
    for (; read < digits && hexDigit(id[start + read]) >= 0; ++read)
        number = number * 16 + unsigned(hexDigit(id[start + read]));
    // One digit is enough: "VID_12G4" stops at the G and gives 0x12, while "VID_G123" gives
    // nothing and leaves value alone.
    if (read == 0)
        return false;
    value = number;
    return true;
}

// Windows keeps instance ids to this many characters.
constexpr DWORD instanceIdChars = 200;

std::string utf8(const WCHAR *text, size_t length)
{
    // WideCharToMultiByte treats a length of 0 as an error, so empty text is answered before it.
    if (length == 0)
        return std::string();
    // With an explicit length the size returned counts no terminator, so it is exactly the length
    // of the string to build.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, int(length), nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return std::string();
    std::string out(size_t(size), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, text, int(length), &out[0], size, nullptr, nullptr) != size)
        return std::string();
    return out;
}

// Stops at limit when there is no terminator, so it never reads text[limit].
size_t lengthOf(const WCHAR *text, size_t limit)
{
    size_t length = 0;
    while (length < limit && text[length] != 0)
        ++length;
    return length;
}

// The present devices of the USB enumerator, of every setup class.
DeviceInfoSetOwner presentUsbNodes()
{
    // Without a class GUID, DIGCF_ALLCLASSES is what makes the enumerator name the only filter;
    // DIGCF_PRESENT leaves out nodes of devices that are no longer plugged in.
    return DeviceInfoSetOwner(SetupDiGetClassDevsW(nullptr, VY_W("USB"), nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES));
}

std::string instanceIdOf(HDEVINFO set, SP_DEVINFO_DATA &data)
{
    WCHAR id[instanceIdChars + 1] = {};
    if (!SetupDiGetDeviceInstanceIdW(set, &data, id, instanceIdChars, nullptr))
        return std::string();
    return utf8(id, lengthOf(id, instanceIdChars));
}

// A registry property as wide characters, asked for its size first. The buffer has two characters
// more than the data, all zero, so that a text Windows hands over without its terminator still ends.
// The data's own length in characters goes to length.
std::vector<WCHAR> propertyOf(HDEVINFO set, SP_DEVINFO_DATA &data, DWORD property, size_t &length)
{
    length = 0;
    DWORD size = 0;
    // Called without a buffer, this fails even for a property that exists; what counts is size,
    // which stays 0 when there is nothing to read.
    SetupDiGetDeviceRegistryPropertyW(set, &data, property, nullptr, nullptr, 0, &size);
    if (size == 0)
        return {};
    // The division rounds down, and the two extra characters cover that too: 11 bytes give 5 + 2
    // characters, or 14 bytes.
    std::vector<WCHAR> buffer(size / sizeof(WCHAR) + 2, 0);
    if (!SetupDiGetDeviceRegistryPropertyW(set, &data, property, nullptr, reinterpret_cast<PBYTE>(buffer.data()),
                                           size, nullptr))
        return {};
    length = size / sizeof(WCHAR);
    return buffer;
}

std::string textProperty(HDEVINFO set, SP_DEVINFO_DATA &data, DWORD property)
{
    size_t length = 0;
    const std::vector<WCHAR> buffer = propertyOf(set, data, property, length);
    return buffer.empty() ? std::string() : utf8(buffer.data(), lengthOf(buffer.data(), length));
}

// The texts of a multi-string, up to its first empty one or the end of the data.
std::vector<std::string> multiTextProperty(HDEVINFO set, SP_DEVINFO_DATA &data, DWORD property)
{
    size_t length = 0;
    const std::vector<WCHAR> buffer = propertyOf(set, data, property, length);
    std::vector<std::string> texts;
    // For "AB", "C" and the closing empty text, length is 6: the texts start at 0 and 3, and the
    // empty one at 5 ends the loop. If the last text lacks its terminator, at goes one past
    // length, which ends it as well.
    for (size_t at = 0; at < length;) {
        const size_t textLength = lengthOf(buffer.data() + at, length - at);
        if (textLength == 0)
            break;
        texts.push_back(utf8(buffer.data() + at, textLength));
        at += textLength + 1;
    }
    return texts;
}

WindowsUsbNode nodeOf(HDEVINFO set, SP_DEVINFO_DATA &data, const std::string &instanceId)
{
    WindowsUsbNode node;
    node.instanceId = instanceId;
    // Relies on the defaults of a new node: an id without "MI_" keeps interfaceNumber at -1, which
    // is how findNode recognises a whole device.
    parseInstanceId(instanceId, node.vendorId, node.productId, node.interfaceNumber);
    node.description = textProperty(set, data, SPDRP_DEVICEDESC);
    node.service = textProperty(set, data, SPDRP_SERVICE);
    node.hardwareIds = multiTextProperty(set, data, SPDRP_HARDWAREID);
    node.compatibleIds = multiTextProperty(set, data, SPDRP_COMPATIBLEIDS);
    ULONG status = 0, problem = 0;
    if (CM_Get_DevNode_Status(&status, &problem, data.DevInst, 0) == CR_SUCCESS) {
        node.hasProblem = (status & DN_HAS_PROBLEM) != 0;
        node.problem = int(problem);
    }
    return node;
}

// The first match in Windows' order wins, so of two identical devices only the first is found. The
// pointer goes into nodes and lasts only as long as that vector is unchanged.
const WindowsUsbNode *findNode(const std::vector<WindowsUsbNode> &nodes, uint16_t vendorId, uint16_t productId,
                               int interfaceNumber)
{
    for (const WindowsUsbNode &node : nodes)
        if (node.vendorId == vendorId && node.productId == productId && node.interfaceNumber == interfaceNumber)
            return &node;
    return nullptr;
}

// Builds a line such as: "Gadget" USB\VID_1234&PID_5678\1 has NO driver bound (compatible IDs:
// USB\Class_FF); problem CM_PROB_FAILED_INSTALL. Compatible ids are listed only when no driver is
// bound.
std::string describeNode(const WindowsUsbNode &node)
{
    std::string text;
    if (!node.description.empty())
        text += "\"" + node.description + "\" ";
    text += node.instanceId;
    if (!node.service.empty()) {
        text += " is bound to " + node.service;
        if (!isLibusbDriver(node.service))
            text += ", which libusb cannot open through";
    } else {
        text += " has NO driver bound";
        if (!node.compatibleIds.empty()) {
            text += " (compatible IDs:";
            for (const std::string &id : node.compatibleIds)
                text += " " + id;
            text += ")";
        }
    }
    if (node.hasProblem)
        text += std::string("; problem ") + deviceProblemName(node.problem);
    return text;
}

} // namespace

void parseInstanceId(const std::string &id, uint16_t &vendorId, uint16_t &productId, int &interfaceNumber)
{
    const std::string upper = upperAscii(id);
    unsigned value = 0;
    // Four hexadecimal digits reach at most 0xFFFF, so the narrowing loses nothing.
    if (hexAfter(upper, "VID_", 4, value))
        vendorId = uint16_t(value);
    if (hexAfter(upper, "PID_", 4, value))
        productId = uint16_t(value);
    // The interface number is hexadecimal too: "MI_10" is interface 16.
    if (hexAfter(upper, "MI_", 2, value))
        interfaceNumber = int(value);
}

bool isLibusbDriver(const std::string &service)
{
    // The whole name has to match once upper-cased; a longer name that merely starts with one of
    // these does not count.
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

std::vector<WindowsUsbNode> enumerateUsbNodes()
{
    std::vector<WindowsUsbNode> nodes;
    const DeviceInfoSetOwner set = presentUsbNodes();
    if (!set)
        return nodes;
    SP_DEVINFO_DATA data{};
    // SetupDiEnumDeviceInfo fails unless cbSize is filled in, and the list would then come out
    // empty.
    data.cbSize = sizeof data;
    // The first index that fails ends the list, normally because there are no more nodes.
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set.get(), index, &data); ++index) {
        const std::string instanceId = instanceIdOf(set.get(), data);
        // A node without a readable id is dropped, as it could be neither matched nor named.
        if (!instanceId.empty())
            nodes.push_back(nodeOf(set.get(), data, instanceId));
    }
    return nodes;
}

std::string diagnoseWindowsNode(uint16_t vendorId, uint16_t productId, int interfaceNumber)
{
    const std::vector<WindowsUsbNode> nodes = enumerateUsbNodes();
    const WindowsUsbNode *node = findNode(nodes, vendorId, productId, interfaceNumber);
    // The second look uses the same list. It is skipped when the caller already asked for the
    // whole device, since it would only repeat the first.
    if (!node && interfaceNumber >= 0)
        node = findNode(nodes, vendorId, productId, -1);
    if (!node)
        return "Windows has no device node for this interface";
    return describeNode(*node);
}

} // namespace Vymora
