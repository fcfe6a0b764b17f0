#include "tools/clips/av_util.h"

#include <math.h>
#include <string.h>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace vmx {
namespace tool {

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, text, sizeof(text));
  return text;
}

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

}  // namespace tool
}  // namespace vmx
