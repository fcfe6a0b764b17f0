#include "tools/clips/video_out.h"

#include <math.h>
#include <string.h>

#include "tools/clips/video_in.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace vmx {
namespace tool {

namespace {

AVPixelFormat ImageFormat(const Image& image) {
  return image.channels == 1 ? AV_PIX_FMT_GRAY8 : AV_PIX_FMT_RGB24;
}

}  // namespace

struct ClipWriter::State {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  AVFrame* picture = nullptr;
  AVPacket* packet = nullptr;
  SwsContext* scaler = nullptr;
  AVPixelFormat scalerInput = AV_PIX_FMT_NONE;
  int64_t lastPts = AV_NOPTS_VALUE;
  bool headerWritten = false;
  bool closed = false;

  ~State() {
    sws_freeContext(scaler);
    av_packet_free(&packet);
    av_frame_free(&picture);
    avcodec_free_context(&codec);
    if (format != nullptr) {
      if (format->pb != nullptr) avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }
};

ClipWriter::ClipWriter() = default;

ClipWriter::~ClipWriter() {
  std::string ignored;
  Close(&ignored);
}

bool ClipWriter::Open(const std::string& path, int width, int height, int timeBaseNum,
                      int timeBaseDen, double fps, const ClipLook& look, std::string* error) {
  path_ = path;
  state_.reset(new State);
  State& s = *state_;
  int status = avformat_alloc_output_context2(&s.format, nullptr, "mp4", path.c_str());
  if (status < 0 || s.format == nullptr) {
    *error = path + ": no MP4 muxer in this FFmpeg";
    return false;
  }
  // libx264 where Debian's libavcodec has it, else any H.264 encoder, else FFmpeg's MPEG-4 Visual
  // encoder (mpeg4).
  const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
  if (encoder == nullptr) encoder = avcodec_find_encoder(AV_CODEC_ID_H264);
  if (encoder == nullptr) encoder = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  if (encoder == nullptr) {
    *error = path + ": this FFmpeg has neither an H.264 nor an MPEG-4 encoder";
    return false;
  }
  codec_ = encoder->name;
  s.codec = avcodec_alloc_context3(encoder);
  s.picture = av_frame_alloc();
  s.packet = av_packet_alloc();
  s.stream = avformat_new_stream(s.format, nullptr);
  if (s.codec == nullptr || s.picture == nullptr || s.packet == nullptr || s.stream == nullptr) {
    *error = path + ": out of memory";
    return false;
  }
  s.codec->width = width;
  s.codec->height = height;
  s.codec->pix_fmt = AV_PIX_FMT_YUV420P;
  s.codec->time_base = AVRational{timeBaseNum, timeBaseDen};
  if (fps > 0) s.codec->framerate = av_d2q(fps, 100000);
  s.codec->gop_size = fps >= 1 ? static_cast<int>(lround(fps)) : 30;
  // No reordered pictures: a fragmented MP4 has no edit list to hide their delay, which would
  // shift every timestamp.
  s.codec->max_b_frames = 0;
  // What the scaler makes of the grey and RGB pictures (Write), said in the stream so that
  // players show it right.
  s.codec->color_range = AVCOL_RANGE_MPEG;
  s.codec->colorspace = AVCOL_SPC_SMPTE170M;
  if (look.sarNum > 0 && look.sarDen > 0) s.codec->sample_aspect_ratio = {look.sarNum, look.sarDen};
  s.codec->thread_count = 2;
  if (s.format->oformat->flags & AVFMT_GLOBALHEADER) s.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* options = nullptr;
  if (codec_ == "libx264") {
    av_dict_set(&options, "preset", "veryfast", 0);
    av_dict_set(&options, "crf", "20", 0);
  } else if (encoder->id == AV_CODEC_ID_MPEG4) {
    s.codec->bit_rate = static_cast<int64_t>(width) * height * 4;
  }
  status = avcodec_open2(s.codec, encoder, &options);
  av_dict_free(&options);
  if (status < 0) {
    *error = path + ": cannot start the " + codec_ + " encoder (" + AvError(status) + ")";
    return false;
  }
  avcodec_parameters_from_context(s.stream->codecpar, s.codec);
  s.stream->time_base = s.codec->time_base;
  s.stream->sample_aspect_ratio = s.codec->sample_aspect_ratio;
  if (look.hasMatrix) {
    // The MP4 muxer writes it into the track header, which players turn and mirror by.
#if LIBAVFORMAT_VERSION_INT >= AV_VERSION_INT(60, 15, 100)
    AVPacketSideData* data = av_packet_side_data_new(
        &s.stream->codecpar->coded_side_data, &s.stream->codecpar->nb_coded_side_data,
        AV_PKT_DATA_DISPLAYMATRIX, sizeof(look.matrix), 0);
    uint8_t* bytes = data != nullptr ? data->data : nullptr;
#else
    uint8_t* bytes =
        av_stream_new_side_data(s.stream, AV_PKT_DATA_DISPLAYMATRIX, sizeof(look.matrix));
#endif
    if (bytes == nullptr) {
      *error = path + ": out of memory";
      return false;
    }
    memcpy(bytes, look.matrix, sizeof(look.matrix));
  }
  if (fps > 0) s.stream->avg_frame_rate = s.codec->framerate;
  s.picture->format = s.codec->pix_fmt;
  s.picture->width = width;
  s.picture->height = height;
  if (av_frame_get_buffer(s.picture, 0) < 0) {
    *error = path + ": out of memory";
    return false;
  }
  status = avio_open(&s.format->pb, path.c_str(), AVIO_FLAG_WRITE);
  if (status < 0) {
    *error = "cannot create " + path + ": " + AvError(status);
    return false;
  }
  // Fragments that each begin with a key picture (one a second), behind an index at the start:
  // a file cut short by a full disk or a killed run still plays up to its last whole fragment.
  AVDictionary* muxing = nullptr;
  av_dict_set(&muxing, "movflags", "+frag_keyframe+empty_moov+default_base_moof", 0);
  status = avformat_write_header(s.format, &muxing);
  av_dict_free(&muxing);
  if (status < 0) {
    *error = path + ": cannot write the MP4 header (" + AvError(status) + ")";
    return false;
  }
  s.headerWritten = true;
  return true;
}

bool ClipWriter::Drain(std::string* error) {
  State& s = *state_;
  for (;;) {
    int status = avcodec_receive_packet(s.codec, s.packet);
    if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return true;
    if (status < 0) {
      *error = path_ + ": the encoder failed (" + AvError(status) + ")";
      return false;
    }
    av_packet_rescale_ts(s.packet, s.codec->time_base, s.stream->time_base);
    s.packet->stream_index = s.stream->index;
    status = av_interleaved_write_frame(s.format, s.packet);
    av_packet_unref(s.packet);
    if (status >= 0 && s.format->pb->error < 0) status = s.format->pb->error;
    if (status < 0) {
      *error = "cannot write " + path_ + ": " + AvError(status);
      return false;
    }
  }
}

bool ClipWriter::Write(const Image& image, int64_t pts, std::string* error) {
  State& s = *state_;
  if (!s.headerWritten || s.closed) {
    *error = path_ + ": not open";
    return false;
  }
  if (image.width != s.codec->width || image.height != s.codec->height) {
    *error = path_ + ": a picture of another size";
    return false;
  }
  const AVPixelFormat input = ImageFormat(image);
  if (s.scaler == nullptr || s.scalerInput != input) {
    sws_freeContext(s.scaler);
    // Grey and RGB are full range; the clip is limited range, as its stream says.
    s.scaler = MakeScaler(image.width, image.height, input, true, image.width, image.height,
                          s.codec->pix_fmt, false, SWS_BILINEAR | SWS_ACCURATE_RND);
    s.scalerInput = input;
  }
  if (s.scaler == nullptr || av_frame_make_writable(s.picture) < 0) {
    *error = path_ + ": cannot convert the picture for the encoder";
    return false;
  }
  const uint8_t* source[4] = {image.pixels.data(), nullptr, nullptr, nullptr};
  const int pitch[4] = {image.width * image.channels, 0, 0, 0};
  sws_scale(s.scaler, source, pitch, 0, image.height, s.picture->data, s.picture->linesize);
  if (s.lastPts != AV_NOPTS_VALUE && pts <= s.lastPts) pts = s.lastPts + 1;
  s.picture->pts = pts;
  s.lastPts = pts;
  const int status = avcodec_send_frame(s.codec, s.picture);
  if (status < 0) {
    *error = path_ + ": the encoder refused a picture (" + AvError(status) + ")";
    return false;
  }
  ++written_;
  return Drain(error);
}

bool ClipWriter::Close(std::string* error) {
  if (!state_ || state_->closed) return true;
  State& s = *state_;
  s.closed = true;
  bool ok = true;
  if (s.headerWritten) {
    // The encoder holds pictures back; they and the trailer (the MP4 index) make the file play.
    if (avcodec_send_frame(s.codec, nullptr) >= 0) ok = Drain(error);
    const int status = av_write_trailer(s.format);
    if (ok && status < 0) {
      *error = "cannot finish " + path_ + ": " + AvError(status);
      ok = false;
    }
  }
  if (s.format != nullptr && s.format->pb != nullptr) {
    avio_flush(s.format->pb);
    if (ok && s.format->pb->error < 0) {
      *error = "cannot write " + path_ + ": " + AvError(s.format->pb->error);
      ok = false;
    }
    if (avio_closep(&s.format->pb) < 0 && ok) {
      *error = "cannot close " + path_;
      ok = false;
    }
  }
  return ok;
}

Image ScaleImage(const Image& image, int width, int height) {
  Image scaled;
  scaled.width = width;
  scaled.height = height;
  scaled.channels = image.channels;
  scaled.pixels.assign(size_t{static_cast<size_t>(width)} * height * image.channels, 0);
  const AVPixelFormat format = ImageFormat(image);
  SwsContext* scaler = sws_getContext(image.width, image.height, format, width, height, format,
                                      SWS_AREA, nullptr, nullptr, nullptr);
  if (scaler == nullptr) return scaled;
  const uint8_t* source[4] = {image.pixels.data(), nullptr, nullptr, nullptr};
  const int sourcePitch[4] = {image.width * image.channels, 0, 0, 0};
  uint8_t* target[4] = {scaled.pixels.data(), nullptr, nullptr, nullptr};
  const int targetPitch[4] = {width * image.channels, 0, 0, 0};
  sws_scale(scaler, source, sourcePitch, 0, image.height, target, targetPitch);
  sws_freeContext(scaler);
  return scaled;
}

}  // namespace tool
}  // namespace vmx
