/*
 * Takes stamps from an open file or a path and compares them field by field. A failed look-up
 * gives the default stamp, whose size of -1 makes exists() false, so two failed look-ups compare
 * equal.
 */
#include "winshim/machine/FileStamp.h"

#include <sys/stat.h>
#include <time.h>

namespace winshim {

namespace {

constexpr int64_t settleNs = 50 * 1000 * 1000;

int64_t nanoseconds(const timespec &t)
{
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

} // namespace

FileStamp FileStamp::of(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 ? fromStat(st) : FileStamp();
}

FileStamp FileStamp::ofPath(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? fromStat(st) : FileStamp();
}

FileStamp FileStamp::fromStat(const struct stat &st)
{
    FileStamp stamp;
    stamp.device_ = st.st_dev;
    stamp.inode_ = st.st_ino;
    stamp.size_ = st.st_size;
    stamp.modifiedNs_ = nanoseconds(st.st_mtim);
    return stamp;
}

// Measured against the wall clock, as file times are. A modification time in the future counts as
// unsettled, while the default stamp, with time 0, counts as settled.
bool FileStamp::settled() const
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return nanoseconds(now) - modifiedNs_ > settleNs;
}

bool FileStamp::operator==(const FileStamp &other) const
{
    return device_ == other.device_ && inode_ == other.inode_ && size_ == other.size_ &&
           modifiedNs_ == other.modifiedNs_;
}

} // namespace winshim
