#pragma once
#include "server/platform/SysInput.h"

#include <string>
#include <vector>

// A SysInput that writes every call as one short text line, so tests compare whole sequences.
class RecordingInput : public Vymora::SysInput {
public:
    explicit RecordingInput(std::vector<std::string> *log) : log(log) {}

    bool syncCapsLock() override;
    void key(uint32_t keysym, bool down) override;
    void unicode(uint32_t codepoint, bool down) override;
    void mouseMove(int x, int y) override;
    void mouseButton(int button, bool down, int x, int y, int clickCount) override;
    void wheel(int amount, bool vertical, bool fine) override;
    void releaseAll() override;
    void ChangeSimScale(double scale) override;
    void setCaptureRect(int left, int top, int right, int bottom) override;

private:
    void add(const std::string &line) { log->push_back(line); }
    std::vector<std::string> *log;
};
