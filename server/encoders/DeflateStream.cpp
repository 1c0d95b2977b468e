#include "server/encoders/DeflateStream.h"

#include "server/base/Log.h"

namespace Vymora {

DeflateStream::~DeflateStream()
{
    if (ready_)
        deflateEnd(&stream_);
}

bool DeflateStream::setUp()
{
    stream_ = z_stream {};
    const int rc = deflateInit(&stream_, Z_DEFAULT_COMPRESSION);
    if (rc != Z_OK) {
        logErr("[enc] deflate stream set-up failed: %d", rc);
        return false;
    }
    ready_ = true;
    return true;
}

DeflateStream::Result DeflateStream::compress(const uint8_t *data, size_t size, ScratchBytes &out, size_t &length)
{
    length = 0;
    if (broken_)
        return Result::Broken;
    if (!ready_ && !setUp())
        return Result::NotReady;
    stream_.next_in = const_cast<Bytef *>(data);
    stream_.avail_in = uInt(size);
    const size_t bound = deflateBound(&stream_, uLong(size));
    // Nothing of the last call's output is wanted: growing the buffer must not copy it over, which would
    // bring pages back into memory that this call may never write.
    if (out.size() < bound) {
        out.clear();
        out.resize(bound);
    }
    size_t produced = 0;
    for (;;) {
        stream_.next_out = out.data() + produced;
        stream_.avail_out = uInt(out.size() - produced);
        const int rc = deflate(&stream_, Z_SYNC_FLUSH);
        const size_t filled = out.size() - produced - stream_.avail_out;
        produced += filled;
        if (rc == Z_BUF_ERROR && produced == 0 && stream_.avail_in == size)
            return Result::NoProgress;
        if ((rc == Z_OK || rc == Z_BUF_ERROR) && stream_.avail_out == 0) {
            out.resize(out.size() * 2);
            continue;
        }
        if ((rc == Z_OK || rc == Z_BUF_ERROR) && stream_.avail_in == 0)
            break;
        logErr("[enc] deflate failed: %d", rc);
        broken_ = true;
        return Result::Broken;
    }
    length = produced;
    return Result::Ok;
}

} // namespace Vymora
