#include "winshim/machine/KeptMapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace winshim {

KeptMapping::~KeptMapping()
{
    release();
}

void KeptMapping::release()
{
    if (bytes_)
        munmap(const_cast<uint8_t *>(bytes_), size_);
    bytes_ = nullptr;
    size_ = 0;
}

// One look at the path tells whether the mapping still shows the file: a file written over in place
// (as the framebuffers are, under the machine's lock) shows its new bytes through the same mapping.
bool KeptMapping::refresh(const std::string &path)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || info.st_size <= 0) {
        release();
        return false;
    }
    if (bytes_ && path == path_ && info.st_dev == device_ && info.st_ino == inode_ && size_t(info.st_size) == size_)
        return true;
    release();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The length mapped is the opened file's own, should the path have been given another file since.
    void *mapped = fstat(fd, &info) == 0 && info.st_size > 0
                       ? mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_SHARED, fd, 0)
                       : MAP_FAILED;
    close(fd);
    if (mapped == MAP_FAILED)
        return false;
    path_ = path;
    device_ = info.st_dev;
    inode_ = info.st_ino;
    bytes_ = static_cast<const uint8_t *>(mapped);
    size_ = size_t(info.st_size);
    return true;
}

} // namespace winshim
