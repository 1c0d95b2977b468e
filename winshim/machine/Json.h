#pragma once
// A small JSON value for the simulated machine's file and control lines. Internal to the stand-in.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace winshim {

class Json {
public:
    enum class Type { Null, Bool, Number, String, Array, Object };

    Json() = default;
    Json(bool b) : type_(Type::Bool), bool_(b) {}
    Json(double n) : type_(Type::Number), number_(n) {}
    Json(int n) : type_(Type::Number), number_(n) {}
    Json(int64_t n) : type_(Type::Number), number_(double(n)) {}
    Json(std::string s) : type_(Type::String), string_(std::move(s)) {}
    Json(const char *s) : type_(Type::String), string_(s) {}
    static Json array() { Json j; j.type_ = Type::Array; return j; }
    static Json object() { Json j; j.type_ = Type::Object; return j; }

    // Null (and false) for text that is not one whole JSON value.
    static Json parse(const std::string &text, bool *ok = nullptr);
    std::string dump() const;

    Type type() const { return type_; }
    bool isNull() const { return type_ == Type::Null; }
    bool isObject() const { return type_ == Type::Object; }
    bool isArray() const { return type_ == Type::Array; }
    bool isString() const { return type_ == Type::String; }
    bool isNumber() const { return type_ == Type::Number; }

    bool toBool(bool fallback = false) const { return type_ == Type::Bool ? bool_ : fallback; }
    double toNumber(double fallback = 0) const { return type_ == Type::Number ? number_ : fallback; }
    int64_t toInt(int64_t fallback = 0) const { return type_ == Type::Number ? int64_t(number_) : fallback; }
    const std::string &toString() const { return string_; }

    // Members of an object; a missing member (or a non-object) gives a null value.
    const Json &operator[](const std::string &key) const;
    Json &set(const std::string &key, Json value);
    void remove(const std::string &key) { members_.erase(key); }
    const std::map<std::string, Json> &members() const { return members_; }

    const std::vector<Json> &items() const { return items_; }
    void append(Json value) { items_.push_back(std::move(value)); }

private:
    Type type_ = Type::Null;
    bool bool_ = false;
    double number_ = 0;
    std::string string_;
    std::vector<Json> items_;
    std::map<std::string, Json> members_;
};

} // namespace winshim
