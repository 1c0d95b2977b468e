#pragma once
#include <string>

// Points WINSHIM_MACHINE at a temporary machine file holding json for the life of the object.
class ScopedMachine {
public:
    explicit ScopedMachine(const std::string &json);
    ~ScopedMachine();
    ScopedMachine(const ScopedMachine &) = delete;
    ScopedMachine &operator=(const ScopedMachine &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};
