// PNG through libpng's simplified interface, which reports errors in the image
// record instead of through longjmp.
#include <png.h>

#include <cstring>
#include <vector>

#include "io/file.h"
#include "viewer/png_file.h"

namespace varnel {
namespace {

// The default branch serves four channels: WritePng turns away counts outside 1 to 4 before it
// calls this.
png_uint_32 PngFormat(int channels)
{
    switch (channels) {
    case 1: return PNG_FORMAT_GRAY;
    case 2: return PNG_FORMAT_GA;
    case 3: return PNG_FORMAT_RGB;
    default: return PNG_FORMAT_RGBA;
    }
}

// Counts from the format flags: one channel, two more for colour, one more for alpha, so RGBA
// gives 1 + 2 + 1 = 4. With the colour map flag set the macro gives 1, so ReadPng clears that flag
// first.
int ChannelsOf(png_uint_32 format)
{
    return static_cast<int>(PNG_IMAGE_PIXEL_CHANNELS(format));
}

}  // namespace

bool PngAvailable() { return true; }

bool WritePng(const char* path, const Picture& picture, std::string& error)
{
    if (picture.width <= 0 || picture.height <= 0 || picture.channels < 1 || picture.channels > 4) {
        error = "the picture has no pixels";
        return false;
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(picture.width);
    image.height = static_cast<png_uint_32>(picture.height);
    image.format = PngFormat(picture.channels);
    png_alloc_size_t size = 0;
    // With a null buffer libpng only works out the encoded size, which the second call needs as
    // its capacity. Row stride 0 means tightly packed rows.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, picture.samples.data(), 0, nullptr)) {
        error = image.message;
        return false;
    }
    std::vector<uint8_t> bytes(size);
    if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, picture.samples.data(), 0, nullptr)) {
        error = image.message;
        return false;
    }
    OutputFile output;
    // The && chain stops at the first failure, so Commit runs only after every byte was written.
    if (!output.Open(path) || !output.Write(bytes.data(), static_cast<int64_t>(size)) || !output.Commit()) {
        error = std::string("cannot write ") + path;
        return false;
    }
    return true;
}

bool ReadPng(const char* path, Picture& picture, std::string& error)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path)) {
        error = image.message;
        return false;
    }
    // Keep the samples as stored: no colour map, 8 bits, no gamma conversion.
    image.format &= ~static_cast<png_uint_32>(PNG_FORMAT_FLAG_COLORMAP | PNG_FORMAT_FLAG_LINEAR);
    // Must follow the flag change, since the channel count sizes the buffer that libpng fills; a
    // palette file without alpha gets 3 channels.
    picture.Resize(static_cast<int32_t>(image.width), static_cast<int32_t>(image.height), ChannelsOf(image.format));
    // No background colour is needed because the format keeps any alpha channel.
    if (!png_image_finish_read(&image, nullptr, picture.samples.data(), 0, nullptr)) {
        error = image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}

}  // namespace varnel
