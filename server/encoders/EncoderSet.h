#pragma once
#include "server/base/PixelFormat.h"
#include "server/encoders/Encoder.h"
#include "server/encoders/SharedColor.h"

#include <cstdint>
#include <map>
#include <memory>

namespace Vymora {

class IBuffer;

// A session's encoders: created by RFB encoding number on first use and kept for the whole session,
// so compression streams and reference models survive a switch between encodings.
class EncoderSet {
public:
    EncoderSet(IBuffer *output, const PixelFormat &clientFormat);
    ~EncoderSet();
    EncoderSet(const EncoderSet &) = delete;
    EncoderSet &operator=(const EncoderSet &) = delete;

    // The encoding's name in the log, "" for a number the set cannot make or one logged by number only.
    static const char *name(int32_t number);
    // Whether the client's current format allows the encoding.
    bool isUsable(int32_t number) const;
    // Makes the encoder of the number current (Raw when the number is not usable) and returns it.
    Encoder *select(int32_t number);
    // A new encoder for the number, not stored in the set.
    std::unique_ptr<Encoder> create(int32_t number);
    // Removes and deletes the encoder of the number, if there is one.
    void drop(int32_t number);
    void setPixelFormat(const PixelFormat &format);
    // The client's framebuffer started again (it was told a new size): none of the models the
    // encoders keep of it holds any more, whichever encoder sends next.
    void resetReferences();
    void setJpegQuality(int32_t quality);
    // Whether any encoder's scratch holds more than it keeps between rects, and giving that back: a
    // client may have switched encodings since the large rects.
    bool holdsSpareScratch() const;
    void giveBackSpareScratch();

    Encoder *current() const { return current_; }
    Encoder *find(int32_t number) const;
    const PixelFormat &clientFormat() const { return clientFormat_; }
    int32_t jpegQuality() const { return jpegQuality_; }
    SharedColor &sharedColor() { return sharedColor_; }

private:
    IBuffer *output_;
    PixelFormat clientFormat_;
    std::map<int32_t, std::unique_ptr<Encoder>> encoders_;
    Encoder *current_ = nullptr;
    int32_t jpegQuality_ = 75;
    SharedColor sharedColor_;
};

} // namespace Vymora
