#pragma once
// What tells one version of a file from the next without reading it: device, inode, size and
// modification time. Internal to the stand-in.
#include <cstdint>
#include <string>
#include <sys/types.h>

struct stat;

namespace winshim {

class FileStamp {
public:
    static FileStamp of(int fd);
    static FileStamp ofPath(const std::string &path);

    bool exists() const { return size_ >= 0; }
    // Modified long enough ago that a further change must show in the stamp: file times move in
    // clock ticks of a few milliseconds, so two writes of equal size within one tick look alike.
    bool settled() const;
    bool operator==(const FileStamp &other) const;

private:
    static FileStamp fromStat(const struct stat &st);

    dev_t device_ = 0;
    ino_t inode_ = 0;
    off_t size_ = -1;
    int64_t modifiedNs_ = 0;
};

} // namespace winshim
