#pragma once
#include "server/encoders/ScratchBytes.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vymora {

// One deflate stream that lives as long as its encoder: the client inflates it continuously, so it
// is set up once (lazily), every piece ends on a sync-flush boundary, and it is never reset.
class DeflateStream {
public:
    enum class Result {
        Ok,          // out holds the piece, ending on a flush boundary
        NotReady,    // the stream could not be set up; try again with the next piece
        NoProgress,  // deflate consumed and produced nothing; the stream is still in step
        Broken,      // deflate failed after taking data: the client's inflater is out of step
    };

    DeflateStream() = default;
    ~DeflateStream();
    DeflateStream(const DeflateStream &) = delete;
    DeflateStream &operator=(const DeflateStream &) = delete;

    // Compresses size bytes (size > 0) with a sync flush into the first length bytes of out. out
    // grows while deflate fills it, so nothing stays inside zlib, and never shrinks.
    Result compress(const uint8_t *data, size_t size, ScratchBytes &out, size_t &length);

    bool ready() const { return ready_; }
    bool broken() const { return broken_; }

private:
    bool setUp();

    z_stream stream_ {};
    bool ready_ = false;
    bool broken_ = false;
};

} // namespace Vymora
