/*
 * Measures JPEG streams for tests: header facts come from libjpeg, pixels from the separate djpeg
 * program, and the score is a mean error against the RGB source. libraryError compresses the same
 * pixels here and sends them through decodedError, so a stream under test and the library's own
 * are scored by one route. A failed decode or a size mismatch scores 1e9, so it cannot pass for a
 * small error.
 */
#include "tests/encoders/support/JpegInspect.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include <jpeglib.h>

namespace Vymora::Test {

namespace {

// Errors of a malformed stream jump back to the reader instead of ending the test program.
struct JumpingErrors {
    // Has to stay the first member, because jumpBack casts libjpeg's pointer to it into a pointer
    // to the whole struct.
    jpeg_error_mgr base;
    std::jmp_buf back;
};

void silent(j_common_ptr) {}
void jumpBack(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<JumpingErrors *>(cinfo->err)->back, 1);
}

// The standard luma table libjpeg builds for a quality.
std::vector<unsigned> lumaTableFor(int quality)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    // jpeg_set_defaults chooses its settings from the input colour space, so this is set before
    // it. No image is compressed; the object is built only to read its table.
    cinfo.in_color_space = JCS_RGB;
    cinfo.input_components = 3;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    std::vector<unsigned> table(cinfo.quant_tbl_ptrs[0]->quantval, cinfo.quant_tbl_ptrs[0]->quantval + DCTSIZE2);
    jpeg_destroy_compress(&cinfo);
    return table;
}

// Builds the library's table for each quality from 1 upwards and compares all 64 entries, so a
// table that differs in a single entry gives 0, as does a missing one.
int qualityOf(const JQUANT_TBL *table)
{
    if (!table)
        return 0;
    const std::vector<unsigned> found(table->quantval, table->quantval + DCTSIZE2);
    for (int q = 1; q <= 100; ++q) {
        if (lumaTableFor(q) == found)
            return q;
    }
    return 0;
}

struct TempFile {
    TempFile()
    {
        // mkstemp rewrites the X characters in place, so this has to be a writable array. The
        // descriptor is closed at once because the user of the file opens it by path.
        char name[] = "/tmp/vyjpegXXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0)
            close(fd);
        path = name;
    }
    ~TempFile() { std::remove(path.c_str()); }
    std::string path;
};

} // namespace

JpegHeader readJpegHeader(const uint8_t *data, size_t size)
{
    JpegHeader header;
    if (size < 4)
        return header;
    jpeg_decompress_struct cinfo;
    JumpingErrors errors;
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.output_message = silent;
    errors.base.error_exit = jumpBack;
    jpeg_create_decompress(&cinfo);
    if (setjmp(errors.back)) {
        jpeg_destroy_decompress(&cinfo);
        // A fresh header is returned because the local one may be half filled, and locals changed
        // after setjmp have no dependable value after the jump.
        return JpegHeader();
    }
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK) {
        header.ok = true;
        header.width = int(cinfo.image_width);
        header.height = int(cinfo.image_height);
        header.components = cinfo.num_components;
        header.hSamp = cinfo.comp_info[0].h_samp_factor;
        header.vSamp = cinfo.comp_info[0].v_samp_factor;
        // Starts after the luma component, so a gray JPEG keeps the default of true.
        for (int c = 1; c < cinfo.num_components; ++c)
            header.chromaFull = header.chromaFull && cinfo.comp_info[c].h_samp_factor == 1
                                && cinfo.comp_info[c].v_samp_factor == 1;
        header.quality = qualityOf(cinfo.quant_tbl_ptrs[0]);
    }
    jpeg_destroy_decompress(&cinfo);
    return header;
}

bool decodeWithDjpeg(const uint8_t *data, size_t size, Picture &out)
{
    TempFile file;
    FILE *f = std::fopen(file.path.c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size) {
        if (f)
            std::fclose(f);
        ADD_FAILURE() << "cannot write " << file.path;
        return false;
    }
    // Closing flushes the buffered bytes; djpeg opens the file by name and could otherwise read a
    // truncated stream.
    std::fclose(f);
    const std::string command = "djpeg -pnm " + file.path + " 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run djpeg";
        return false;
    }
    char magic[3] = {0, 0, 0};
    int maxval = 0;
    // The fgetc takes the single whitespace byte after the maximum value. Left in the pipe, it
    // would be read as the first sample and shift all the others by one.
    const bool header = std::fscanf(pipe, "%2s %d %d %d", magic, &out.width, &out.height, &maxval) == 4
                        && std::fgetc(pipe) != EOF;
    out.channels = std::strcmp(magic, "P6") == 0 ? 3 : std::strcmp(magic, "P5") == 0 ? 1 : 0;
    // A maximum of 255 means one byte per sample, which the buffer size below relies on.
    bool ok = header && out.channels > 0 && maxval == 255;
    if (ok) {
        out.pixels.resize(size_t(out.width) * size_t(out.height) * size_t(out.channels));
        ok = std::fread(out.pixels.data(), 1, out.pixels.size(), pipe) == out.pixels.size();
    }
    // Runs after a bad header too, so the child process is reaped. A non-zero exit status fails
    // the decode even when all the pixels arrived.
    const int status = pclose(pipe);
    ok = ok && status == 0;
    if (!ok)
        ADD_FAILURE() << "djpeg did not decode the stream (" << size << " bytes)";
    return ok;
}

std::vector<uint8_t> rgbTriples(const Image &image, const Rect &rect)
{
    std::vector<uint8_t> rgb;
    rgb.reserve(size_t(rect.area()) * 3);
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
        for (int32_t x = rect.left; x < rect.right; ++x) {
            const uint8_t *p = image.row(y) + size_t(x) * 4;
            rgb.insert(rgb.end(), {p[2], p[1], p[0]});
        }
    }
    return rgb;
}

std::vector<uint8_t> libraryJpeg(const std::vector<uint8_t> &pixels, int width, int height, int components,
                                 int quality, int hSamp, int vSamp)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    // Given a null buffer, the library allocates and grows the memory itself, and it is this
    // function's job to free it.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = components;
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.optimize_coding = TRUE;
    // Set after jpeg_set_defaults, which would overwrite it. Chroma keeps its default factors of
    // 1x1, so 2 and 1 here halve the chroma width only.
    cinfo.comp_info[0].h_samp_factor = hSamp;
    cinfo.comp_info[0].v_samp_factor = vSamp;
    jpeg_start_compress(&cinfo, TRUE);
    for (int y = 0; y < height; ++y) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + size_t(y) * size_t(width) * size_t(components));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    // The copy has to follow jpeg_finish_compress, which writes the last bytes and sets the final
    // buffer and size.
    std::vector<uint8_t> jpeg(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return jpeg;
}

double meanError(const Picture &picture, const std::vector<uint8_t> &rgb)
{
    const size_t count = size_t(picture.width) * size_t(picture.height);
    if (count == 0 || rgb.size() != count * 3)
        return 1e9;
    double sum = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t *s = &rgb[i * 3];
        if (picture.channels == 1) {
            // The weights add up to 256, so white stays 255 after the shift; pure red gives 77 *
            // 255 = 19635, shifted to 76. libraryError uses the same formula, so rounding adds no
            // error of its own.
            const int gray = (77 * s[0] + 150 * s[1] + 29 * s[2]) >> 8;
            sum += std::abs(int(picture.pixels[i]) - gray);
        } else {
            for (int c = 0; c < 3; ++c)
                sum += std::abs(int(picture.pixels[i * 3 + size_t(c)]) - int(s[c]));
        }
    }
    // One RGB pixel that is off by 3, 0 and 0 scores 1.0.
    return sum / double(count * size_t(picture.channels == 1 ? 1 : 3));
}

double decodedError(const std::vector<uint8_t> &jpeg, const std::vector<uint8_t> &rgb)
{
    Picture picture;
    if (!decodeWithDjpeg(jpeg.data(), jpeg.size(), picture))
        return 1e9;
    return meanError(picture, rgb);
}

double libraryError(const std::vector<uint8_t> &rgb, int width, int height, int components, int quality,
                    int hSamp, int vSamp)
{
    std::vector<uint8_t> samples = rgb;
    if (components == 1) {
        samples.clear();
        for (size_t i = 0; i + 2 < rgb.size(); i += 3)
            samples.push_back(uint8_t((77 * rgb[i] + 150 * rgb[i + 1] + 29 * rgb[i + 2]) >> 8));
    }
    // The RGB source is passed on even for gray, because meanError expects three bytes per pixel
    // and derives the gray levels itself.
    return decodedError(libraryJpeg(samples, width, height, components, quality, hSamp, vSamp), rgb);
}

} // namespace Vymora::Test
