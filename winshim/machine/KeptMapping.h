#pragma once
// A file mapped read-only and kept mapped between reads, so that copying a few rows of a large picture
// costs only those rows: no system call per row and no page fault once the pages were touched. Internal
// to the stand-in.
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace winshim {

class KeptMapping {
public:
    KeptMapping() = default;
    ~KeptMapping();
    KeptMapping(const KeptMapping &) = delete;
    KeptMapping &operator=(const KeptMapping &) = delete;

    // Brings the mapping up to the file path names now (mapped again when that is another file or the
    // file's length changed); false when the file is missing or empty. The caller holds the lock its
    // writers take, so that the file keeps its length while the bytes are read.
    bool refresh(const std::string &path);
    const uint8_t *bytes() const { return bytes_; }
    size_t size() const { return size_; }

private:
    void release();

    std::string path_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    const uint8_t *bytes_ = nullptr;
    size_t size_ = 0;
};

} // namespace winshim
