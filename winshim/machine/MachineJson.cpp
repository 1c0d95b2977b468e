#include "winshim/machine/MachineJson.h"

#include <cstdio>

namespace winshim {

namespace {

// Far deeper than any machine file; a value nested deeper would be copied, compared and freed by
// recursion, which a thread's stack does not survive.
constexpr int deepestNesting = 64;

// True when no array or object in text lies more than deepestNesting levels deep. Brackets inside
// strings do not count.
bool shallowEnough(const std::string &text)
{
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if ((c == '[' || c == '{') && ++depth > deepestNesting)
            return false;
        else if (c == ']' || c == '}')
            --depth;
    }
    return true;
}

} // namespace

Json parseJson(const std::string &text, bool *ok)
{
    if (!shallowEnough(text)) {
        std::fprintf(stderr, "winshim: JSON nested deeper than %d levels, read as nothing\n", deepestNesting);
        if (ok)
            *ok = false;
        return Json();
    }
    Json value = Json::parse(text, nullptr, false);
    const bool parsed = !value.is_discarded();
    if (ok)
        *ok = parsed;
    return parsed ? value : Json();
}

std::string dumpJson(const Json &value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

const Json &member(const Json &value, const std::string &key)
{
    // Never destroyed, as the default machine: the watcher's thread may read it while the process ends.
    static const Json *none = new Json;
    if (!value.is_object())
        return *none;
    const auto found = value.find(key);
    return found == value.end() ? *none : *found;
}

const Json &elements(const Json &value)
{
    // Never destroyed, as the default machine: the watcher's thread may read it while the process ends.
    static const Json *none = new Json(Json::array());
    return value.is_array() ? value : *none;
}

bool boolOf(const Json &value, bool fallback)
{
    return value.is_boolean() ? value.get<bool>() : fallback;
}

int64_t intOf(const Json &value, int64_t fallback)
{
    if (value.is_number_integer())
        return value.get<int64_t>();
    return value.is_number() ? int64_t(value.get<double>()) : fallback;
}

double numberOf(const Json &value, double fallback)
{
    return value.is_number() ? value.get<double>() : fallback;
}

std::string textOf(const Json &value, const std::string &fallback)
{
    return value.is_string() ? value.get<std::string>() : fallback;
}

} // namespace winshim
