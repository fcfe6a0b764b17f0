#include "tools/common/cli.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tools/photos/image_io.h"

namespace vmx {
namespace tool {

const char* UsageText() {
  return "usage: velmorandix-seg [--model FILE] [options] PHOTO...\n"
         "       velmorandix-seg [--model FILE] --size WxH [--stride S] [--scanline L]\n"
         "                       [options] RAW.nv12...\n"
         "       velmorandix-seg [--model FILE] --synthetic WxH [--frames N] [options]\n"
         "       velmorandix-seg [--model FILE] [--start T] [--frames N] [--every K]\n"
         "                       [--stride S] [--scanline L] [options] CLIP\n"
         "       velmorandix-seg dumps [--nn-version 1|2] [--out DIR] DUMP_DIR\n"
         "       velmorandix-seg compare RUN_A RUN_B [--out DIR] [--tolerance X]\n"
         "       velmorandix-seg eval DIR|MANIFEST --out DIR [--jobs N] [--shard K/N]\n"
         "       velmorandix-seg eval --merge DIR... --out DIR\n"
         "\n"
         "Segments PNG or JPEG photos, a clip, or raw NV12 frames, with libVelmorandix.so.\n"
         "\n"
         "  --model FILE      the model file handed to the adapter (made absolute first;\n"
         "                    default: the one scripts/fetch_models.sh fetched, when it\n"
         "                    is there)\n"
         "  --size WxH        the inputs are raw NV12 of W x H pixels, frames back to\n"
         "                    back; one frame is stride x (scanline + H/2) bytes:\n"
         "                    scanline rows of luma, then H/2 rows of U,V pairs\n"
         "  --stride S        bytes from one row to the next (default W)\n"
         "  --scanline L      luma rows in memory before the chroma plane (default H)\n"
         "  --nv12 FILE       the same as giving FILE as a raw input\n"
         "  --synthetic WxH   a generated frame (a bright figure on a dark background)\n"
         "  --frames N        how many synthetic frames (default 1); for a clip, at most\n"
         "                    N frames (default all)\n"
         "  --max-pixels N    refuse a photo or clip whose header declares more than N\n"
         "                    pixels a picture (default 67108864, that is 8192 x 8192;\n"
         "                    at most 268435456)\n"
         "  --angle A         rotation of the frames: 0, 90, 180 or 270 (default 0; for a\n"
         "                    clip, the rotation its stream is tagged with). A is the\n"
         "                    clockwise turn that makes the frame upright: a frame whose\n"
         "                    picture lies turned 90 degrees clockwise (heads pointing\n"
         "                    right) needs 270, one turned counter-clockwise (heads\n"
         "                    pointing left) needs 90, one upside down 180\n"
         "  --nn-version N    network input layout: 1 interleaved, 2 planar (default 1)\n"
         "  --threads N       threads of the network's pool (default: the cores this\n"
         "                    process may use that are idle when it starts and that no\n"
         "                    other run of velmorandix-seg has claimed, at most 4;\n"
         "                    VMX_ADAPTER_THREADS sets it too). A pool wider than the\n"
         "                    cores it gets takes many times as long as one thread\n"
         "  --out DIR         where the images go (default out; created if missing)\n"
         "  --quiet           print nothing but errors\n"
         "  --json            one JSON object per line for every frame, then a summary\n"
         "  --verbose         show every line of the library's log, not only errors\n"
         "  --truth PATH      score the masks against ground truth (docs/scoring.md): for\n"
         "                    photos a folder of NAME.png, for a clip a folder of\n"
         "                    NNNN.png by frame number from 0, or a mask clip; any pixel\n"
         "                    that is not black is person (in a mask clip, luma of half\n"
         "                    or more). J and F are taken at the truth's size against\n"
         "                    NAME-mask-full, in the picture's stored orientation\n"
         "  -h, --help        this text\n"
         "\n"
         "Clips (any container and codec FFmpeg decodes: mp4, mkv, webm, avi, y4m, ...):\n"
         "  --start T         begin T seconds into the clip (default 0; a bare stream\n"
         "                    with no index, such as raw H.264, is decoded forward to T)\n"
         "  --every K         segment every K-th picture (default 1)\n"
         "  --flicker X       list the frames whose mask has an IoU below X with the\n"
         "                    previous one (default 0.8)\n"
         "  --no-video        write no overlay and mask clips\n"
         "  --no-report       draw no plots and write no HTML page\n"
         "\n"
         "A photo becomes NV12 through the inverse of the library's colour conversion.\n"
         "A photo with an odd side is padded by repeating its last column or row; the\n"
         "images at the photo's size are cropped back to it.\n"
         "\n"
         "For each frame DIR gets, as PNG:\n"
         "  NAME-mask.png       the 122 x 122 mask the library returns\n"
         "  NAME-mask-full.png  the mask at the input's size\n"
         "  NAME-overlay.png    the mask on the input (person tinted, background dimmed)\n"
         "  NAME-rgb.png        the 488 x 488 RGB image the library returns\n"
         "NAME is the input's name without its extension, followed by -NNNN (the frame\n"
         "number from 0) when a file holds several frames.\n"
         "\n"
         "Standard output: one line per frame with the share of person pixels in the\n"
         "mask and the time of each stage from the library's TIMECOST lines\n"
         "(preprocess, NN_RUN, PostProcess, SegProcess); with more than ten frames a\n"
         "progress line on standard error and a summary of mean times instead.\n"
         "With --json, one line per frame:\n"
         "  {\"frame\":N,\"input\":PATH,\"index\":I,\"ok\":true,\"person_share\":0..1,\n"
         "   \"frame_size\":[W,H],\"timing_ms\":{\"preprocess\":..,\"NN_RUN\":..,\n"
         "   \"PostProcess\":..,\"SegProcess\":..},\"outputs\":[PATHS]}\n"
         "(\"ok\":false and \"error\":TEXT for a failed frame; frame_size is the frame the\n"
         "library saw), then one summary line:\n"
         "  {\"summary\":true,\"frames\":N,\"failed\":F,\"init_ms\":..,\"mean_ms\":{..},\n"
         "   \"mean_person_share\":..,\"out\":DIR}\n"
         "The library's error and warning lines always go to standard error.\n"
         "\n"
         "A clip: every picture becomes full-range NV12 through libswscale, whatever\n"
         "its range, depth and pixel format, laid out with --stride and --scanline\n"
         "(default: the picture's width and height, an odd side padded as for a photo).\n"
         "Pictures that change size midway are scaled to the first size (a note says\n"
         "so). A clip mirrored by its display matrix (front cameras) is un-mirrored for\n"
         "the library and its masks are mirrored back. The clip is read as the file it\n"
         "names, never as a protocol or URL; playlists and lists of other files are\n"
         "refused. A clip is given alone; DIR gets, with NAME the clip's name without\n"
         "its extension:\n"
         "  NAME-overlay.mp4    the mask on every picture (H.264 where FFmpeg has an\n"
         "  NAME-mask.mp4       encoder for it, else MPEG-4, limited range, tagged so),\n"
         "                      with the clip's timestamps (made to rise where the\n"
         "                      clip's restart), display matrix and aspect ratio, at\n"
         "                      the frame's size (an odd side padded); when the encoder\n"
         "                      refuses the size, a line says so and the rest is written\n"
         "  NAME-masks/NNNN.png the 122 x 122 mask of frame NNNN, in the stored\n"
         "                      orientation: as the pictures lie in the file, before\n"
         "                      the display matrix turns or mirrors them (the overlay\n"
         "                      and mask clips keep it, with the matrix; the report's\n"
         "                      thumbnails are upright)\n"
         "  NAME.csv            one line per frame: frame, index (pictures decoded from\n"
         "                      --start), timestamp_s, ok, person_share, the four stage\n"
         "                      times in ms, iou_prev (IoU of the mask with the previous\n"
         "                      frame's; empty for the first, and when neither mask has a\n"
         "                      person, which is no stability), cut (1: the picture\n"
         "                      shares less than 70% of its luma histogram with the\n"
         "                      previous one, a new shot), error; with --truth then j,\n"
         "                      f, f_1px, f_2px, f_4px, dtssd (docs/scoring.md)\n"
         "  NAME-summary.json   the clip's summary, as its --json line\n"
         "  NAME-stability.json how often each pixel of the 122 x 122 mask flips, and\n"
         "                      the share of the mask that changes at each frame\n"
         "  NAME-stages.png, NAME-share-iou.png, NAME-report.html, NAME-thumbs/\n"
         "                      plots and a page with thumbnails, upright, of the frames\n"
         "                      below the flicker threshold that flicker most, in time\n"
         "                      order, each beside the frame before (shot cuts are listed\n"
         "                      apart; a frame that lost the person is flicker and has no\n"
         "                      person, and the page says so), of the first frame of each\n"
         "                      stretch with no person and of the slowest, with the\n"
         "                      model, options and machine, drawn by report.py with\n"
         "                      Python 3 and matplotlib (the Python in VMX_PYTHON, else\n"
         "                      /usr/bin/python3, else python3)\n"
         "The --json lines of a clip's frames add \"timestamp\" (seconds) and \"iou_prev\"\n"
         "(null for the first and beside two empty masks) and \"cut\"; its summary adds\n"
         "\"fps\" (the tool's: decoding, segmenting and encoding), \"library_fps\" (from\n"
         "the median SegProcess time alone), \"median_ms\", \"p90_ms\" (nearest rank),\n"
         "\"flicker_threshold\", \"flicker_frames\" (cuts left out), \"cut_frames\",\n"
         "\"no_person_frames\", \"skipped\", \"damaged_frames\", \"interrupted\",\n"
         "\"angle\",\n"
         "\"angle_from_tag\", \"mirrored\", \"clip\", \"model\", \"arguments\",\n"
         "\"machine\" and \"thumbnails\", and the mask's stability:\n"
         "\"flicker_per_second\", \"changed_share_mean\", \"max_flips_per_second\",\n"
         "\"stability\". With --truth the frames' lines add \"j\", \"f\", \"f_1px\",\n"
         "\"f_2px\", \"f_4px\" (and \"dtssd\" for a clip) and the summary \"truth\",\n"
         "\"j_mean\", \"f_mean\", \"jf_mean\", the recall and decay of J and F and\n"
         "\"worst_frames\" (docs/scoring.md).\n"
         "On a terminal a progress bar goes to standard error (not with --quiet or\n"
         "--json). Ctrl-C stops a clip early; what was written is closed and plays\n"
         "(the MP4 files are fragmented, one fragment a second, so that even a file cut\n"
         "short by a full disk plays up to its last whole fragment).\n"
         "\n"
         "dumps: turns the library's eight debug dump files in DUMP_DIR (written with\n"
         "the property vendor.camera.kvo.Velmorandix.dumpfile.enable=1) into PNG images\n"
         "in --out (default DUMP_DIR); --nn-version says how inputData.yuv is laid out.\n"
         "Missing files are skipped with a note.\n"
         "\n"
         "Damage in a clip: a picture that does not decode, or that the decoder marks\n"
         "corrupt, is skipped; one the decoder reports errors in and conceals is\n"
         "segmented as it comes out and called damaged. Each gets its line, and the\n"
         "summary counts them (\"skipped\", \"damaged_frames\"); a clip with either, or\n"
         "cut short, is not whole. Errors before the first picture (a clip that does\n"
         "not start on a key picture) are no damage.\n"
         "\n"
         "compare: the masks of two output folders frame by frame; eval: every photo and\n"
         "clip of a corpus into one index. 'velmorandix-seg compare --help' and\n"
         "'velmorandix-seg eval --help' tell their options.\n"
         "\n"
         "Exit status: 0 when every frame was segmented and written, 1 when a frame, a\n"
         "file or the model failed or a clip is not whole (its outputs are still\n"
         "written; a photo that is missing fails alone, the others are still segmented),\n"
         "2 for bad options (a clip with other inputs among them), 130 for a clip stopped\n"
         "by Ctrl-C or SIGTERM.\n";
}

bool ParseWholeNumber(const std::string& text, uint64_t low, uint64_t high, uint64_t* value) {
  if (text.empty()) return false;
  uint64_t parsed = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (parsed > (UINT64_MAX - digit) / 10) return false;
    parsed = parsed * 10 + digit;
  }
  if (parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

namespace {

// The help text and the messages of --max-pixels name these figures.
static_assert(kDefaultMaxPixels == 67108864 && kMaxPhotoPixels == 268435456,
              "update --help and the --max-pixels message");

bool ParseSize(const std::string& text, uint32_t* width, uint32_t* height) {
  // An NV12 frame has at least one 2 x 2 block; the limit keeps sizes far from 32-bit overflow.
  const size_t cross = text.find('x');
  uint64_t w = 0, h = 0;
  if (cross == std::string::npos || !ParseWholeNumber(text.substr(0, cross), 2, 65536, &w) ||
      !ParseWholeNumber(text.substr(cross + 1), 2, 65536, &h))
    return false;
  *width = static_cast<uint32_t>(w);
  *height = static_cast<uint32_t>(h);
  return true;
}

bool ParseDecimal(const std::string& text, double low, double high, double* value) {
  char* end = nullptr;
  errno = 0;
  const double parsed = strtod(text.c_str(), &end);
  if (text.empty() || errno != 0 || *end != '\0' || !(parsed >= low && parsed <= high))
    return false;
  *value = parsed;
  return true;
}

// A photo by its first bytes, or by its name when it cannot be read (the error comes later).
bool LooksLikePhoto(const std::string& path) {
  const FileKind kind = SniffFile(path);
  if (kind == FileKind::kPng || kind == FileKind::kJpeg) return true;
  if (kind != FileKind::kMissing) return false;
  const size_t dot = path.rfind('.');
  std::string extension = dot == std::string::npos ? "" : path.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return extension == "png" || extension == "jpg" || extension == "jpeg";
}

}  // namespace

bool ParseOptions(int argc, const char* const* argv, Options* options, std::string* error) {
  // A subcommand is the first argument; without one the inputs are segmented.
  static const struct {
    const char* name;
    Options::Command command;
  } kSubcommands[] = {{"dumps", Options::Command::kDumps}};
  int first = 1;
  for (const auto& subcommand : kSubcommands) {
    if (argc > 1 && strcmp(argv[1], subcommand.name) == 0) {
      options->command = subcommand.command;
      first = 2;
    }
  }
  bool strideGiven = false, scanlineGiven = false, framesGiven = false;
  if (argc > 1) options->arguments.assign(argv + 1, argv + argc);
  std::string clipOption;  // the last option that applies to clips only
  for (int i = first; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      options->command = Options::Command::kHelp;
      return true;
    }
    if (arg == "--quiet") {
      options->quiet = true;
      continue;
    }
    if (arg == "--json") {
      options->json = true;
      continue;
    }
    if (arg == "--verbose") {
      options->verbose = true;
      continue;
    }
    if (arg == "--no-video" || arg == "--no-report") {
      (arg == "--no-video" ? options->noVideo : options->noReport) = true;
      clipOption = arg;
      continue;
    }
    if (arg.size() < 2 || arg.compare(0, 2, "--") != 0 || arg == "--") {
      if (arg == "--" && i + 1 < argc) arg = argv[++i];
      if (!arg.empty() && arg[0] == '-' && arg != "-") {
        *error = "unknown option '" + arg + "'";
        return false;
      }
      options->inputs.push_back(arg);
      continue;
    }
    std::string value;
    const size_t equals = arg.find('=');
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
      arg.resize(equals);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      *error = "option " + arg + " needs a value";
      return false;
    }
    uint64_t number = 0;
    bool ok = true;
    const bool dumps = options->command == Options::Command::kDumps;
    if (arg == "--out") {
      options->out = value;
      options->outGiven = true;
      ok = !value.empty();
    } else if (arg == "--nn-version") {
      ok = ParseWholeNumber(value, 1, 2, &number);
      options->nnVersion = static_cast<int>(number);
    } else if (dumps) {
      *error = "option " + arg + " does not apply to dumps";
      return false;
    } else if (arg == "--model") {
      options->model = value;
      ok = !value.empty();
    } else if (arg == "--nv12") {
      options->inputs.push_back(value);
      options->raw = true;
    } else if (arg == "--size" || arg == "--synthetic") {
      ok = ParseSize(value, &options->width, &options->height);
      (arg == "--size" ? options->raw : options->synthetic) = true;
    } else if (arg == "--stride" || arg == "--scanline") {
      ok = ParseWholeNumber(value, 1, 1 << 20, &number);
      (arg == "--stride" ? options->stride : options->scanline) = static_cast<uint32_t>(number);
      (arg == "--stride" ? strideGiven : scanlineGiven) = true;
    } else if (arg == "--angle") {
      ok = ParseWholeNumber(value, 0, 270, &number) && number % 90 == 0;
      options->angle = static_cast<int>(number);
      options->angleGiven = true;
    } else if (arg == "--start") {
      ok = ParseDecimal(value, 0.0, 1e9, &options->start);
      clipOption = arg;
    } else if (arg == "--every") {
      ok = ParseWholeNumber(value, 1, 1000000, &number);
      options->every = static_cast<int>(number);
      clipOption = arg;
    } else if (arg == "--flicker") {
      ok = ParseDecimal(value, 0.0, 1.0, &options->flicker);
      clipOption = arg;
    } else if (arg == "--frames") {
      ok = ParseWholeNumber(value, 1, 1000000, &number);
      options->frames = static_cast<int>(number);
      framesGiven = true;
    } else if (arg == "--truth") {
      options->truth = value;
      ok = !value.empty();
    } else if (arg == "--max-pixels") {
      ok = ParseWholeNumber(value, 1, kMaxPhotoPixels, &options->maxPixels);
    } else if (arg == "--threads") {
      ok = ParseWholeNumber(value, 1, 256, &number);
      options->threads = static_cast<int>(number);
    } else {
      *error = "unknown option '" + arg + "'";
      return false;
    }
    if (!ok) {
      static const char* const kExpected[][2] = {{"--nn-version", "1 or 2"},
                                                 {"--angle", "0, 90, 180 or 270"},
                                                 {"--size", "WxH, each 2 to 65536"},
                                                 {"--synthetic", "WxH, each 2 to 65536"},
                                                 {"--stride", "a number of bytes, 1 to 1048576"},
                                                 {"--scanline", "a number of rows, 1 to 1048576"},
                                                 {"--frames", "a count from 1 to 1000000"},
                                                 {"--max-pixels", "a count from 1 to 268435456"},
                                                 {"--threads", "a count from 1 to 256"},
                                                 {"--start", "seconds from 0"},
                                                 {"--every", "a count from 1 to 1000000"},
                                                 {"--flicker", "an IoU from 0 to 1"},
                                                 {"--out", "a directory"},
                                                 {"--truth", "a folder or a mask clip"},
                                                 {"--model", "a file"}};
      *error = "bad value '" + value + "' for " + arg;
      for (const auto& expected : kExpected) {
        if (arg == expected[0]) *error += std::string(": expected ") + expected[1];
      }
      return false;
    }
  }

  if (options->command == Options::Command::kDumps) {
    if (options->inputs.size() != 1) {
      *error = "dumps takes one directory";
      return false;
    }
    options->dumpDir = options->inputs[0];
    if (!options->outGiven) options->out = options->dumpDir;
    return true;
  }
  if (options->model.empty()) options->model = options->defaultModel;
  if (options->model.empty()) {
    *error = "no model: give --model FILE";
    return false;
  }
  if (uint64_t{options->width} * options->height > kMaxPhotoPixels) {
    *error = "a frame of " + std::to_string(options->width) + "x" +
             std::to_string(options->height) + " pixels is more than this tool handles";
    return false;
  }
  if (options->raw && options->width == 0) {
    *error = "raw NV12 input needs --size WxH";
    return false;
  }
  if (options->raw && options->synthetic) {
    *error = "--size and --synthetic exclude each other";
    return false;
  }
  if (options->synthetic != options->inputs.empty()) {
    *error = options->synthetic ? "--synthetic takes no input files" : "no input file";
    return false;
  }
  options->framesGiven = framesGiven;
  bool photos = false;
  for (const std::string& input : options->inputs) photos = photos || LooksLikePhoto(input);
  if (!clipOption.empty() && (options->raw || options->synthetic || photos)) {
    *error = clipOption + " applies to a clip only";
    return false;
  }
  if (!options->truth.empty() && (options->raw || options->synthetic)) {
    *error = "--truth applies to photos and clips";
    return false;
  }
  if (framesGiven && !options->synthetic && (options->raw || photos)) {
    *error = "--frames applies to --synthetic only (a raw file holds its own frame count)";
    return false;
  }
  if ((strideGiven || scanlineGiven) && !options->raw && !options->synthetic && photos) {
    *error = "--stride and --scanline need --size WxH (they describe raw NV12 frames)";
    return false;
  }
  if (!strideGiven) options->stride = options->width;
  if (!scanlineGiven) options->scanline = options->height;
  if (options->stride < options->width || options->scanline < options->height) {
    *error = "--stride must be at least the width and --scanline at least the height";
    return false;
  }
  return true;
}

bool ParseTimecost(const char* text, std::string* label, double* milliseconds) {
  static const char kOpen[] = "[TIMECOST]===";
  static const char kCost[] = "=== cost: ";
  const char* start = strstr(text, kOpen);
  if (start == nullptr) return false;
  start += sizeof(kOpen) - 1;
  const char* end = strstr(start, kCost);
  if (end == nullptr) return false;
  const char* value = end + sizeof(kCost) - 1;
  char* after = nullptr;
  const double parsed = strtod(value, &after);
  if (after == value) return false;
  std::string name(start, end);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (name.empty()) return false;
  *label = name;
  *milliseconds = parsed;
  return true;
}

namespace {

// Length of the well-formed UTF-8 sequence at |s| (at most |left| bytes), or 0 when it is not one:
// overlong forms, surrogates and code points above U+10FFFF are refused as JSON readers refuse them.
size_t Utf8SequenceLength(const unsigned char* s, size_t left) {
  const unsigned char c = s[0];
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (left < length || s[1] < low || s[1] > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (s[i] < 0x80 || s[i] > 0xBF) return 0;
  }
  return length;
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string json = "\"";
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = bytes[i];
    if (c == '"' || c == '\\') {
      json += '\\';
      json += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      snprintf(escaped, sizeof(escaped), "\\u%04x", c);
      json += escaped;
    } else if (c < 0x80) {
      json += static_cast<char>(c);
    } else if (const size_t length = Utf8SequenceLength(bytes + i, text.size() - i)) {
      json.append(text, i, length);
      i += length;
      continue;
    } else {
      // A file name need not be UTF-8; the JSON must stay readable, so the byte becomes U+FFFD.
      json += "\\ufffd";
    }
    ++i;
  }
  return json + "\"";
}

}  // namespace tool
}  // namespace vmx
