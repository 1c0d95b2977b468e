/*
 * Turns JSON text into Json values and back. The parser descends recursively, its methods sharing
 * one read position: each starts at its piece of the text and, on success, leaves the position
 * just past it. A false from one of them ends the whole parse. Dumping walks the value the same
 * way and appends to a single string, without spaces and with object members in the map's key
 * order.
 */
#include "winshim/machine/Json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace winshim {

namespace {

class Parser {
public:
    explicit Parser(const std::string &text) : s(text) {}

    bool parseWhole(Json &out)
    {
        if (!value(out, 0))
            return false;
        skipSpace();
        // Only white space may follow the value, so "1 2" fails here although its first number was
        // read.
        return pos == s.size();
    }

private:
    // Held by reference: the text must outlive the parser, as it does within Json::parse.
    const std::string &s;
    size_t pos = 0;

    // Bounds the recursion, and with it the stack, on deeply nested text. The outermost value has
    // depth 0; one at depth 64 still parses, one at 65 fails the text.
    static constexpr int maxDepth = 64;

    void skipSpace()
    {
        while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\n' || s[pos] == '\r'))
            ++pos;
    }

    // The position moves only on a full match, so value can try one word after another. What
    // follows the word is left to the caller: "truex" matches here and fails at the "x".
    bool literal(const char *word)
    {
        size_t n = 0;
        for (; word[n]; ++n)
            if (pos + n >= s.size() || s[pos + n] != word[n])
                return false;
        pos += n;
        return true;
    }

    bool value(Json &out, int depth)
    {
        if (depth > maxDepth)
            return false;
        skipSpace();
        if (pos >= s.size())
            return false;
        const char c = s[pos];
        if (c == '{')
            return object(out, depth);
        if (c == '[')
            return array(out, depth);
        if (c == '"') {
            std::string text;
            if (!string(text))
                return false;
            out = Json(std::move(text));
            return true;
        }
        if (literal("true")) {
            out = Json(true);
            return true;
        }
        if (literal("false")) {
            out = Json(false);
            return true;
        }
        if (literal("null")) {
            out = Json();
            return true;
        }
        return number(out);
    }

    bool number(Json &out)
    {
        // The string's closing null stops strtod at the end of the text at the latest.
        const char *begin = s.c_str() + pos;
        char *end = nullptr;
        const double n = std::strtod(begin, &end);
        // Refuses text that is no number, and also "nan", "inf" and overflow such as 1e999, which
        // JSON could not write back.
        if (end == begin || !std::isfinite(n))
            return false;
        pos += size_t(end - begin);
        out = Json(n);
        return true;
    }

    // The lead byte tells the length and each further byte carries six bits: 0x20AC becomes E2 82
    // AC.
    static void appendUtf8(std::string &out, uint32_t cp)
    {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }

    bool hex4(uint32_t &cp)
    {
        // Checked once for all four digits, so the loop can index without looking at the end
        // again.
        if (pos + 4 > s.size())
            return false;
        cp = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = s[pos++];
            cp <<= 4;
            if (h >= '0' && h <= '9')
                cp |= uint32_t(h - '0');
            else if (h >= 'a' && h <= 'f')
                cp |= uint32_t(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                cp |= uint32_t(h - 'A' + 10);
            else
                return false;
        }
        return true;
    }

    bool escape(std::string &out)
    {
        if (pos >= s.size())
            return false;
        const char e = s[pos++];
        switch (e) {
        case '"': out += '"'; return true;
        case '\\': out += '\\'; return true;
        case '/': out += '/'; return true;
        case 'b': out += '\b'; return true;
        case 'f': out += '\f'; return true;
        case 'n': out += '\n'; return true;
        case 'r': out += '\r'; return true;
        case 't': out += '\t'; return true;
        case 'u': break;
        default: return false;
        }
        uint32_t cp = 0;
        if (!hex4(cp))
            return false;
        if (cp >= 0xD800 && cp < 0xDC00 && pos + 6 <= s.size() && s[pos] == '\\' && s[pos + 1] == 'u') {
            pos += 2;
            uint32_t low = 0;
            if (!hex4(low) || low < 0xDC00 || low >= 0xE000)
                return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        appendUtf8(out, cp);
        return true;
    }

    bool string(std::string &out)
    {
        // Steps over the opening quote, which the caller has already seen. Bytes other than quote
        // and backslash are copied as they are, so UTF-8 passes through unchanged.
        ++pos;
        while (pos < s.size()) {
            const char c = s[pos++];
            if (c == '"')
                return true;
            if (c == '\\') {
                if (!escape(out))
                    return false;
            } else {
                out += c;
            }
        }
        return false;
    }

    bool array(Json &out, int depth)
    {
        ++pos;
        out = Json::array();
        skipSpace();
        if (pos < s.size() && s[pos] == ']') {
            ++pos;
            return true;
        }
        for (;;) {
            Json item;
            if (!value(item, depth + 1))
                return false;
            out.append(std::move(item));
            skipSpace();
            if (pos >= s.size())
                return false;
            // The character is consumed by this test and looked at again through pos - 1 below.
            // After a comma another item is required, so "[1,]" fails in value.
            if (s[pos++] == ']')
                return true;
            if (s[pos - 1] != ',')
                return false;
        }
    }

    bool object(Json &out, int depth)
    {
        ++pos;
        out = Json::object();
        skipSpace();
        if (pos < s.size() && s[pos] == '}') {
            ++pos;
            return true;
        }
        for (;;) {
            skipSpace();
            std::string key;
            if (pos >= s.size() || s[pos] != '"' || !string(key))
                return false;
            skipSpace();
            if (pos >= s.size() || s[pos++] != ':')
                return false;
            Json member;
            if (!value(member, depth + 1))
                return false;
            // A repeated key overwrites the earlier member: {"a":1,"a":2} keeps 2.
            out.set(key, std::move(member));
            skipSpace();
            if (pos >= s.size())
                return false;
            if (s[pos++] == '}')
                return true;
            if (s[pos - 1] != ',')
                return false;
        }
    }
};

void dumpString(std::string &out, const std::string &text)
{
    out += '"';
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        } else {
            out += char(c);
        }
    }
    out += '"';
}

void dumpValue(std::string &out, const Json &v)
{
    switch (v.type()) {
    case Json::Type::Null:
        out += "null";
        return;
    case Json::Type::Bool:
        out += v.toBool() ? "true" : "false";
        return;
    case Json::Type::Number: {
        char buffer[32];
        const double n = v.toNumber();
        // Whole numbers are written without point or exponent. The limit lies below 2^53, where a
        // double still holds each whole number exactly, and well within long long. Other values
        // get 17 digits, enough to read the same double back.
        if (n == std::floor(n) && std::fabs(n) < 9.0e15)
            std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(n));
        else
            std::snprintf(buffer, sizeof buffer, "%.17g", n);
        out += buffer;
        return;
    }
    case Json::Type::String:
        dumpString(out, v.toString());
        return;
    case Json::Type::Array: {
        out += '[';
        bool first = true;
        for (const Json &item : v.items()) {
            if (!first)
                out += ',';
            first = false;
            dumpValue(out, item);
        }
        out += ']';
        return;
    }
    case Json::Type::Object: {
        out += '{';
        bool first = true;
        for (const auto &member : v.members()) {
            if (!first)
                out += ',';
            first = false;
            dumpString(out, member.first);
            out += ':';
            dumpValue(out, member.second);
        }
        out += '}';
        return;
    }
    }
}

} // namespace

Json Json::parse(const std::string &text, bool *ok)
{
    Json out;
    Parser parser(text);
    const bool parsed = parser.parseWhole(out);
    if (ok)
        *ok = parsed;
    // A failed parse may have filled part of out, so a fresh null is returned instead. Only ok
    // tells a failure from the text "null".
    return parsed ? out : Json();
}

std::string Json::dump() const
{
    std::string out;
    dumpValue(out, *this);
    return out;
}

const Json &Json::operator[](const std::string &key) const
{
    // Static, so the reference outlives the call and look-ups can be chained: j["a"]["b"] is null
    // when "a" is missing.
    static const Json null;
    if (type_ != Type::Object)
        return null;
    auto it = members_.find(key);
    return it == members_.end() ? null : it->second;
}

Json &Json::set(const std::string &key, Json value)
{
    // A value of another type is dropped for an empty object first. The new value was passed by
    // value, so it survives even if it was copied from this one.
    if (type_ != Type::Object) {
        *this = object();
    }
    // Map entries stay in place when others are added, so the returned reference holds until this
    // key is removed or the object is replaced.
    Json &slot = members_[key];
    slot = std::move(value);
    return slot;
}

} // namespace winshim
