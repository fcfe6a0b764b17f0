#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "tools/clips/video_in.h"
#include "tools/clips/video_reader_state.h"

namespace vmx {
namespace tool {

namespace {

bool IsYuv(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  // A palette's entries are RGB.
  return d != nullptr && (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) == 0 &&
         d->nb_components >= 3;
}

// One channel of grey (with or without alpha): swscale takes it as full range whatever it is
// told, and makes chroma 0 of it in NV12, so the reader expands it and sets the chroma itself.
bool IsGrey(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  if (d == nullptr || (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL |
                                   AV_PIX_FMT_FLAG_BAYER | AV_PIX_FMT_FLAG_BITSTREAM)) != 0)
    return false;
  return d->nb_components == 1 || (d->nb_components == 2 && (d->flags & AV_PIX_FMT_FLAG_ALPHA));
}

// Limited-range luma 16..235 spread over 0..255, as swscale spreads a YUV picture's.
void ExpandLimitedLuma(uint8_t* luma, int width, int height, int pitch) {
  uint8_t table[256];
  for (int v = 0; v < 256; ++v)
    table[v] = static_cast<uint8_t>(std::min(255L, std::max(0L, lround((v - 16) * 255.0 / 219.0))));
  for (int y = 0; y < height; ++y) {
    uint8_t* row = luma + size_t{static_cast<size_t>(y)} * pitch;
    for (int x = 0; x < width; ++x) row[x] = table[row[x]];
  }
}

void WatchLog(void* object, int level, const char* format, va_list args) {
  if (level <= AV_LOG_ERROR && object != nullptr &&
      *static_cast<const AVClass* const*>(object) == avcodec_get_class()) {
    const AVCodecContext* codec = static_cast<const AVCodecContext*>(object);
    DecoderWatch* watch = static_cast<DecoderWatch*>(codec->opaque);
    if (watch != nullptr && watch->magic == DecoderWatch::kMagic) watch->error = true;
  }
  av_log_default_callback(object, level, format, args);
}

}  // namespace

void WatchDecoderErrors(AVCodecContext* codec, DecoderWatch* watch) {
  static std::once_flag installed;
  std::call_once(installed, [] { av_log_set_callback(WatchLog); });
  codec->opaque = watch;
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
  const bool grey = IsGrey(format);
  if (s.scaler == nullptr || s.scalerWidth != p->width || s.scalerHeight != p->height ||
      s.scalerFormat != p->format || s.scalerRange != range) {
    sws_freeContext(s.scaler);
    s.scaler = grey ? MakeScaler(p->width, p->height, p->format, true, w, h, AV_PIX_FMT_GRAY8, true,
                                 SWS_BILINEAR | SWS_ACCURATE_RND)
                    : MakeScaler(p->width, p->height, p->format, IsYuv(format) ? range == 1 : true,
                                 w, h, AV_PIX_FMT_NV12, true, SWS_BILINEAR | SWS_ACCURATE_RND);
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
  if (grey) {
    if (range == 0) ExpandLimitedLuma(planes[0], w, h, pw);
    memset(planes[1], 128, size_t{static_cast<size_t>(pw)} * ph / 2);
  }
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
      // Errors before the first picture are those of a stream that does not start on a key
      // picture, said at the end; after it, they are damage in the picture that comes out.
      const bool damaged = s.watch.error.exchange(false) && s.pictures > 0;
      ++s.pictures;
      if (s.picture->best_effort_timestamp != AV_NOPTS_VALUE)
        s.lastPicturePts = s.picture->best_effort_timestamp;
      frame->damaged = damaged;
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
      // Containers that give only their own length (Matroska): from their start. Muxers that
      // write their last timestamp there instead make a clip that starts far from 0 look twice
      // as long, so where that reading fits too, the nearer end is the one the data must reach.
      if (declaredEnd < 0 && s.format->duration != AV_NOPTS_VALUE && s.format->duration > 0) {
        const int64_t start = s.format->start_time != AV_NOPTS_VALUE ? s.format->start_time : 0;
        int64_t end = s.format->duration + start;
        if (start > 0 && s.format->duration > start) end = s.format->duration;
        declaredEnd = static_cast<double>(end) / AV_TIME_BASE;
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
      s.watch.error = false;  // its lines were about this packet, said here
      ++s.ordinal;
      if (counted) ++s.refused;
      *note = path_ + ": the picture at " + when + " s does not decode (" + AvError(status) +
              "), skipped";
      return Result::kSkipped;
    }
  }
}

}  // namespace tool
}  // namespace vmx
