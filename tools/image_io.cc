#include "tools/image_io.h"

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

bool ReadPng(const std::string& path, Image* image, std::string* error) {
  png_image png;
  memset(&png, 0, sizeof(png));
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) {
    *error = path + ": not a readable PNG file (" + png.message + ")";
    return false;
  }
  const uint64_t pixels = uint64_t{png.width} * png.height;
  if (png.width == 0 || png.height == 0 || pixels > kMaxPhotoPixels) {
    *error = path + ": PNG of " + std::to_string(png.width) + "x" + std::to_string(png.height) +
             " pixels is empty or too large";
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

struct JpegErrorManager {
  jpeg_error_mgr base;
  jmp_buf escape;
  char message[JMSG_LENGTH_MAX];
  bool truncated;
};

void JpegErrorExit(j_common_ptr info) {
  JpegErrorManager* manager = reinterpret_cast<JpegErrorManager*>(info->err);
  (*info->err->format_message)(info, manager->message);
  longjmp(manager->escape, 1);
}

// libjpeg only warns about a file that ends early and fills the rest with grey; a photo cut short
// must not be segmented as if it were whole.
void JpegEmitMessage(j_common_ptr info, int level) {
  JpegErrorManager* manager = reinterpret_cast<JpegErrorManager*>(info->err);
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) manager->truncated = true;
}

// Everything that longjmp may skip is plain data owned by the caller.
bool DecodeJpeg(FILE* file, JpegErrorManager* errors, jpeg_decompress_struct* info, Image* image) {
  info->err = jpeg_std_error(&errors->base);
  errors->base.error_exit = JpegErrorExit;
  errors->base.emit_message = JpegEmitMessage;
  errors->truncated = false;
  errors->message[0] = '\0';
  if (setjmp(errors->escape) != 0) {
    jpeg_destroy_decompress(info);
    return false;
  }
  jpeg_create_decompress(info);
  jpeg_stdio_src(info, file);
  jpeg_read_header(info, TRUE);
  info->out_color_space = JCS_RGB;
  jpeg_calc_output_dimensions(info);
  const uint64_t pixels = uint64_t{info->output_width} * info->output_height;
  if (pixels == 0 || pixels > kMaxPhotoPixels) {
    snprintf(errors->message, sizeof(errors->message), "%ux%u pixels is empty or too large",
             info->output_width, info->output_height);
    jpeg_destroy_decompress(info);
    return false;
  }
  jpeg_start_decompress(info);
  image->width = static_cast<int>(info->output_width);
  image->height = static_cast<int>(info->output_height);
  image->channels = 3;
  image->pixels.resize(static_cast<size_t>(pixels) * 3);
  while (info->output_scanline < info->output_height && !errors->truncated) {
    JSAMPROW row = image->pixels.data() + size_t{info->output_scanline} * image->width * 3;
    jpeg_read_scanlines(info, &row, 1);
  }
  if (errors->truncated) {
    snprintf(errors->message, sizeof(errors->message), "the file ends before the image does");
    jpeg_destroy_decompress(info);
    return false;
  }
  jpeg_finish_decompress(info);
  jpeg_destroy_decompress(info);
  return true;
}

bool ReadJpeg(const std::string& path, Image* image, std::string* error) {
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = path + ": " + strerror(errno);
    return false;
  }
  JpegErrorManager errors;
  jpeg_decompress_struct info;
  const bool ok = DecodeJpeg(file, &errors, &info, image);
  fclose(file);
  if (!ok) {
    *error = path + ": corrupt JPEG file (" + errors.message + ")";
    *image = Image();
  }
  return ok;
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

bool ReadPhoto(const std::string& path, Image* image, std::string* error) {
  switch (SniffFile(path)) {
    case FileKind::kMissing:
      *error = path + ": " + strerror(errno);
      return false;
    case FileKind::kPng:
      return ReadPng(path, image, error);
    case FileKind::kJpeg:
      return ReadJpeg(path, image, error);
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
