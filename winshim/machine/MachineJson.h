#pragma once
// The machine file's JSON value, and readers for it that never throw: the file is written by hand
// and by tests, so a member that is missing or of another type reads as the fallback. Internal to the
// stand-in and its tests.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace winshim {

using Json = nlohmann::json;

// Null, and false in ok, for text that is not one whole JSON value.
Json parseJson(const std::string &text, bool *ok = nullptr);
// Compact text; text that is not UTF-8 is written with replacement characters.
std::string dumpJson(const Json &value);

// A member of an object; null when it is missing or value is not an object.
const Json &member(const Json &value, const std::string &key);
// The elements of an array; none when value is not an array.
const Json &elements(const Json &value);

bool boolOf(const Json &value, bool fallback = false);
int64_t intOf(const Json &value, int64_t fallback = 0);
double numberOf(const Json &value, double fallback = 0);
std::string textOf(const Json &value, const std::string &fallback = std::string());

} // namespace winshim
