/*
 * Drives libjpeg to turn pixel rows into a JPEG held in a malloc buffer. compress32, compressRgb
 * and compressGray fill the row table with setRows and then run compress, during which libjpeg
 * calls back into the destination functions to start, grow and measure the output. Errors come
 * back to compress by longjmp from onError, so a recovery point must be set while an image is
 * being compressed. The buffer and the row table are kept for the next compression.
 */
#include "server/encoders/JpegCompressor.h"

#include "server/base/Log.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>

namespace Vymora {

namespace {

// The destination starts at this size and grows in steps of it.
const size_t outputStep = 65536;

struct InputLayout {
    int components;
    J_COLOR_SPACE space;
};

InputLayout layoutOf(JpegInput input)
{
    switch (input) {
    case JpegInput::Bgrx: return {4, JCS_EXT_BGRX};
    case JpegInput::Rgbx: return {4, JCS_EXT_RGBX};
    case JpegInput::Rgb: return {3, JCS_RGB};
    case JpegInput::Gray: break;
    }
    return {1, JCS_GRAYSCALE};
}

} // namespace

JpegCompressor::JpegCompressor()
{
    // jpeg_std_error fills in the whole structure, so the own handlers go in after it. err must be
    // set before jpeg_create_compress, which reports its errors through it.
    jpeg_std_error(&errors_.base);
    errors_.base.error_exit = onError;
    errors_.base.output_message = onMessage;
    errors_.recovery = nullptr;
    cinfo_.err = &errors_.base;
    // The macro passes the version and structure size of the headers this build uses; the library
    // refuses a mismatch.
    jpeg_create_compress(&cinfo_);
    destination_ = std::make_unique<JpegDestination>();
    destination_->manager.init_destination = initDestination;
    destination_->manager.empty_output_buffer = emptyOutputBuffer;
    destination_->manager.term_destination = termDestination;
    destination_->manager.next_output_byte = nullptr;
    destination_->manager.free_in_buffer = 0;
    destination_->owner = this;
    cinfo_.dest = &destination_->manager;
    rows_.reserve(1024);
}

JpegCompressor::~JpegCompressor()
{
    jpeg_destroy_compress(&cinfo_);
}

void JpegCompressor::FreeOutput::operator()(uint8_t *p) const
{
    std::free(p);
}

void JpegCompressor::setQuality(int q)
{
    quality_ = std::clamp(q, 1, 100);
}

void JpegCompressor::setRows(const uint8_t *base, int rows, int stride)
{
    if (rows <= 0)
        return;
    if (rows_.size() < size_t(rows))
        rows_.resize(size_t(rows));
    // Only pointers are stored, so the pixels must stay in place until compress returns. JSAMPROW
    // is not const, but compression only reads the rows.
    for (int i = 0; i < rows; ++i)
        rows_[size_t(i)] = const_cast<JSAMPROW>(base + ptrdiff_t(i) * stride);
}

bool JpegCompressor::compress(int width, int height, JpegInput input, int hSamp, int vSamp)
{
    // The table can be longer than this image, so the size test does not prove that the rows are
    // current: setRows has to come first with the same height.
    if (width <= 0 || height <= 0 || rows_.size() < size_t(height))
        return false;
    std::jmp_buf recovery;
    // setjmp returns 0 at first and 1 when onError jumps back; jpeg_abort_compress then readies
    // the object for another image. The recovery pointer is cleared on both ways out because the
    // jmp_buf dies with this frame.
    if (setjmp(recovery)) {
        jpeg_abort_compress(&cinfo_);
        errors_.recovery = nullptr;
        return false;
    }
    errors_.recovery = &recovery;

    const InputLayout layout = layoutOf(input);
    cinfo_.image_width = JDIMENSION(width);
    cinfo_.image_height = JDIMENSION(height);
    cinfo_.input_components = layout.components;
    cinfo_.in_color_space = layout.space;
    jpeg_set_defaults(&cinfo_);
    jpeg_set_quality(&cinfo_, quality_, TRUE);
    cinfo_.dct_method = JDCT_ISLOW;
    cinfo_.optimize_coding = TRUE;
    // Set after jpeg_set_defaults, which would overwrite the factors. They are relative: luma 2x1
    // against chroma 1x1 halves chroma horizontally.
    cinfo_.comp_info[0].h_samp_factor = hSamp;
    cinfo_.comp_info[0].v_samp_factor = vSamp;
    if (cinfo_.num_components > 1) {
        for (int c = 1; c < 3; ++c) {
            cinfo_.comp_info[c].h_samp_factor = 1;
            cinfo_.comp_info[c].v_samp_factor = 1;
        }
    }
    jpeg_start_compress(&cinfo_, TRUE);
    jpeg_write_scanlines(&cinfo_, rows_.data(), JDIMENSION(height));
    jpeg_finish_compress(&cinfo_);
    errors_.recovery = nullptr;
    return size_ > 0;
}

bool JpegCompressor::compressRgb(const uint8_t *pixels, int width, int height, int stride)
{
    if (width <= 0 || height <= 0)
        return false;
    setRows(pixels, height, stride);
    return compress(width, height, JpegInput::Rgb, 1, 1);
}

bool JpegCompressor::compress32(const uint8_t *pixels, int width, int height, int stride, bool bgrx,
                                bool subsampleH, bool subsampleV)
{
    if (width <= 0 || height <= 0)
        return false;
    setRows(pixels, height, stride);
    return compress(width, height, bgrx ? JpegInput::Bgrx : JpegInput::Rgbx, subsampleH ? 2 : 1,
                    subsampleH && subsampleV ? 2 : 1);
}

bool JpegCompressor::compressGray(const uint8_t *pixels, int width, int height, int stride)
{
    if (width <= 0 || height <= 0)
        return false;
    setRows(pixels, height, stride > 0 ? stride : width);
    return compress(width, height, JpegInput::Gray, 1, 1);
}

void JpegCompressor::onError(j_common_ptr cinfo)
{
    // Works because base is the first member of ErrorManager; the destination callbacks rely on
    // manager coming first in the same way.
    ErrorManager *errors = reinterpret_cast<ErrorManager *>(cinfo->err);
    if (!errors->recovery) {
        logErr("[enc] libjpeg failed outside a compression");
        std::abort();
    }
    std::longjmp(*static_cast<std::jmp_buf *>(errors->recovery), 1);
}

void JpegCompressor::onMessage(j_common_ptr) {}

void JpegCompressor::initDestination(j_compress_ptr cinfo)
{
    JpegCompressor *self = reinterpret_cast<JpegDestination *>(cinfo->dest)->owner;
    if (!self->output_) {
        self->output_.reset(static_cast<uint8_t *>(std::malloc(outputStep)));
        self->capacity_ = self->output_ ? outputStep : 0;
    }
    cinfo->dest->next_output_byte = self->output_.get();
    cinfo->dest->free_in_buffer = self->capacity_;
    // size_ holds the full capacity until termDestination sets the real length, so size() means
    // nothing after a failed compression.
    self->size_ = self->capacity_;
}

boolean JpegCompressor::emptyOutputBuffer(j_compress_ptr cinfo)
{
    JpegCompressor *self = reinterpret_cast<JpegDestination *>(cinfo->dest)->owner;
    if (!self->growOutput())
        return FALSE;
    // libjpeg calls this with the buffer completely full, so writing goes on where the old block
    // ended: after growing from 65536 to 131072 bytes, at offset 131072 - 65536 = 65536.
    cinfo->dest->next_output_byte = self->output_.get() + self->capacity_ - outputStep;
    cinfo->dest->free_in_buffer = outputStep;
    return TRUE;
}

bool JpegCompressor::growOutput()
{
    const size_t grown = capacity_ + outputStep;
    uint8_t *bigger = static_cast<uint8_t *>(std::realloc(output_.get(), grown));
    // A failed realloc leaves the old block untouched, and output_ still owns it.
    if (!bigger)
        return false;
    // realloc has already given up the old block (or kept it as bigger).
    output_.release();
    output_.reset(bigger);
    capacity_ = grown;
    size_ = grown;
    return true;
}

void JpegCompressor::termDestination(j_compress_ptr cinfo)
{
    JpegCompressor *self = reinterpret_cast<JpegDestination *>(cinfo->dest)->owner;
    // With a capacity of 131072 and 31072 bytes left free, the JPEG is 100000 bytes long.
    self->size_ = self->capacity_ - cinfo->dest->free_in_buffer;
}

} // namespace Vymora
