/*
 * Serves the power plan functions from the "power" member of the machine's settings, and keeps the
 * execution state in an atomic of this process. Value reads and writes pass through readValue and
 * writeValue, which look for a planned fault first, then check the arguments, the setting and the
 * plan. Reads use a copy fetched by currentPower for that call; writes go through changePower,
 * which edits the member inside updateMachine. Plans are compared by normalised GUID text but
 * written under the spelling the file already has.
 */
#include "winshim/power/WinPower.h"

#include "winshim/base/WinLocalMemory.h"
#include "winshim/machine/Machine.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

using winshim::Json;

// The lid-close action in the system-button subgroup: the one setting the machine keeps per plan.
constexpr GUID buttonSubgroup = {0x4f971e89, 0xeebd, 0x4455, {0xa8, 0xde, 0x9e, 0x59, 0x04, 0x0e, 0x73, 0x47}};
constexpr GUID lidCloseSetting = {0x5ca83367, 0x6e45, 0x459f, {0xa2, 0x7b, 0x47, 0x6b, 0x1d, 0x01, 0xc9, 0x36}};

// Serves reads while the machine has no "power" object, and is what changePower stores as the
// starting point on the first write.
const char defaultPowerText[] = R"({
  "activeScheme": "381b4222-f694-41f0-9685-ff5bb260df2e",
  "schemes": {"381b4222-f694-41f0-9685-ff5bb260df2e": {"lidCloseAc": 1, "lidCloseDc": 1}}
})";

// One value for the whole process, whichever thread calls. The first SetThreadExecutionState
// returns ES_CONTINUOUS.
std::atomic<EXECUTION_STATE> executionState{ES_CONTINUOUS};

Json currentPower()
{
    const Json power = winshim::machineSetting("power");
    // The built-in text replaces the whole member or nothing: a "power" object that lacks
    // "schemes" is not filled up from it and simply has no plans.
    return power.is_object() ? power : winshim::parseJson(defaultPowerText);
}

std::string guidText(const GUID &g)
{
    char text[40];
    // Makes 36 characters and a terminator, which fit in the 40. The lower-case digits matter,
    // because findScheme compares this text with the output of schemeKey.
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", unsigned(g.Data1),
                  unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                  g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Scheme names in the file may carry braces or capitals; they name the same plan.
std::string schemeKey(const std::string &text)
{
    // "{381B4222-F694-41F0-9685-FF5BB260DF2E}" becomes "381b4222-f694-41f0-9685-ff5bb260df2e".
    std::string key;
    for (char c : text)
        if (c != '{' && c != '}')
            key += lowerAscii(c);
    return key;
}

bool parseGuid(const std::string &text, GUID &out)
{
    // %x stores into unsigned int, so the parts are read wide here and narrowed once the text is
    // accepted.
    unsigned d1 = 0, d2 = 0, d3 = 0, b[8] = {};
    int used = 0;
    const std::string key = schemeKey(text);
    // The field widths are only upper limits, so eleven parsed fields do not prove the form. A
    // first group of seven digits with a stray character at the end also has 36 characters, but %n
    // then reports 35 and the text is refused. %n itself does not add to the count of 11.
    if (key.size() != 36
        || std::sscanf(key.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x%n", &d1, &d2, &d3, &b[0], &b[1], &b[2],
                       &b[3], &b[4], &b[5], &b[6], &b[7], &used)
            != 11
        || used != 36)
        return false;
    out.Data1 = d1;
    out.Data2 = uint16_t(d2);
    out.Data3 = uint16_t(d3);
    for (int i = 0; i < 8; ++i)
        out.Data4[i] = uint8_t(b[i]);
    return true;
}

// The plan's entry under its own spelling in the file; null when the machine has no such plan.
const Json *findScheme(const Json &power, const GUID &scheme)
{
    const Json &schemes = winshim::member(power, "schemes");
    if (!schemes.is_object())
        return nullptr;
    const std::string wanted = guidText(scheme);
    // The result points into power, so the caller must keep that object alive while using it, as
    // readValue does with its local. An entry that matches by name but is not an object is passed
    // over.
    for (auto it = schemes.begin(); it != schemes.end(); ++it)
        if (schemeKey(it.key()) == wanted && it.value().is_object())
            return &it.value();
    return nullptr;
}

std::string schemeName(const Json &power, const GUID &scheme)
{
    // Returns the key exactly as the file spells it, for example with braces and capitals. Writing
    // under the plain GUID text instead would add a second entry for the same plan.
    const Json &schemes = winshim::member(power, "schemes");
    const std::string wanted = guidText(scheme);
    for (auto it = schemes.begin(); it != schemes.end(); ++it)
        if (schemeKey(it.key()) == wanted)
            return it.key();
    return wanted;
}

// A fault plan entry for api: its "result", or access denied when it names none.
bool faulted(const char *api, DWORD &result)
{
    Json fault;
    // Without a fault, result is left alone, so the caller's ERROR_SUCCESS stands.
    if (!winshim::takeFault(api, fault))
        return false;
    result = DWORD(winshim::intOf(winshim::member(fault, "result"), ERROR_ACCESS_DENIED));
    return true;
}

bool isLidSetting(const GUID *subgroup, const GUID *setting)
{
    // A null GUID counts as some other setting, so callers answer ERROR_FILE_NOT_FOUND for it, not
    // ERROR_INVALID_PARAMETER.
    return subgroup && setting && *subgroup == buttonSubgroup && *setting == lidCloseSetting;
}

DWORD readValue(const char *api, const char *member, const GUID *scheme, const GUID *subgroup, const GUID *setting,
                LPDWORD value)
{
    DWORD result = ERROR_SUCCESS;
    // Asked before any check, so a planned fault is reported even for a call with bad arguments.
    if (faulted(api, result))
        return result;
    if (!scheme || !value)
        return ERROR_INVALID_PARAMETER;
    if (!isLidSetting(subgroup, setting))
        return ERROR_FILE_NOT_FOUND;
    const Json power = currentPower();
    const Json *entry = findScheme(power, *scheme);
    if (!entry)
        return ERROR_FILE_NOT_FOUND;
    *value = DWORD(winshim::intOf(winshim::member(*entry, member)));
    return ERROR_SUCCESS;
}

// Changes the power member under the machine's lock, seeding it from what the machine has now.
bool changePower(const std::function<void(Json &power)> &edit)
{
    // Read before the lock: a read under our own exclusive lock would wait for ever.
    const Json before = currentPower();
    return winshim::updateMachine([&](Json &machine) {
        Json &power = machine["power"];
        // before is used only if the machine still has no power object at this point; one that
        // another process stored in the meantime is kept and edited.
        if (!power.is_object())
            power = before;
        edit(power);
    });
}

DWORD writeValue(const char *api, const char *member, const GUID *scheme, const GUID *subgroup, const GUID *setting,
                 DWORD value)
{
    DWORD result = ERROR_SUCCESS;
    if (faulted(api, result))
        return result;
    if (!scheme)
        return ERROR_INVALID_PARAMETER;
    if (!isLidSetting(subgroup, setting))
        return ERROR_FILE_NOT_FOUND;
    const Json power = currentPower();
    // Unknown plans must be turned away here, because the [] in the edit below would create the
    // missing entry.
    if (!findScheme(power, *scheme))
        return ERROR_FILE_NOT_FOUND;
    const std::string name = schemeName(power, *scheme);
    // Only the one member changes. On a machine without "power", writing 0 for lidCloseAc stores
    // the built-in plan with lidCloseAc 0 and lidCloseDc still 1.
    const bool written = changePower([&](Json &p) { p["schemes"][name][member] = value; });
    return written ? ERROR_SUCCESS : DWORD(ERROR_ACCESS_DENIED);
}

} // namespace

EXECUTION_STATE WINAPI SetThreadExecutionState(EXECUTION_STATE flags)
{
    winshim::observe("SetThreadExecutionState", Json(flags));
    // Stores the new flags and fetches the old in one step, so calls racing on two threads each
    // get the state they replaced. The flags replace the old ones and are not merged with them.
    return executionState.exchange(flags);
}

DWORD WINAPI PowerGetActiveScheme(HKEY, GUID **activePolicyGuid)
{
    DWORD result = ERROR_SUCCESS;
    if (faulted("PowerGetActiveScheme", result))
        return result;
    if (!activePolicyGuid)
        return ERROR_INVALID_PARAMETER;
    GUID scheme{};
    // The temporary from currentPower lives until this whole condition is evaluated, so parseGuid
    // can read text taken from it. Missing or malformed text ends in ERROR_FILE_NOT_FOUND.
    if (!parseGuid(winshim::textOf(winshim::member(currentPower(), "activeScheme")), scheme))
        return ERROR_FILE_NOT_FOUND;
    // Comes from the local allocator because the caller frees it with LocalFree. The caller's
    // pointer is set only on success.
    auto *copy = static_cast<GUID *>(winshim::localAlloc(sizeof(GUID)));
    if (!copy)
        return ERROR_NOT_ENOUGH_MEMORY;
    *copy = scheme;
    *activePolicyGuid = copy;
    return ERROR_SUCCESS;
}

DWORD WINAPI PowerSetActiveScheme(HKEY, const GUID *schemeGuid)
{
    DWORD result = ERROR_SUCCESS;
    if (faulted("PowerSetActiveScheme", result))
        return result;
    if (!schemeGuid)
        return ERROR_INVALID_PARAMETER;
    const Json power = currentPower();
    if (!findScheme(power, *schemeGuid))
        return ERROR_FILE_NOT_FOUND;
    // Stores the plan's key as spelled under "schemes", so both places in the file keep the same
    // text.
    const std::string name = schemeName(power, *schemeGuid);
    const bool written = changePower([&](Json &p) { p["activeScheme"] = name; });
    return written ? ERROR_SUCCESS : DWORD(ERROR_ACCESS_DENIED);
}

DWORD WINAPI PowerReadACValueIndex(HKEY, const GUID *schemeGuid, const GUID *subGroupGuid, const GUID *settingGuid,
                                   LPDWORD acValueIndex)
{
    // The four value functions differ only in direction, in the member they name and in the name
    // under which a fault can be planned; the root key is ignored.
    return readValue("PowerReadACValueIndex", "lidCloseAc", schemeGuid, subGroupGuid, settingGuid, acValueIndex);
}

DWORD WINAPI PowerReadDCValueIndex(HKEY, const GUID *schemeGuid, const GUID *subGroupGuid, const GUID *settingGuid,
                                   LPDWORD dcValueIndex)
{
    return readValue("PowerReadDCValueIndex", "lidCloseDc", schemeGuid, subGroupGuid, settingGuid, dcValueIndex);
}

DWORD WINAPI PowerWriteACValueIndex(HKEY, const GUID *schemeGuid, const GUID *subGroupGuid, const GUID *settingGuid,
                                    DWORD acValueIndex)
{
    return writeValue("PowerWriteACValueIndex", "lidCloseAc", schemeGuid, subGroupGuid, settingGuid, acValueIndex);
}

DWORD WINAPI PowerWriteDCValueIndex(HKEY, const GUID *schemeGuid, const GUID *subGroupGuid, const GUID *settingGuid,
                                    DWORD dcValueIndex)
{
    return writeValue("PowerWriteDCValueIndex", "lidCloseDc", schemeGuid, subGroupGuid, settingGuid, dcValueIndex);
}
