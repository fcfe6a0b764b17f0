#include "tools/clips/video_in.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

#include "tools/clips/video_reader_state.h"

namespace vmx {
namespace tool {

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

int OpenOnlyTheGivenFile(AVFormatContext* format, AVIOContext** pb, const char* url, int flags,
                         AVDictionary** options) {
  OpenGate* gate = static_cast<OpenGate*>(format->opaque);
  if (gate == nullptr || gate->opened || url == nullptr || gate->url != url ||
      (flags & AVIO_FLAG_WRITE) != 0)
    return AVERROR(EPERM);
  gate->opened = true;
  return avio_open2(pb, url, flags, &format->interrupt_callback, options);
}

}  // namespace

bool ProbeClip(const std::string& path) { return ProbeFormat(path) != nullptr; }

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
  // Cover art is a video stream of one attached picture, never a clip's pictures.
  const auto attached = [&](int i) {
    return (s.format->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
  };
  if (s.stream >= 0 && attached(s.stream)) {
    int wanted = -1;
    for (unsigned i = 0; i < s.format->nb_streams && wanted < 0; ++i) {
      if (s.format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
          !attached(static_cast<int>(i)))
        wanted = static_cast<int>(i);
    }
    if (wanted < 0) {
      *error = path + ": no video stream, only an attached picture (cover art): not a clip";
      return false;
    }
    s.stream = av_find_best_stream(s.format, AVMEDIA_TYPE_VIDEO, wanted, -1, &decoder, 0);
  }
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
  WatchDecoderErrors(s.codec, &s.watch);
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
  int status = av_seek_frame(s.format, s.stream, target, AVSEEK_FLAG_BACKWARD);
  // A bare elementary stream has neither an index nor timestamps to seek by: it is read again
  // from its first byte and decoded forward, the pictures before the start point dropped.
  if (status < 0 && (s.format->iformat->flags & AVFMT_GENERIC_INDEX) != 0 &&
      avformat_index_get_entries_count(stream) == 0)
    status = av_seek_frame(s.format, -1, 0, AVSEEK_FLAG_BYTE);
  if (status < 0) {
    *error = path_ + ": cannot go to " + std::to_string(seconds) + " s (" + AvError(status) + ")";
    return false;
  }
  avcodec_flush_buffers(s.codec);
  return true;
}

}  // namespace tool
}  // namespace vmx
