#include "tools/video_in.h"

#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace vmx {
namespace tool {

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, text, sizeof(text));
  return text;
}

namespace {

// The container by content alone; null when no demuxer is reasonably sure.
const AVInputFormat* ProbeFormat(const std::string& path) {
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return nullptr;
  std::vector<uint8_t> buffer(size_t{1} << 16, 0);
  const size_t got = fread(buffer.data(), 1, buffer.size() - AVPROBE_PADDING_SIZE, file);
  fclose(file);
  if (got == 0) return nullptr;
  AVProbeData probe = {};
  probe.filename = "";
  probe.buf = buffer.data();
  probe.buf_size = static_cast<int>(got);
  int score = AVPROBE_SCORE_RETRY;
  return av_probe_input_format2(&probe, 1, &score);
}

// The display matrix of the stream, if it carries one.
const int32_t* DisplayMatrix(const AVStream* stream) {
#if LIBAVFORMAT_VERSION_INT >= AV_VERSION_INT(60, 15, 100)
  const AVPacketSideData* data =
      av_packet_side_data_get(stream->codecpar->coded_side_data,
                              stream->codecpar->nb_coded_side_data, AV_PKT_DATA_DISPLAYMATRIX);
  return data != nullptr && data->size >= 9 * 4 ? reinterpret_cast<const int32_t*>(data->data)
                                                : nullptr;
#else
  size_t size = 0;
  const uint8_t* data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  return data != nullptr && size >= 9 * 4 ? reinterpret_cast<const int32_t*>(data) : nullptr;
#endif
}

// Demuxers that read other files or the network by what a file says (playlists, lists of files,
// session descriptions, scripts), and those that open their input themselves.
bool ReadsOtherFiles(const AVInputFormat* format) {
  if ((format->flags & AVFMT_NOFILE) != 0) return true;
  static const char* const kNames[] = {
      "hls",  "applehttp",          "dash",   "concat",   "imf",         "sdp",  "rtp",
      "rtsp", "webm_dash_manifest", "image2", "avisynth", "vapoursynth", "mpl2", "ffmetadata"};
  const std::string names = std::string(",") + format->name + ",";
  for (const char* name : kNames) {
    if (names.find(std::string(",") + name + ",") != std::string::npos) return true;
  }
  return false;
}

// The demuxer opens the one file it was given and nothing else: a reference to another file or
// to itself in what it reads fails there.
struct OpenGate {
  std::string url;
  bool opened = false;
};

int OpenOnlyTheGivenFile(AVFormatContext* format, AVIOContext** pb, const char* url, int flags,
                         AVDictionary** options) {
  OpenGate* gate = static_cast<OpenGate*>(format->opaque);
  if (gate == nullptr || gate->opened || url == nullptr || gate->url != url ||
      (flags & AVIO_FLAG_WRITE) != 0)
    return AVERROR(EPERM);
  gate->opened = true;
  return avio_open2(pb, url, flags, &format->interrupt_callback, options);
}

bool IsYuv(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  // A palette's entries are RGB.
  return d != nullptr && (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) == 0 &&
         d->nb_components >= 3;
}

std::string Pixels(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace

SwsContext* MakeScaler(int srcWidth, int srcHeight, int srcFormat, bool srcFull, int dstWidth,
                       int dstHeight, int dstFormat, bool dstFull, int flags) {
  SwsContext* scaler = sws_alloc_context();
  if (scaler == nullptr) return nullptr;
  av_opt_set_int(scaler, "srcw", srcWidth, 0);
  av_opt_set_int(scaler, "srch", srcHeight, 0);
  av_opt_set_int(scaler, "src_format", srcFormat, 0);
  av_opt_set_int(scaler, "dstw", dstWidth, 0);
  av_opt_set_int(scaler, "dsth", dstHeight, 0);
  av_opt_set_int(scaler, "dst_format", dstFormat, 0);
  av_opt_set_int(scaler, "sws_flags", flags, 0);
  av_opt_set_int(scaler, "src_range", srcFull ? 1 : 0, 0);
  av_opt_set_int(scaler, "dst_range", dstFull ? 1 : 0, 0);
  if (sws_init_context(scaler, nullptr, nullptr) < 0) {
    sws_freeContext(scaler);
    return nullptr;
  }
  return scaler;
}

DisplayTurn ReadDisplayMatrix(const int32_t matrix[9]) {
  DisplayTurn turn;
  int32_t m[9];
  memcpy(m, matrix, sizeof(m));
  // A negative determinant of the 2 x 2 part mirrors. Mirroring the stored picture first (a
  // negated first row, for row vectors) leaves a pure rotation to read.
  const double det = static_cast<double>(m[0]) * m[4] - static_cast<double>(m[1]) * m[3];
  if (det < 0) {
    turn.mirrored = true;
    m[0] = -m[0];
    m[1] = -m[1];
  }
  const double clockwise = -av_display_rotation_get(m);
  if (!isnan(clockwise)) {
    const long quarter = lround(clockwise / 90.0);
    turn.rotation = static_cast<int>(((quarter % 4) + 4) % 4) * 90;
  }
  return turn;
}

bool ProbeClip(const std::string& path) { return ProbeFormat(path) != nullptr; }

struct ClipReader::State {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* picture = nullptr;
  SwsContext* scaler = nullptr;
  // What the scaler was made for.
  int scalerWidth = 0, scalerHeight = 0, scalerFormat = -1, scalerRange = -1;
  OpenGate gate;
  int stream = -1;
  bool draining = false;
  bool lastPacketCorrupt = false;
  std::string readError;
  int64_t ordinal = 0;
  int64_t startPts = AV_NOPTS_VALUE;
  double lastSeconds = -1.0;
  // The video stream's own account: packets handed to the decoder (those an edit list drops
  // excepted), pictures that came out, packets the decoder refused.
  int64_t packets = 0, pictures = 0, refused = 0;
  int64_t maxPacketPts = AV_NOPTS_VALUE;    // the latest of those packets, in stream time
  int64_t lastPicturePts = AV_NOPTS_VALUE;  // the last picture that came out
  // Rising output timestamps: the shift added to the stream's, the last one given out and the
  // last step between two.
  int64_t shift = 0, lastPts = AV_NOPTS_VALUE, step = 1;
  bool saidResize = false, saidTimeBack = false;
  double dataEnd = -1.0;  // where the packets of all streams end, in seconds

  ~State() {
    sws_freeContext(scaler);
    av_frame_free(&picture);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
  }
};

ClipReader::ClipReader() = default;
ClipReader::~ClipReader() = default;

bool ClipReader::Open(const std::string& path, uint64_t maxPixels, std::string* error) {
  path_ = path;
  state_.reset(new State);
  State& s = *state_;
  const AVInputFormat* container = ProbeFormat(path);
  if (container == nullptr) {
    *error = path + ": not a clip FFmpeg recognises";
    return false;
  }
  if (ReadsOtherFiles(container)) {
    *error = path + ": a " + container->name +
             " file, which names other files or streams to read instead of holding its own "
             "pictures; give a clip itself";
    return false;
  }
  // The name is a file's, whatever it holds: "file:" keeps a colon in it from naming a protocol,
  // and the file protocol is the only one allowed.
  s.format = avformat_alloc_context();
  if (s.format == nullptr) {
    *error = path + ": out of memory";
    return false;
  }
  s.gate.url = "file:" + path;
  s.format->opaque = &s.gate;
  s.format->io_open = OpenOnlyTheGivenFile;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  int status = avformat_open_input(&s.format, s.gate.url.c_str(), container, &options);
  av_dict_free(&options);
  if (status < 0) {
    // avformat_open_input frees the context on failure.
    *error = path + ": cannot open the " + container->name + " clip (" + AvError(status) +
             "): truncated or corrupt";
    return false;
  }
  const auto tooLarge = [&](const AVCodecParameters* codec) {
    return codec->width > 0 && codec->height > 0 &&
           static_cast<uint64_t>(codec->width) * static_cast<uint64_t>(codec->height) > maxPixels;
  };
  const auto refuseSize = [&](const AVCodecParameters* codec) {
    *error = path + ": pictures of " + Pixels(codec->width, codec->height) +
             " pixels, more than --max-pixels " + std::to_string(maxPixels) + " allows";
    return false;
  };
  // The header's picture size is checked before anything is decoded; the decoders get the same
  // limit for the pictures whose size only decoding tells.
  for (unsigned i = 0; i < s.format->nb_streams; ++i) {
    const AVStream* stream = s.format->streams[i];
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
        (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0 && tooLarge(stream->codecpar))
      return refuseSize(stream->codecpar);
  }
  const std::string limit = std::to_string(std::min<uint64_t>(maxPixels, INT_MAX));
  std::vector<AVDictionary*> streamOptions(s.format->nb_streams, nullptr);
  for (AVDictionary*& o : streamOptions) av_dict_set(&o, "max_pixels", limit.c_str(), 0);
  status =
      avformat_find_stream_info(s.format, streamOptions.empty() ? nullptr : streamOptions.data());
  for (AVDictionary*& o : streamOptions) av_dict_free(&o);
  if (status < 0) {
    *error = path + ": cannot read the clip's streams (" + AvError(status) + ")";
    return false;
  }
  const AVCodec* decoder = nullptr;
  s.stream = av_find_best_stream(s.format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (s.stream == AVERROR_STREAM_NOT_FOUND) {
    std::string kinds;
    for (unsigned i = 0; i < s.format->nb_streams; ++i) {
      const char* kind = av_get_media_type_string(s.format->streams[i]->codecpar->codec_type);
      kinds += (i ? ", " : "") + std::string(kind != nullptr ? kind : "unknown");
    }
    *error = path + ": no video stream (" +
             (kinds.empty() ? std::string("no streams at all") : "only " + kinds) + ")";
    return false;
  }
  if (s.stream < 0 || decoder == nullptr) {
    // The best video stream has a codec this FFmpeg cannot decode.
    int index = -1;
    for (unsigned i = 0; i < s.format->nb_streams; ++i) {
      if (s.format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
        index = static_cast<int>(i);
    }
    std::string name = "unknown";
    if (index >= 0) {
      const AVCodecParameters* codec = s.format->streams[index]->codecpar;
      name = avcodec_get_name(codec->codec_id);
      char tag[AV_FOURCC_MAX_STRING_SIZE] = {0};
      if (codec->codec_tag != 0)
        name += std::string(", tag ") + av_fourcc_make_string(tag, codec->codec_tag);
    }
    *error = path + ": the video codec (" + name + ") is not one this FFmpeg decodes";
    return false;
  }
  AVStream* stream = s.format->streams[s.stream];
  if (tooLarge(stream->codecpar)) return refuseSize(stream->codecpar);
  if (stream->codecpar->width < 2 || stream->codecpar->height < 2) {
    *error = path + ": a picture of " + Pixels(stream->codecpar->width, stream->codecpar->height) +
             " pixels; NV12 needs at least 2x2";
    return false;
  }
  s.codec = avcodec_alloc_context3(decoder);
  s.packet = av_packet_alloc();
  s.picture = av_frame_alloc();
  if (s.codec == nullptr || s.packet == nullptr || s.picture == nullptr) {
    *error = path + ": out of memory";
    return false;
  }
  status = avcodec_parameters_to_context(s.codec, stream->codecpar);
  // Two threads: the segmentation, not the decoder, is meant to set the pace.
  s.codec->thread_count = 2;
  AVDictionary* decoding = nullptr;
  av_dict_set(&decoding, "max_pixels", limit.c_str(), 0);
  if (status >= 0) status = avcodec_open2(s.codec, decoder, &decoding);
  av_dict_free(&decoding);
  if (status < 0) {
    *error = path + ": cannot start the " + decoder->name + " decoder (" + AvError(status) + ")";
    return false;
  }

  info_.width = stream->codecpar->width;
  info_.height = stream->codecpar->height;
  const int32_t* matrix = DisplayMatrix(stream);
  if (matrix != nullptr && !isnan(av_display_rotation_get(matrix))) {
    const DisplayTurn turn = ReadDisplayMatrix(matrix);
    info_.rotationTagged = true;
    info_.rotation = turn.rotation;
    info_.mirrored = turn.mirrored;
    memcpy(info_.matrix, matrix, sizeof(info_.matrix));
  }
  const AVRational sar = av_guess_sample_aspect_ratio(s.format, stream, nullptr);
  if (sar.num > 0 && sar.den > 0) {
    info_.sarNum = sar.num;
    info_.sarDen = sar.den;
  }
  const AVRational rate =
      stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
  info_.fps = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0.0;
  info_.frameCount = stream->nb_frames;
  if (stream->duration != AV_NOPTS_VALUE) {
    info_.durationSeconds = stream->duration * av_q2d(stream->time_base);
  } else if (s.format->duration != AV_NOPTS_VALUE) {
    info_.durationSeconds = static_cast<double>(s.format->duration) / AV_TIME_BASE;
  }
  info_.codec = decoder->name;
  info_.container = s.format->iformat->name;
  info_.timeBaseNum = stream->time_base.num;
  info_.timeBaseDen = stream->time_base.den;
  const AVPixelFormat pixels = static_cast<AVPixelFormat>(stream->codecpar->format);
  const char* pixelName = av_get_pix_fmt_name(pixels);
  info_.pixelFormat = pixelName != nullptr ? pixelName : "unknown";
  s.startPts = stream->start_time;
  if (info_.fps > 0) {
    s.step = std::max<int64_t>(1, llround(1.0 / (info_.fps * av_q2d(stream->time_base))));
  }
  return true;
}

bool ClipReader::Seek(double seconds, std::string* error) {
  State& s = *state_;
  if (seconds <= 0.0) return true;
  const AVStream* stream = s.format->streams[s.stream];
  int64_t target = static_cast<int64_t>(seconds / av_q2d(stream->time_base));
  if (stream->start_time != AV_NOPTS_VALUE) target += stream->start_time;
  const int status = av_seek_frame(s.format, s.stream, target, AVSEEK_FLAG_BACKWARD);
  if (status < 0) {
    *error = path_ + ": cannot go to " + std::to_string(seconds) + " s (" + AvError(status) + ")";
    return false;
  }
  avcodec_flush_buffers(s.codec);
  return true;
}

// The decoded picture in s.picture as a full-range NV12 frame of the clip's first size.
ClipReader::Result ClipReader::Convert(ClipFrame* frame, std::string* note) {
  State& s = *state_;
  const AVStream* stream = s.format->streams[s.stream];
  AVFrame* p = s.picture;
  const int64_t ordinal = s.ordinal++;
  int64_t pts = p->best_effort_timestamp;
  if (pts == AV_NOPTS_VALUE) pts = p->pts;
  if (pts == AV_NOPTS_VALUE) {
    pts = s.lastPts == AV_NOPTS_VALUE ? 0 : s.lastPts - s.shift + s.step;
  }
  // Timestamps that restart or go back (clips joined end to end, a wrapped counter) continue
  // from the last picture, one step on; the steps after keep their own lengths.
  if (s.lastPts != AV_NOPTS_VALUE && pts + s.shift <= s.lastPts) {
    const int64_t shift = s.lastPts + s.step - pts;
    if (!s.saidTimeBack) {
      s.saidTimeBack = true;
      char when[96];
      snprintf(
          when, sizeof(when), "%.3f s (picture %lld)",
          (s.lastPts - (s.startPts != AV_NOPTS_VALUE ? s.startPts : 0)) * av_q2d(stream->time_base),
          static_cast<long long>(ordinal));
      *note = path_ + ": the timestamps go back after " + when +
              "; the output clips go on from there, each picture keeping its duration";
    }
    s.shift = shift;
  }
  const int64_t out = pts + s.shift;
  if (s.lastPts != AV_NOPTS_VALUE) s.step = std::max<int64_t>(1, out - s.lastPts);
  s.lastPts = out;
  const int64_t origin = s.startPts != AV_NOPTS_VALUE ? s.startPts : 0;
  const double seconds = (out - origin) * av_q2d(stream->time_base);
  char when[32];
  snprintf(when, sizeof(when), "%.3f", seconds);
  if (p->decode_error_flags != 0 || (p->flags & AV_FRAME_FLAG_CORRUPT) != 0) {
    *note = path_ + ": the picture at " + when + " s is corrupt, skipped";
    av_frame_unref(p);
    return Result::kSkipped;
  }
  const int w = info_.width, h = info_.height;
  if ((p->width != w || p->height != h) && !s.saidResize) {
    s.saidResize = true;
    if (!note->empty()) *note += "\n";
    *note += path_ + ": the pictures change size to " + Pixels(p->width, p->height) + " at " +
             when + " s; they are scaled to the clip's first size, " + Pixels(w, h);
  }
  const AVPixelFormat format = static_cast<AVPixelFormat>(p->format);
  // The ranges go to the scaler before it is initialised: once it is, a conversion between
  // formats of the same layout has become a plain copy that ignores them. Out in full range,
  // which the library's conversion expects; in as the stream says (swscale treats the yuvj and
  // grey formats as full range whatever it is told).
  const int range = p->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
  if (s.scaler == nullptr || s.scalerWidth != p->width || s.scalerHeight != p->height ||
      s.scalerFormat != p->format || s.scalerRange != range) {
    sws_freeContext(s.scaler);
    s.scaler = MakeScaler(p->width, p->height, p->format, IsYuv(format) ? range == 1 : true, w, h,
                          AV_PIX_FMT_NV12, true, SWS_BILINEAR | SWS_ACCURATE_RND);
    const bool made = s.scaler != nullptr;
    if (!made) {
      const char* name = av_get_pix_fmt_name(format);
      *note = path_ + ": no conversion from the pixel format " +
              std::string(name != nullptr ? name : "unknown") + " to NV12";
      av_frame_unref(p);
      return Result::kFailed;
    }
    s.scalerWidth = p->width;
    s.scalerHeight = p->height;
    s.scalerFormat = p->format;
    s.scalerRange = range;
  }
  const int pw = w + (w & 1), ph = h + (h & 1);
  frame->nv12.assign(size_t{static_cast<size_t>(pw)} * ph * 3 / 2, 0);
  uint8_t* planes[4] = {frame->nv12.data(),
                        frame->nv12.data() + size_t{static_cast<size_t>(pw)} * ph, nullptr,
                        nullptr};
  const int pitches[4] = {pw, pw, 0, 0};
  sws_scale(s.scaler, p->data, p->linesize, 0, p->height, planes, pitches);
  // swscale wrote ceil(w/2) chroma pairs on ceil(h/2) rows: the padded frame's chroma. The luma
  // gets its last column and row repeated, as a photo with an odd side does.
  uint8_t* luma = frame->nv12.data();
  if (w != pw) {
    for (int y = 0; y < h; ++y)
      luma[size_t{static_cast<size_t>(y)} * pw + w] =
          luma[size_t{static_cast<size_t>(y)} * pw + w - 1];
  }
  if (h != ph)
    memcpy(luma + size_t{static_cast<size_t>(h)} * pw,
           luma + size_t{static_cast<size_t>(h - 1)} * pw, pw);
  frame->ordinal = ordinal;
  frame->pts = out;
  frame->seconds = seconds;
  frame->width = w;
  frame->height = h;
  frame->paddedWidth = pw;
  frame->paddedHeight = ph;
  s.lastSeconds = seconds;
  av_frame_unref(p);
  return Result::kFrame;
}

ClipReader::Result ClipReader::Next(ClipFrame* frame, std::string* note) {
  State& s = *state_;
  const AVStream* stream = s.format->streams[s.stream];
  for (;;) {
    int status = avcodec_receive_frame(s.codec, s.picture);
    if (status == 0) {
      ++s.pictures;
      if (s.picture->best_effort_timestamp != AV_NOPTS_VALUE)
        s.lastPicturePts = s.picture->best_effort_timestamp;
      return Convert(frame, note);
    }
    if (status == AVERROR_EOF) {
      if (!s.readError.empty()) {
        *note = s.readError;
        return Result::kFailed;
      }
      // A packet cut short, or packets that gave no picture at the end of the stream, make a
      // truncated clip (decoders that hold pictures back give them all up when drained). So does
      // a file whose packets, of every stream, stop well before the end its streams declare: a
      // video stream that is merely shorter than the audio beside it, or whose last picture is
      // held, is whole.
      double declaredEnd = -1.0;
      for (unsigned i = 0; i < s.format->nb_streams; ++i) {
        const AVStream* each = s.format->streams[i];
        if (each->duration == AV_NOPTS_VALUE || each->duration <= 0) continue;
        const int64_t from = each->start_time != AV_NOPTS_VALUE ? each->start_time : 0;
        declaredEnd = std::max(declaredEnd, (from + each->duration) * av_q2d(each->time_base));
      }
      // Containers that give only their own length (Matroska): from their start.
      if (declaredEnd < 0 && s.format->duration != AV_NOPTS_VALUE && s.format->duration > 0) {
        declaredEnd = static_cast<double>(
                          s.format->duration +
                          (s.format->start_time != AV_NOPTS_VALUE ? s.format->start_time : 0)) /
                      AV_TIME_BASE;
      }
      const double step = s.step * av_q2d(stream->time_base);
      const bool cut = declaredEnd > 0 && s.dataEnd >= 0 && !s.saidTimeBack &&
                       s.format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE &&
                       s.dataEnd + std::max(2.5 * step, 0.1) < declaredEnd;
      // Packets that gave no picture lose the end when one of them comes after the last
      // picture; before it (a stream that does not start on a key picture) they are said, and
      // the clip is whole from there.
      const int64_t lost = s.packets - s.pictures - s.refused;
      const bool lostAtEnd =
          lost > 0 && (s.pictures == 0 ||
                       (!s.saidTimeBack && s.maxPacketPts != AV_NOPTS_VALUE &&
                        s.lastPicturePts != AV_NOPTS_VALUE && s.maxPacketPts > s.lastPicturePts));
      if (s.lastPacketCorrupt || lostAtEnd || cut) {
        char ends[96] = "";
        if (cut) {
          snprintf(ends, sizeof(ends), ", its data ending at %.3f s of the %.3f s it declares",
                   s.dataEnd, declaredEnd);
        } else if (s.lastPacketCorrupt) {
          snprintf(ends, sizeof(ends), ", its last packet cut short");
        } else {
          snprintf(ends, sizeof(ends), " of the %lld packets its video stream holds",
                   static_cast<long long>(s.packets));
        }
        *note = path_ + ": ends after " + std::to_string(s.ordinal) + " picture(s)" + ends +
                ": truncated or corrupt";
        return Result::kFailed;
      }
      if (lost > 0) {
        *note = path_ + ": " + std::to_string(lost) + " of the " + std::to_string(s.packets) +
                " packets of its video stream gave no picture (it does not start on a key "
                "picture, or they were damaged)";
      }
      return Result::kEnd;
    }
    if (status != AVERROR(EAGAIN)) {
      *note = path_ + ": the decoder failed (" + AvError(status) + ")";
      return Result::kFailed;
    }
    if (s.draining) return Result::kEnd;  // not reached: a draining decoder ends with EOF
    status = av_read_frame(s.format, s.packet);
    if (status < 0) {
      if (status != AVERROR_EOF) {
        s.readError = path_ + ": cannot read on after " + std::to_string(s.ordinal) +
                      " picture(s) (" + AvError(status) + "): truncated or corrupt";
      }
      s.draining = true;
      avcodec_send_packet(s.codec, nullptr);
      continue;
    }
    {
      const AVStream* from = s.format->streams[s.packet->stream_index];
      const int64_t at = s.packet->pts != AV_NOPTS_VALUE ? s.packet->pts : s.packet->dts;
      if (at != AV_NOPTS_VALUE) {
        s.dataEnd = std::max(
            s.dataEnd, (at + std::max<int64_t>(0, s.packet->duration)) * av_q2d(from->time_base));
      }
    }
    if (s.packet->stream_index != s.stream) {
      av_packet_unref(s.packet);
      continue;
    }
    // A damaged packet in the middle shows in its picture; the last one cut short, only here.
    s.lastPacketCorrupt = (s.packet->flags & AV_PKT_FLAG_CORRUPT) != 0;
    const bool counted = (s.packet->flags & AV_PKT_FLAG_DISCARD) == 0;
    char when[32];
    snprintf(when, sizeof(when), "%.3f",
             s.packet->pts != AV_NOPTS_VALUE
                 ? (s.packet->pts - (s.startPts != AV_NOPTS_VALUE ? s.startPts : 0)) *
                       av_q2d(stream->time_base)
                 : s.lastSeconds);
    if (counted && s.packet->pts != AV_NOPTS_VALUE &&
        (s.maxPacketPts == AV_NOPTS_VALUE || s.packet->pts > s.maxPacketPts))
      s.maxPacketPts = s.packet->pts;
    status = avcodec_send_packet(s.codec, s.packet);
    av_packet_unref(s.packet);
    if (counted) ++s.packets;
    if (status < 0 && status != AVERROR(EAGAIN)) {
      ++s.ordinal;
      if (counted) ++s.refused;
      *note = path_ + ": the picture at " + when + " s does not decode (" + AvError(status) +
              "), skipped";
      return Result::kSkipped;
    }
  }
}

ClipPrefetch::ClipPrefetch(ClipReader* reader, double startSeconds, int every, int64_t limit,
                           size_t depth)
    : reader_(reader),
      start_(startSeconds),
      every_(every < 1 ? 1 : every),
      limit_(limit),
      depth_(depth < 1 ? 1 : depth),
      thread_(&ClipPrefetch::Run, this) {}

ClipPrefetch::~ClipPrefetch() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void ClipPrefetch::Push(Item item) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return stop_ || queue_.size() < depth_; });
  if (stop_) return;
  queue_.push_back(std::move(item));
  changed_.notify_all();
}

void ClipPrefetch::Run() {
  try {
    int64_t seen = 0, kept = 0;
    std::string pending;  // a note of a picture left out, said with the next item
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) break;
      }
      if (limit_ > 0 && kept >= limit_) {
        Push(Item{});
        break;
      }
      Item item;
      item.result = reader_->Next(&item.frame, &item.note);
      if (item.result == ClipReader::Result::kFrame) {
        // Pictures before the start point come from the key picture the seek landed on.
        if (item.frame.seconds + 1e-6 < start_ || seen++ % every_ != 0) {
          if (!item.note.empty()) pending += (pending.empty() ? "" : "\n") + item.note;
          continue;
        }
        ++kept;
      }
      if (!pending.empty() && item.result == ClipReader::Result::kFrame) {
        item.note = pending + (item.note.empty() ? "" : "\n") + item.note;
        pending.clear();
      }
      const bool last =
          item.result == ClipReader::Result::kEnd || item.result == ClipReader::Result::kFailed;
      Push(std::move(item));
      if (last) break;
    }
  } catch (const std::bad_alloc&) {
    std::lock_guard<std::mutex> lock(mutex_);
    outOfMemory_ = true;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  finished_ = true;
  changed_.notify_all();
}

ClipPrefetch::Item ClipPrefetch::Pop() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return !queue_.empty() || finished_; });
  if (queue_.empty()) {
    Item end;
    if (outOfMemory_) {
      outOfMemory_ = false;
      end.result = ClipReader::Result::kFailed;
      end.note = "out of memory while decoding the clip; the frames before it are kept";
    }
    return end;
  }
  Item item = std::move(queue_.front());
  queue_.pop_front();
  changed_.notify_all();
  return item;
}

}  // namespace tool
}  // namespace vmx
