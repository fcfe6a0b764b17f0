#include "tools/photos/image_io.h"

#include <errno.h>
#include <png.h>
#include <setjmp.h>
#include <stdio.h>
#include <string.h>
// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

namespace vmx {
namespace tool {

FileKind SniffFile(const std::string& path) {
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return FileKind::kMissing;
  uint8_t head[8] = {};
  const size_t got = fread(head, 1, sizeof(head), file);
  fclose(file);
  static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (got == 8 && memcmp(head, kPngSignature, 8) == 0) return FileKind::kPng;
  if (got >= 3 && head[0] == 0xff && head[1] == 0xd8 && head[2] == 0xff) return FileKind::kJpeg;
  return FileKind::kOther;
}

namespace {

// A photo's declared size against the limit, before anything is allocated for its pixels.
bool FitsLimit(const std::string& path, const char* kind, uint64_t width, uint64_t height,
               uint64_t maxPixels, std::string* error) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  if (width == 0 || height == 0) {
    *error = path + ": " + kind + " of " + size + " pixels is empty";
    return false;
  }
  if (width * height > maxPixels) {
    *error = path + ": " + kind + " of " + size + " pixels is more than the limit of " +
             std::to_string(maxPixels) + " pixels (--max-pixels)";
    return false;
  }
  return true;
}

// libpng's default bounds, pinned so that they do not depend on how libpng was built: a side of
// at most a million pixels, 1000 stored ancillary chunks, 8 MB for one chunk once inflated. A
// per-side limit cannot express a pixel count: that is checked on the size the header declares.
constexpr png_uint_32 kPngMaxSide = 1000000;
constexpr png_uint_32 kPngMaxChunks = 1000;
constexpr png_alloc_size_t kPngMaxChunkBytes = 8000000;

struct PngHeaderErrors {
  char message[256];
  char warning[256];  // the last one: libpng warns with the detail, then fails in general terms
};

void PngHeaderError(png_structp png, png_const_charp text) {
  PngHeaderErrors* errors = static_cast<PngHeaderErrors*>(png_get_error_ptr(png));
  snprintf(errors->message, sizeof(errors->message), "%s", text);
  png_longjmp(png, 1);
}

void PngHeaderWarning(png_structp png, png_const_charp text) {
  PngHeaderErrors* errors = static_cast<PngHeaderErrors*>(png_get_error_ptr(png));
  snprintf(errors->warning, sizeof(errors->warning), "%s", text);
}

// Reads the chunks up to the pixel data of the PNG in |file| under libpng's user limits, which the
// simplified reader below cannot be given; fills the declared size.
bool ReadPngHeader(FILE* file, PngHeaderErrors* errors, uint64_t* width, uint64_t* height) {
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, errors, PngHeaderError, PngHeaderWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    snprintf(errors->message, sizeof(errors->message), "out of memory");
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_user_limits(png, kPngMaxSide, kPngMaxSide);
  png_set_chunk_cache_max(png, kPngMaxChunks);
  png_set_chunk_malloc_max(png, kPngMaxChunkBytes);
  png_init_io(png, file);
  png_read_info(png, info);
  *width = png_get_image_width(png, info);
  *height = png_get_image_height(png, info);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

bool ReadPngFile(const std::string& path, FILE* file, uint64_t maxPixels, Image* image,
                 std::string* error) {
  PngHeaderErrors errors = {};
  uint64_t width = 0, height = 0;
  if (!ReadPngHeader(file, &errors, &width, &height)) {
    *error = path + ": not a readable PNG file (" + errors.message +
             (errors.warning[0] != '\0' ? std::string(": ") + errors.warning : "") + ")";
    return false;
  }
  if (!FitsLimit(path, "PNG", width, height, maxPixels, error)) return false;
  if (fseek(file, 0, SEEK_SET) != 0) {
    *error = path + ": " + strerror(errno);
    return false;
  }
  png_image png;
  memset(&png, 0, sizeof(png));
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_stdio(&png, file)) {
    *error = path + ": not a readable PNG file (" + png.message + ")";
    return false;
  }
  // The buffer is sized from this reading of the header, so it is the one that must fit.
  if (!FitsLimit(path, "PNG", png.width, png.height, maxPixels, error)) {
    png_image_free(&png);
    return false;
  }
  // Transparent photos are composited on black; the network sees no alpha.
  png.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> buffer(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, buffer.data(), 0, nullptr)) {
    *error = path + ": corrupt PNG file (" + png.message + ")";
    png_image_free(&png);
    return false;
  }
  image->width = static_cast<int>(png.width);
  image->height = static_cast<int>(png.height);
  image->channels = 3;
  image->pixels.swap(buffer);
  return true;
}

bool ReadPng(const std::string& path, uint64_t maxPixels, Image* image, std::string* error) {
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = path + ": " + strerror(errno);
    return false;
  }
  const bool ok = ReadPngFile(path, file, maxPixels, image, error);
  fclose(file);
  return ok;
}

struct JpegErrorManager {
  jpeg_error_mgr base;
  jmp_buf escape;
  char message[JMSG_LENGTH_MAX];
};

void JpegErrorExit(j_common_ptr info) {
  JpegErrorManager* manager = reinterpret_cast<JpegErrorManager*>(info->err);
  (*info->err->format_message)(info, manager->message);
  longjmp(manager->escape, 1);
}

// Whether a warning says the data is damaged: libjpeg words each such warning "Corrupt JPEG
// data: ..." (whichever of them a build defines), apart from the file ending early.
bool IsCorruptDataWarning(const jpeg_error_mgr& err) {
  static const char kCorrupt[] = "Corrupt JPEG data";
  if (err.msg_code == JWRN_JPEG_EOF) return true;
  if (err.msg_code < 0 || err.msg_code > err.last_jpeg_message) return false;
  const char* text = err.jpeg_message_table[err.msg_code];
  return text != nullptr && strncmp(text, kCorrupt, sizeof(kCorrupt) - 1) == 0;
}

// libjpeg only warns about damaged data and decodes on, filling in grey or garbage; a photo cut
// short or corrupt must not be segmented as if it were whole, so these warnings end the decoding
// as errors do.
void JpegEmitMessage(j_common_ptr info, int level) {
  if (level >= 0 || !IsCorruptDataWarning(*info->err)) return;
  JpegErrorManager* manager = reinterpret_cast<JpegErrorManager*>(info->err);
  if (info->err->msg_code == JWRN_JPEG_EOF) {
    snprintf(manager->message, sizeof(manager->message), "the file ends before the image does");
  } else {
    (*info->err->format_message)(info, manager->message);
  }
  longjmp(manager->escape, 1);
}

enum class JpegResult { kOk, kCorrupt, kTooLarge };

// Everything that longjmp may skip is plain data owned by the caller. A photo over the limit
// leaves its declared size in |image| and no pixels.
JpegResult DecodeJpeg(FILE* file, uint64_t maxPixels, JpegErrorManager* errors,
                      jpeg_decompress_struct* info, Image* image) {
  info->err = jpeg_std_error(&errors->base);
  errors->base.error_exit = JpegErrorExit;
  errors->base.emit_message = JpegEmitMessage;
  errors->message[0] = '\0';
  if (setjmp(errors->escape) != 0) {
    jpeg_destroy_decompress(info);
    return JpegResult::kCorrupt;
  }
  jpeg_create_decompress(info);
  jpeg_stdio_src(info, file);
  jpeg_read_header(info, TRUE);
  info->out_color_space = JCS_RGB;
  jpeg_calc_output_dimensions(info);
  image->width = static_cast<int>(info->output_width);
  image->height = static_cast<int>(info->output_height);
  const uint64_t pixels = uint64_t{info->output_width} * info->output_height;
  if (pixels == 0 || pixels > maxPixels) {
    jpeg_destroy_decompress(info);
    return JpegResult::kTooLarge;
  }
  jpeg_start_decompress(info);
  image->channels = 3;
  image->pixels.resize(static_cast<size_t>(pixels) * 3);
  while (info->output_scanline < info->output_height) {
    JSAMPROW row = image->pixels.data() + size_t{info->output_scanline} * image->width * 3;
    jpeg_read_scanlines(info, &row, 1);
  }
  jpeg_finish_decompress(info);
  jpeg_destroy_decompress(info);
  return JpegResult::kOk;
}

bool ReadJpeg(const std::string& path, uint64_t maxPixels, Image* image, std::string* error) {
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = path + ": " + strerror(errno);
    return false;
  }
  JpegErrorManager errors;
  jpeg_decompress_struct info;
  const JpegResult result = DecodeJpeg(file, maxPixels, &errors, &info, image);
  fclose(file);
  if (result == JpegResult::kOk) return true;
  if (result == JpegResult::kTooLarge) {
    FitsLimit(path, "JPEG", static_cast<uint64_t>(image->width),
              static_cast<uint64_t>(image->height), maxPixels, error);
  } else {
    *error = path + ": corrupt JPEG file (" + errors.message + ")";
  }
  *image = Image();
  return false;
}

bool CheckImage(const std::string& path, const Image& image, std::string* error) {
  const bool ok = image.width > 0 && image.height > 0 &&
                  (image.channels == 1 || image.channels == 3) &&
                  image.pixels.size() == size_t{static_cast<size_t>(image.width)} *
                                             static_cast<size_t>(image.height) *
                                             static_cast<size_t>(image.channels);
  if (!ok) *error = path + ": nothing to write (inconsistent image)";
  return ok;
}

}  // namespace

bool ReadPhoto(const std::string& path, Image* image, std::string* error, uint64_t maxPixels) {
  switch (SniffFile(path)) {
    case FileKind::kMissing:
      *error = path + ": " + strerror(errno);
      return false;
    case FileKind::kPng:
      return ReadPng(path, maxPixels, image, error);
    case FileKind::kJpeg:
      return ReadJpeg(path, maxPixels, image, error);
    case FileKind::kOther:
      break;
  }
  *error = path + ": neither a PNG nor a JPEG file (for a raw NV12 file give --size WxH)";
  return false;
}

bool WritePng(const std::string& path, const Image& image, std::string* error) {
  if (!CheckImage(path, image, error)) return false;
  png_image png;
  memset(&png, 0, sizeof(png));
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = image.channels == 1 ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&png, path.c_str(), 0, image.pixels.data(), 0, nullptr)) {
    *error = "cannot write " + path + " (" + png.message + ")";
    return false;
  }
  return true;
}

namespace {

bool EncodeJpeg(FILE* file, JpegErrorManager* errors, jpeg_compress_struct* info,
                const Image& image, int quality) {
  info->err = jpeg_std_error(&errors->base);
  errors->base.error_exit = JpegErrorExit;
  errors->message[0] = '\0';
  if (setjmp(errors->escape) != 0) {
    jpeg_destroy_compress(info);
    return false;
  }
  jpeg_create_compress(info);
  jpeg_stdio_dest(info, file);
  info->image_width = static_cast<JDIMENSION>(image.width);
  info->image_height = static_cast<JDIMENSION>(image.height);
  info->input_components = image.channels;
  info->in_color_space = image.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(info);
  jpeg_set_quality(info, quality, TRUE);
  jpeg_start_compress(info, TRUE);
  while (info->next_scanline < info->image_height) {
    // libjpeg's row type is not const, but it only reads the rows it is given.
    JSAMPROW row = const_cast<uint8_t*>(image.pixels.data()) +
                   size_t{info->next_scanline} * image.width * image.channels;
    jpeg_write_scanlines(info, &row, 1);
  }
  jpeg_finish_compress(info);
  jpeg_destroy_compress(info);
  return true;
}

}  // namespace

bool WriteJpeg(const std::string& path, const Image& image, int quality, std::string* error) {
  if (!CheckImage(path, image, error)) return false;
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) {
    *error = "cannot write " + path + ": " + strerror(errno);
    return false;
  }
  JpegErrorManager errors;
  jpeg_compress_struct info;
  const bool encoded = EncodeJpeg(file, &errors, &info, image, quality);
  const bool closed = fclose(file) == 0;
  if (!encoded || !closed) {
    *error =
        "cannot write " + path +
        (encoded ? std::string(": ") + strerror(errno) : std::string(" (") + errors.message + ")");
    return false;
  }
  return true;
}

}  // namespace tool
}  // namespace vmx
