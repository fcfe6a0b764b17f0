#include "tools/video_in.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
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

}  // namespace

bool ProbeClip(const std::string& path) { return ProbeFormat(path) != nullptr; }

struct ClipReader::State {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* picture = nullptr;
  SwsContext* scaler = nullptr;
  int stream = -1;
  bool draining = false;
  bool sawCorruptPacket = false;
  bool seeked = false;  // the count of pictures no longer starts at the first
  std::string readError;
  int64_t ordinal = 0;
  int64_t startPts = AV_NOPTS_VALUE;
  double lastSeconds = -1.0;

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

bool ClipReader::Open(const std::string& path, std::string* error) {
  path_ = path;
  state_.reset(new State);
  State& s = *state_;
  const AVInputFormat* container = ProbeFormat(path);
  if (container == nullptr) {
    *error = path + ": not a clip FFmpeg recognises";
    return false;
  }
  int status = avformat_open_input(&s.format, path.c_str(), container, nullptr);
  if (status < 0) {
    *error = path + ": cannot open the " + container->name + " clip (" + AvError(status) +
             "): truncated or corrupt";
    return false;
  }
  status = avformat_find_stream_info(s.format, nullptr);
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
  if (stream->codecpar->width < 2 || stream->codecpar->height < 2) {
    *error = path + ": a picture of " + std::to_string(stream->codecpar->width) + "x" +
             std::to_string(stream->codecpar->height) + " pixels; NV12 needs at least 2x2";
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
  if (status >= 0) status = avcodec_open2(s.codec, decoder, nullptr);
  if (status < 0) {
    *error = path + ": cannot start the " + decoder->name + " decoder (" + AvError(status) + ")";
    return false;
  }

  info_.width = stream->codecpar->width;
  info_.height = stream->codecpar->height;
  const int32_t* matrix = DisplayMatrix(stream);
  if (matrix != nullptr) {
    const double turn = -av_display_rotation_get(matrix);  // clockwise degrees
    if (!isnan(turn)) {
      info_.rotationTagged = true;
      const long quarter = lround(turn / 90.0);
      info_.rotation = static_cast<int>(((quarter % 4) + 4) % 4) * 90;
    }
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
  s.startPts = stream->start_time;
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
  s.seeked = true;
  return true;
}

ClipReader::Result ClipReader::Next(ClipFrame* frame, std::string* note) {
  State& s = *state_;
  const AVStream* stream = s.format->streams[s.stream];
  for (;;) {
    int status = avcodec_receive_frame(s.codec, s.picture);
    if (status == 0) {
      AVFrame* p = s.picture;
      const int64_t ordinal = s.ordinal++;
      int64_t pts = p->best_effort_timestamp;
      if (pts == AV_NOPTS_VALUE) pts = p->pts;
      double seconds;
      if (pts != AV_NOPTS_VALUE) {
        const int64_t origin = s.startPts != AV_NOPTS_VALUE ? s.startPts : 0;
        seconds = (pts - origin) * av_q2d(stream->time_base);
      } else {
        seconds = info_.fps > 0 ? ordinal / info_.fps : static_cast<double>(ordinal);
        pts = static_cast<int64_t>(llround(seconds / av_q2d(stream->time_base)));
      }
      char when[32];
      snprintf(when, sizeof(when), "%.3f", seconds);
      if (p->decode_error_flags != 0 || (p->flags & AV_FRAME_FLAG_CORRUPT) != 0) {
        *note = path_ + ": the picture at " + when + " s is corrupt, skipped";
        av_frame_unref(p);
        return Result::kSkipped;
      }
      if (p->width != info_.width || p->height != info_.height) {
        *note = path_ + ": the picture at " + when + " s is " + std::to_string(p->width) + "x" +
                std::to_string(p->height) + ", not the clip's " + std::to_string(info_.width) +
                "x" + std::to_string(info_.height) + ", skipped";
        av_frame_unref(p);
        return Result::kSkipped;
      }
      const int w = p->width, h = p->height;
      const int pw = w + (w & 1), ph = h + (h & 1);
      s.scaler = sws_getCachedContext(s.scaler, w, h, static_cast<AVPixelFormat>(p->format), w, h,
                                      AV_PIX_FMT_NV12, SWS_BILINEAR | SWS_ACCURATE_RND, nullptr,
                                      nullptr, nullptr);
      if (s.scaler == nullptr) {
        *note = path_ + ": no conversion from the pixel format " +
                std::string(av_get_pix_fmt_name(static_cast<AVPixelFormat>(p->format))) +
                " to NV12";
        av_frame_unref(p);
        return Result::kFailed;
      }
      // Out in full range, which the library's conversion expects; in as the stream says
      // (swscale already treats the yuvj formats as full range).
      int* inTable = nullptr;
      int* outTable = nullptr;
      int inFull = 0, outFull = 0, brightness = 0, contrast = 0, saturation = 0;
      if (sws_getColorspaceDetails(s.scaler, &inTable, &inFull, &outTable, &outFull, &brightness,
                                   &contrast, &saturation) >= 0) {
        inFull = inFull || p->color_range == AVCOL_RANGE_JPEG;
        sws_setColorspaceDetails(s.scaler, inTable, inFull, outTable, 1, brightness, contrast,
                                 saturation);
      }
      frame->nv12.assign(size_t{static_cast<size_t>(pw)} * ph * 3 / 2, 0);
      uint8_t* planes[4] = {frame->nv12.data(),
                            frame->nv12.data() + size_t{static_cast<size_t>(pw)} * ph, nullptr,
                            nullptr};
      const int pitches[4] = {pw, pw, 0, 0};
      sws_scale(s.scaler, p->data, p->linesize, 0, h, planes, pitches);
      // swscale wrote ceil(w/2) chroma pairs on ceil(h/2) rows: the padded frame's chroma. The
      // luma gets its last column and row repeated, as a photo with an odd side does.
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
      frame->pts = pts;
      frame->seconds = seconds;
      frame->width = w;
      frame->height = h;
      frame->paddedWidth = pw;
      frame->paddedHeight = ph;
      s.lastSeconds = seconds;
      av_frame_unref(p);
      return Result::kFrame;
    }
    if (status == AVERROR_EOF) {
      if (!s.readError.empty()) {
        *note = s.readError;
        return Result::kFailed;
      }
      // A container that announced more pictures, or a last packet cut short, was truncated.
      // So was one whose pictures stop well before the duration its header gives.
      const double step = info_.fps > 0 ? 1.0 / info_.fps : 0.0;
      const bool early = s.ordinal > 0 && step > 0 && info_.durationSeconds > 0 &&
                         s.lastSeconds + 2.5 * step < info_.durationSeconds;
      const bool fewer = !s.seeked && info_.frameCount > 0 && s.ordinal < info_.frameCount;
      if (s.sawCorruptPacket || early || fewer) {
        *note =
            path_ + ": ends after " + std::to_string(s.ordinal) + " picture(s)" +
            (info_.frameCount > 0 ? " of the " + std::to_string(info_.frameCount) + " it announces"
                                  : "") +
            ": truncated or corrupt";
        return Result::kFailed;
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
    if (s.packet->stream_index != s.stream) {
      av_packet_unref(s.packet);
      continue;
    }
    if ((s.packet->flags & AV_PKT_FLAG_CORRUPT) != 0) s.sawCorruptPacket = true;
    char when[32];
    snprintf(when, sizeof(when), "%.3f",
             s.packet->pts != AV_NOPTS_VALUE
                 ? (s.packet->pts - (s.startPts != AV_NOPTS_VALUE ? s.startPts : 0)) *
                       av_q2d(stream->time_base)
                 : s.lastSeconds);
    status = avcodec_send_packet(s.codec, s.packet);
    av_packet_unref(s.packet);
    if (status < 0 && status != AVERROR(EAGAIN)) {
      ++s.ordinal;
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
  int64_t seen = 0, kept = 0;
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
      if (item.frame.seconds + 1e-6 < start_) continue;
      if (seen++ % every_ != 0) continue;
      ++kept;
    }
    const bool last =
        item.result == ClipReader::Result::kEnd || item.result == ClipReader::Result::kFailed;
    Push(std::move(item));
    if (last) break;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  finished_ = true;
  changed_.notify_all();
}

ClipPrefetch::Item ClipPrefetch::Pop() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return !queue_.empty() || finished_; });
  if (queue_.empty()) return Item{};
  Item item = std::move(queue_.front());
  queue_.pop_front();
  changed_.notify_all();
  return item;
}

}  // namespace tool
}  // namespace vmx
