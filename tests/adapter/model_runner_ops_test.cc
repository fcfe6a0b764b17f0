// Every operator the runner supports, built into a one- or two-operator model and compared with a
// plain implementation written here, on seeded random tensors.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "adapter/model/model_runner.h"
#include "tests/adapter/tiny_model.h"
#include "tests/common/random.h"

namespace vmx {
namespace {

using test::OptionField;
using test::TinyModel;
namespace tfl = vmx::tflite;

// A dense float tensor with channels varying fastest, then width, height and batch: the order in
// which both the model's input and its output are compared.
struct Nhwc {
  int n = 1, h = 1, w = 1, c = 1;
  std::vector<float> v;
  Nhwc() = default;
  Nhwc(int n_, int h_, int w_, int c_)
      : n(n_), h(h_), w(w_), c(c_), v(static_cast<size_t>(n_ * h_ * w_ * c_)) {}
  float& at(int b, int y, int x, int ch) {
    // For a 1 x 5 x 6 x 3 tensor, at(0, 2, 1, 2) is ((0 * 5 + 2) * 6 + 1) * 3 + 2 = 41. The
    // indices are not checked, so callers skip positions outside the tensor first.
    return v[((static_cast<size_t>(b) * h + y) * w + x) * c + ch];
  }
  float at(int b, int y, int x, int ch) const {
    return v[((static_cast<size_t>(b) * h + y) * w + x) * c + ch];
  }
  std::vector<int32_t> shape() const { return {n, h, w, c}; }
};

// Values are drawn one after another from the shared generator, so the order of the draws in a
// builder decides which tensor gets which numbers. Reordering them changes the data behind a given
// seed.
std::vector<float> Random(size_t n, std::mt19937& rng, float lo = -1.0f, float hi = 1.0f) {
  std::vector<float> v(n);
  for (float& x : v) x = vmxtest::UniformFloat(rng, lo, hi);
  return v;
}

Nhwc RandomNhwc(int n, int h, int w, int c, std::mt19937& rng) {
  Nhwc t(n, h, w, c);
  t.v = Random(t.v.size(), rng);
  return t;
}

// The activation fused into an operator, applied after the bias is added. A code without a case
// here passes the value through, which is what kActNone relies on.
float Clamp(float v, int8_t act) {
  switch (act) {
    case tfl::kActRelu:
      return std::max(v, 0.0f);
    case tfl::kActRelu6:
      return std::min(std::max(v, 0.0f), 6.0f);
    case tfl::kActReluN1To1:
      return std::min(std::max(v, -1.0f), 1.0f);
    default:
      return v;
  }
}

// TensorFlow's rule: SAME keeps ceil(in / stride) outputs and splits the padding, the smaller half first.
struct Axis {
  int out, before;
};
// Gives the output length and the padding before the first element on one axis. SAME with in 7,
// kernel 3, stride 2 keeps 4 outputs and pads 2 in total, 1 before. With in 8 it also keeps 4 but
// pads only 1, so none goes before and the odd one falls at the end.
Axis Window(int8_t padding, int in, int k, int s, int d) {
  // Dilation spreads the taps: a kernel of 3 with dilation 2 spans 5 elements.
  const int effective = (k - 1) * d + 1;
  if (padding == tfl::kPaddingValid) return {(in - effective) / s + 1, 0};
  const int out = (in + s - 1) / s;
  // Negative when the stride outruns the kernel, as with in 4, kernel 1, stride 2: 2 + 1 - 4 = -1.
  // Without the floor at zero the window would start inside the input.
  const int total = std::max((out - 1) * s + effective - in, 0);
  return {out, total / 2};
}

// What a builder hands to the tests: the serialized model, one input and the result computed here.
// Builders fill the first three members in this order and leave the tolerance at its default
// unless they set it.
struct Built {
  std::vector<uint8_t> model;
  std::vector<float> input;
  std::vector<float> expected;
  float absTolerance = 1e-4f;
};

// The case table fills this by position, so a new or moved field shifts every entry there. One
// stride and one dilation serve both axes. Depthwise does not read |bias|, and needs |cout| to be
// a multiple of |cin|.
struct ConvSpec {
  int h, w, cin, cout, kh, kw, stride, dilation;
  int8_t padding, act;
  bool bias;
};

// Gather form: for each output element, walk the kernel, fetch the input under each tap, and sum.
// The operator is then written into a model with the same weights.
Built Conv(const ConvSpec& s, std::mt19937& rng) {
  const Nhwc x = RandomNhwc(1, s.h, s.w, s.cin, rng);
  const std::vector<float> filter = Random(static_cast<size_t>(s.cout * s.kh * s.kw * s.cin), rng);
  const std::vector<float> bias = Random(static_cast<size_t>(s.cout), rng);
  const Axis ay = Window(s.padding, s.h, s.kh, s.stride, s.dilation);
  const Axis ax = Window(s.padding, s.w, s.kw, s.stride, s.dilation);
  Nhwc y(1, ay.out, ax.out, s.cout);
  for (int oy = 0; oy < ay.out; ++oy)
    for (int ox = 0; ox < ax.out; ++ox)
      for (int o = 0; o < s.cout; ++o) {
        // Summed in double so that the reference's own rounding stays far below the tolerance of
        // the comparison.
        double sum = s.bias ? bias[o] : 0.0;
        for (int ky = 0; ky < s.kh; ++ky)
          for (int kx = 0; kx < s.kw; ++kx) {
            // Position of the tap in the input. With height 7, kernel 3, stride 2 and 1 row of
            // padding, output row 0 starts at -1 and output row 3 ends at 3 * 2 + 2 - 1 = 7. Both
            // lie outside the input.
            const int iy = oy * s.stride + ky * s.dilation - ay.before;
            const int ix = ox * s.stride + kx * s.dilation - ax.before;
            // A tap in the padding reads zero, so skipping it leaves the sum right.
            if (iy < 0 || iy >= s.h || ix < 0 || ix >= s.w) continue;
            for (int i = 0; i < s.cin; ++i) {
              // The filter is stored as output channel, height, width, input channel, matching the
              // shape given to AddFloats below.
              sum += double{x.at(0, iy, ix, i)} * filter[((o * s.kh + ky) * s.kw + kx) * s.cin + i];
            }
          }
        y.at(0, oy, ox, o) = Clamp(static_cast<float>(sum), s.act);
      }
  TinyModel m;
  const int in = m.AddTensor(x.shape());
  const int f = m.AddFloats({s.cout, s.kh, s.kw, s.cin}, filter);
  // An index of -1 marks the bias as absent while its place in the input list is kept.
  const int b = s.bias ? m.AddFloats({s.cout}, bias) : -1;
  const int out = m.AddTensor(y.shape());
  namespace o = tfl::conv2d_options;
  m.AddOp(tfl::kOpConv2D, {in, f, b}, {out}, tfl::kOptionsConv2D,
          {{o::kPadding, 1, s.padding},
           {o::kStrideW, 4, s.stride},
           {o::kStrideH, 4, s.stride},
           {o::kActivation, 1, s.act},
           {o::kDilationW, 4, s.dilation},
           {o::kDilationH, 4, s.dilation}});
  m.SetInputOutput(in, out);
  return {m.Finish(), x.v, y.v};
}

// Like Conv, except that an output channel reads a single input channel and the bias is present in
// every case.
Built Depthwise(const ConvSpec& s, std::mt19937& rng) {
  // Output channels per input channel. With 2 in and 4 out it is 2, so outputs 0 and 1 read input
  // channel 0, and outputs 2 and 3 read channel 1.
  const int multiplier = s.cout / s.cin;
  const Nhwc x = RandomNhwc(1, s.h, s.w, s.cin, rng);
  const std::vector<float> filter = Random(static_cast<size_t>(s.kh * s.kw * s.cout), rng);
  const std::vector<float> bias = Random(static_cast<size_t>(s.cout), rng);
  const Axis ay = Window(s.padding, s.h, s.kh, s.stride, s.dilation);
  const Axis ax = Window(s.padding, s.w, s.kw, s.stride, s.dilation);
  Nhwc y(1, ay.out, ax.out, s.cout);
  for (int oy = 0; oy < ay.out; ++oy)
    for (int ox = 0; ox < ax.out; ++ox)
      for (int o = 0; o < s.cout; ++o) {
        double sum = bias[o];
        for (int ky = 0; ky < s.kh; ++ky)
          for (int kx = 0; kx < s.kw; ++kx) {
            const int iy = oy * s.stride + ky * s.dilation - ay.before;
            const int ix = ox * s.stride + kx * s.dilation - ax.before;
            if (iy < 0 || iy >= s.h || ix < 0 || ix >= s.w) continue;
            // Here the output channel varies fastest in the filter, unlike in Conv, which agrees
            // with the [1, kh, kw, cout] shape declared below.
            sum += double{x.at(0, iy, ix, o / multiplier)} * filter[(ky * s.kw + kx) * s.cout + o];
          }
        y.at(0, oy, ox, o) = Clamp(static_cast<float>(sum), s.act);
      }
  TinyModel m;
  const int in = m.AddTensor(x.shape());
  const int f = m.AddFloats({1, s.kh, s.kw, s.cout}, filter);
  const int b = m.AddFloats({s.cout}, bias);
  const int out = m.AddTensor(y.shape());
  namespace o = tfl::depthwise_options;
  m.AddOp(tfl::kOpDepthwiseConv2D, {in, f, b}, {out}, tfl::kOptionsDepthwiseConv2D,
          {{o::kPadding, 1, s.padding},
           {o::kStrideW, 4, s.stride},
           {o::kStrideH, 4, s.stride},
           {o::kDepthMultiplier, 4, multiplier},
           {o::kActivation, 1, s.act},
           {o::kDilationW, 4, s.dilation},
           {o::kDilationH, 4, s.dilation}});
  m.SetInputOutput(in, out);
  return {m.Finish(), x.v, y.v};
}

// TensorFlow averages over the taps inside the input only.
Built AveragePool(int h, int w, int c, int k, int stride, int8_t padding, int8_t act,
                  std::mt19937& rng) {
  const Nhwc x = RandomNhwc(1, h, w, c, rng);
  // A kernel size of 0 stands for a window over the whole input. On 5 x 7 with VALID padding that
  // gives a single output pixel.
  const int kh = k > 0 ? k : h, kw = k > 0 ? k : w;
  const Axis ay = Window(padding, h, kh, stride, 1), ax = Window(padding, w, kw, stride, 1);
  Nhwc y(1, ay.out, ax.out, c);
  for (int oy = 0; oy < ay.out; ++oy)
    for (int ox = 0; ox < ax.out; ++ox)
      for (int ch = 0; ch < c; ++ch) {
        double sum = 0;
        // Counts the taps that hit the input. For 7 x 6, kernel 3, stride 2, SAME, the top left
        // window covers rows -1 to 1 and columns 0 to 2, so 6 values are averaged and not 9.
        int count = 0;
        for (int ky = 0; ky < kh; ++ky)
          for (int kx = 0; kx < kw; ++kx) {
            const int iy = oy * stride + ky - ay.before, ix = ox * stride + kx - ax.before;
            if (iy < 0 || iy >= h || ix < 0 || ix >= w) continue;
            sum += x.at(0, iy, ix, ch);
            ++count;
          }
        // The average is formed first and the activation applied to it, not to the single values.
        y.at(0, oy, ox, ch) = Clamp(static_cast<float>(sum / count), act);
      }
  TinyModel m;
  const int in = m.AddTensor(x.shape());
  const int out = m.AddTensor(y.shape());
  namespace o = tfl::pool2d_options;
  m.AddOp(tfl::kOpAveragePool2D, {in}, {out}, tfl::kOptionsPool2D,
          {{o::kPadding, 1, padding},
           {o::kStrideW, 4, stride},
           {o::kStrideH, 4, stride},
           {o::kFilterW, 4, kw},
           {o::kFilterH, 4, kh},
           {o::kActivation, 1, act}});
  m.SetInputOutput(in, out);
  return {m.Finish(), x.v, y.v};
}

// Reads batch 0 only, which is enough because the tensors in these tests have a batch of one.
std::vector<float> ChannelMeans(const Nhwc& x) {
  std::vector<float> mean(static_cast<size_t>(x.c));
  for (int ch = 0; ch < x.c; ++ch) {
    double sum = 0;
    for (int yy = 0; yy < x.h; ++yy)
      for (int xx = 0; xx < x.w; ++xx) sum += x.at(0, yy, xx, ch);
    mean[ch] = static_cast<float>(sum / (x.h * x.w));
  }
  return mean;
}

// MEAN over height and width; without kept dimensions its [1, C] result scales the input the way
// a squeeze-and-excitation block does, which exercises the broadcast of the reduced shape.
Built Mean(bool keepDims, std::vector<int32_t> axes, std::mt19937& rng) {
  const Nhwc x = RandomNhwc(1, 5, 6, 4, rng);
  // The expected values are height and width means whatever |axes| says, so a case may pass only
  // axes that name those two dimensions. For four dimensions, -2 and -3 are width and height, the
  // same pair as 1 and 2 in another order.
  const std::vector<float> mean = ChannelMeans(x);
  TinyModel m;
  const int in = m.AddTensor(x.shape());
  const int axesId = m.AddInts({static_cast<int32_t>(axes.size())}, axes);
  const int reduced =
      m.AddTensor(keepDims ? std::vector<int32_t>{1, 1, 1, x.c} : std::vector<int32_t>{1, x.c});
  m.AddOp(tfl::kOpMean, {in, axesId}, {reduced}, tfl::kOptionsReducer,
          {{tfl::reducer_options::kKeepDims, 1, keepDims}});
  // With kept dimensions the [1, 1, 1, 4] mean is itself the model output, and four values are
  // compared.
  if (keepDims) {
    m.SetInputOutput(in, reduced);
    return {m.Finish(), x.v, mean};
  }
  const int out = m.AddTensor(x.shape());
  m.AddOp(tfl::kOpMul, {in, reduced}, {out}, tfl::kOptionsMul, {});
  m.SetInputOutput(in, out);
  Nhwc y = x;
  // Channels vary fastest, so i % 4 is the channel of element i, and the [1, 4] means line up with
  // the last dimension of the input.
  for (size_t i = 0; i < y.v.size(); ++i) y.v[i] = x.v[i] * mean[i % x.c];
  return {m.Finish(), x.v, y.v};
}

// x (op) constant of |constShape|, broadcast from the right as NumPy does.
Built BinaryWithConstant(bool multiply, std::vector<int32_t> constShape, int8_t act,
                         bool constFirst, std::mt19937& rng) {
  // The constant's shape must broadcast against this one: at most four dimensions, and counted
  // from the right each is 1 or equal to 3, 5, 4 and 1.
  const Nhwc x = RandomNhwc(1, 4, 5, 3, rng);
  size_t constCount = 1;
  for (int32_t d : constShape) constCount *= static_cast<size_t>(d);
  const std::vector<float> k = Random(constCount, rng);
  int dims[4] = {1, 1, 1, 1};
  // Aligns the shape to the right and leaves ones in front: {3} becomes {1, 1, 1, 3}, {4, 1, 3}
  // becomes {1, 4, 1, 3}, and {1, 5, 1} becomes {1, 1, 5, 1}.
  for (size_t i = 0; i < constShape.size(); ++i) dims[4 - constShape.size() + i] = constShape[i];
  Nhwc y = x;
  for (int yy = 0; yy < x.h; ++yy)
    for (int xx = 0; xx < x.w; ++xx)
      for (int ch = 0; ch < x.c; ++ch) {
        // A dimension of size one is read at index 0 for every output position; that is the
        // broadcast.
        const int ky = dims[1] == 1 ? 0 : yy, kx = dims[2] == 1 ? 0 : xx,
                  kc = dims[3] == 1 ? 0 : ch;
        // For {4, 1, 3}, row 2, column 4, channel 1 reads k[(2 * 1 + 0) * 3 + 1] = k[7]; the
        // column drops out.
        const float kv = k[(static_cast<size_t>(ky) * dims[2] + kx) * dims[3] + kc];
        const float v = x.at(0, yy, xx, ch);
        y.at(0, yy, xx, ch) = Clamp(multiply ? v * kv : v + kv, act);
      }
  TinyModel m;
  const int in = m.AddTensor(x.shape());
  const int c = m.AddFloats(constShape, k);
  const int out = m.AddTensor(x.shape());
  // Swapping the operands leaves the expected result alone, since both operations commute. It
  // checks that the runner takes a constant on either side.
  m.AddOp(multiply ? tfl::kOpMul : tfl::kOpAdd,
          constFirst ? std::vector<int32_t>{c, in} : std::vector<int32_t>{in, c}, {out},
          multiply ? tfl::kOptionsMul : tfl::kOptionsAdd,
          {{tfl::arithmetic_options::kActivation, 1, act}});
  m.SetInputOutput(in, out);
  return {m.Finish(), x.v, y.v};
}

// Both operands computed at run time: relu(x) + x.
Built AddTwoInputs(std::mt19937& rng) {
  const Nhwc x = RandomNhwc(1, 3, 7, 5, rng);
  TinyModel m;
  const int in = m.AddTensor(x.shape());
  const int r = m.AddTensor(x.shape());
  const int out = m.AddTensor(x.shape());
  m.AddOp(tfl::kOpRelu, {in}, {r});
  // The model input is read again after RELU has consumed it, so its memory may not be reused in
  // between.
  m.AddOp(tfl::kOpAdd, {r, in}, {out}, tfl::kOptionsAdd, {});
  m.SetInputOutput(in, out);
  std::vector<float> y(x.v.size());
  // A positive x gives 2x and a negative one gives x, so a lost operand shows for either sign.
  for (size_t i = 0; i < y.size(); ++i) y[i] = std::max(x.v[i], 0.0f) + x.v[i];
  return {m.Finish(), x.v, y};
}

// One element-wise operator on a random tensor, with the formula picked by the operator code.
Built Unary(int32_t code, std::mt19937& rng) {
  Nhwc x = RandomNhwc(1, 3, 4, 5, rng);
  for (float& v : x.v) v *= 8.0f;  // reach both knees of hard-swish and relu6
  std::vector<float> y(x.v.size());
  for (size_t i = 0; i < y.size(); ++i) {
    const double v = x.v[i];
    switch (code) {
      case tfl::kOpHardSwish:
        // For v = -1 this is -1 * 2 / 6 = -0.333. Below -3 the factor is 0, and above 3 it is 1,
        // so v passes through.
        y[i] = static_cast<float>(v * std::min(std::max(v + 3.0, 0.0), 6.0) / 6.0);
        break;
      case tfl::kOpLogistic:
        y[i] = static_cast<float>(1.0 / (1.0 + exp(-v)));
        break;
      case tfl::kOpRelu:
        y[i] = static_cast<float>(std::max(v, 0.0));
        break;
      case tfl::kOpRelu6:
        y[i] = static_cast<float>(std::min(std::max(v, 0.0), 6.0));
        break;
      // Stands for RELU_N1_TO_1, the one remaining code in the table. Another operator needs its
      // own case, or it would be compared with this clamp.
      default:
        y[i] = static_cast<float>(std::min(std::max(v, -1.0), 1.0));
        break;
    }
  }
  TinyModel m;
  const int in = m.AddTensor(x.shape());
  const int out = m.AddTensor(x.shape());
  m.AddOp(code, {in}, {out});
  m.SetInputOutput(in, out);
  return {m.Finish(), x.v, y};
}

// TensorFlow Lite's reference resize: source coordinate, floor and clamped ceiling neighbours.
Built Resize(int h, int w, int oh, int ow, bool alignCorners, bool halfPixel, std::mt19937& rng) {
  const Nhwc x = RandomNhwc(1, h, w, 2, rng);
  // Input step per output pixel. From 4 to 7 it is 3 / 6 = 0.5 with aligned corners, so the end
  // pixels coincide, and 4 / 7 = 0.571 otherwise. The check for more than one output avoids
  // dividing by zero.
  auto scale = [&](int in, int out) {
    return (alignCorners && out > 1) ? static_cast<float>(in - 1) / (out - 1)
                                     : static_cast<float>(in) / out;
  };
  const float sy = scale(h, oh), sx = scale(w, ow);
  Nhwc y(1, oh, ow, 2);
  for (int oy = 0; oy < oh; ++oy)
    for (int ox = 0; ox < ow; ++ox) {
      // Half-pixel mode maps pixel centres, so the coordinate can fall outside the input. From 4
      // to 7, row 0 maps to 0.5 * 0.571 - 0.5 = -0.214 and row 6 to 3.214.
      const float fy = halfPixel ? (oy + 0.5f) * sy - 0.5f : oy * sy;
      const float fx = halfPixel ? (ox + 0.5f) * sx - 0.5f : ox * sx;
      // The clamps bring both neighbours to the edge row in those cases: -0.214 gives rows 0 and
      // 0, and 3.214 gives rows 3 and 3.
      const int y0 = std::max(static_cast<int>(floorf(fy)), 0),
                y1 = std::min(static_cast<int>(ceilf(fy)), h - 1);
      const int x0 = std::max(static_cast<int>(floorf(fx)), 0),
                x1 = std::min(static_cast<int>(ceilf(fx)), w - 1);
      // Taken from the clamped row, so it is negative at -0.214. That does no harm: both
      // neighbours are then the same row, and the weights 1 - dy and dy still add up to 1.
      const float dy = fy - y0, dx = fx - x0;
      for (int ch = 0; ch < 2; ++ch) {
        y.at(0, oy, ox, ch) = x.at(0, y0, x0, ch) * (1 - dy) * (1 - dx) +
                              x.at(0, y1, x0, ch) * dy * (1 - dx) +
                              x.at(0, y0, x1, ch) * (1 - dy) * dx + x.at(0, y1, x1, ch) * dy * dx;
      }
    }
  TinyModel m;
  const int in = m.AddTensor(x.shape());
  // The target size is a constant tensor in the order height, width.
  const int size = m.AddInts({2}, {oh, ow});
  const int out = m.AddTensor(y.shape());
  namespace o = tfl::resize_bilinear_options;
  m.AddOp(tfl::kOpResizeBilinear, {in, size}, {out}, tfl::kOptionsResizeBilinear,
          {{o::kAlignCorners, 1, alignCorners}, {o::kHalfPixelCenters, 1, halfPixel}});
  m.SetInputOutput(in, out);
  return {m.Finish(), x.v, y.v};
}

// The custom operator's options are three raw int32 values in this order, not a table of fields,
// so they are copied byte for byte.
std::vector<uint8_t> TransposeOptions(int32_t padding, int32_t strideW, int32_t strideH) {
  const int32_t p[3] = {padding, strideW, strideH};
  std::vector<uint8_t> bytes(sizeof(p));
  memcpy(bytes.data(), p, sizeof(p));
  return bytes;
}

// Scatter form of the transposed convolution: every input pixel adds its kernel-sized footprint
// to the output, shifted by the padding of the forward convolution from output to input.
Built TransposeConv(int h, int w, int cin, int cout, int kh, int kw, int stride, bool same,
                    std::mt19937& rng) {
  const Nhwc x = RandomNhwc(1, h, w, cin, rng);
  const std::vector<float> filter = Random(static_cast<size_t>(cout * kh * kw * cin), rng);
  const std::vector<float> bias = Random(static_cast<size_t>(cout), rng);
  // SAME gives exactly input times stride; VALID keeps the full footprint of the last pixel. For
  // height 3, kernel 3, stride 2 that is 6 against 7.
  const int oh = same ? h * stride : (h - 1) * stride + kh;
  const int ow = same ? w * stride : (w - 1) * stride + kw;
  // Rows cut off at the top. Height 4, kernel 4, stride 2 with SAME gives (6 + 4 - 8) / 2 = 1;
  // height 3 with kernel 3 gives 1 / 2 = 0, so the surplus row is cut at the bottom. VALID gives
  // 0.
  const int padTop = std::max((h - 1) * stride + kh - oh, 0) / 2;
  const int padLeft = std::max((w - 1) * stride + kw - ow, 0) / 2;
  std::vector<double> acc(static_cast<size_t>(oh * ow * cout));
  // The bias goes into every output pixel once, before the scatter. With a 1 x 1 kernel and stride
  // 2 some pixels receive no tap at all and must still hold the bias.
  for (int oy = 0; oy < oh; ++oy)
    for (int ox = 0; ox < ow; ++ox)
      for (int o = 0; o < cout; ++o) acc[(oy * ow + ox) * cout + o] = bias[o];
  for (int iy = 0; iy < h; ++iy)
    for (int ix = 0; ix < w; ++ix)
      for (int ky = 0; ky < kh; ++ky)
        for (int kx = 0; kx < kw; ++kx) {
          const int oy = iy * stride + ky - padTop, ox = ix * stride + kx - padLeft;
          // Drops the part of a footprint that the cropping removes: for height 3, kernel 3,
          // stride 2 and SAME, the last input row's third tap lands on row 4 + 2 = 6 of an output
          // with rows 0 to 5.
          if (oy < 0 || oy >= oh || ox < 0 || ox >= ow) continue;
          for (int o = 0; o < cout; ++o)
            for (int i = 0; i < cin; ++i) {
              // Adds, because footprints overlap wherever the kernel is larger than the stride.
              // The filter is indexed as in Conv: output channel, height, width, input channel.
              acc[(oy * ow + ox) * cout + o] +=
                  double{x.at(0, iy, ix, i)} * filter[((o * kh + ky) * kw + kx) * cin + i];
            }
        }
  std::vector<float> y(acc.begin(), acc.end());
  TinyModel m;
  const int in = m.AddTensor(x.shape());
  const int f = m.AddFloats({cout, kh, kw, cin}, filter);
  const int b = m.AddFloats({cout}, bias);
  const int out = m.AddTensor({1, oh, ow, cout});
  // The padding is written as 1 for SAME and 2 for VALID, numbers of this operator's own options
  // and not the tfl::kPadding constants used by the built-in operators.
  m.AddCustomOp("Convolution2DTransposeBias", {in, f, b}, {out},
                TransposeOptions(same ? 1 : 2, stride, stride));
  m.SetInputOutput(in, out);
  return {m.Finish(), x.v, y};
}

// Float16 weights, expanded at load, scale the input per channel: one, minus two, a third, the
// smallest and largest subnormal, the smallest normal (negative) and the largest finite half.
// Compared relatively, so that the tiny ones count.
Built DequantizeHalves(std::mt19937& rng) {
  // Seven channels, one for each weight below, so every half value scales its own channel.
  const Nhwc x = RandomNhwc(1, 2, 3, 7, rng);
  const std::vector<uint16_t> halves = {0x3c00, 0xc000, 0x3555, 0x0001, 0x03ff, 0x8400, 0x7bff};
  // The same seven numbers, in the same order, written out as floats. For example 0x3555 is (1 +
  // 341 / 1024) / 4 = 0.33325195, and 0x0001 is 2 to the power -24.
  const float values[7] = {1.0f,           -2.0f,           0.333251953125f, 5.9604645e-08f,
                           6.0975552e-05f, -6.1035156e-05f, 65504.0f};
  TinyModel m;
  const int in = m.AddTensor(x.shape());
  const int half = m.AddHalves({7}, halves);
  const int weights = m.AddTensor({7});
  const int out = m.AddTensor(x.shape());
  m.AddOp(tfl::kOpDequantize, {half}, {weights});
  m.AddOp(tfl::kOpMul, {in, weights}, {out}, tfl::kOptionsMul, {});
  m.SetInputOutput(in, out);
  std::vector<float> y(x.v.size());
  for (size_t i = 0; i < y.size(); ++i) y[i] = x.v[i] * values[i % 7];
  Built b{m.Finish(), x.v, y};
  // With the default of 1e-4 a channel scaled by 5.96e-8 would pass even if the runner flushed the
  // weight to zero. Only the relative part of the tolerance remains.
  b.absTolerance = 0.0f;
  return b;
}

// |build| is a plain function pointer, so the lambdas in the table may not capture. The model is
// made when the test calls it, with that test's generator.
struct OpCase {
  const char* name;
  Built (*build)(std::mt19937& rng);
};
// Makes gtest print the case name instead of the bytes of the struct.
void PrintTo(const OpCase& c, std::ostream* os) { *os << c.name; }

constexpr int8_t kSame = tfl::kPaddingSame, kValid = tfl::kPaddingValid;

// clang-format off
#define OP_CASE(name, expr) {name, [](std::mt19937& r) { return expr; }}
// The name serves twice: as the gtest parameter name, so it must be unique and made of letters,
// digits and underscores, and as the source of the seed, so renaming a case gives it other random
// data.
const OpCase kOpCases[] = {
    OP_CASE("conv_3x3_same_stride1_relu", Conv({5, 6, 3, 4, 3, 3, 1, 1, kSame, tfl::kActRelu, true}, r)),
    OP_CASE("conv_3x3_same_stride2_odd", Conv({7, 9, 3, 5, 3, 3, 2, 1, kSame, tfl::kActRelu6, true}, r)),
    OP_CASE("conv_3x3_same_stride2_even", Conv({8, 6, 2, 3, 3, 3, 2, 1, kSame, tfl::kActNone, true}, r)),
    OP_CASE("conv_2x2_same_stride1_uneven_pad", Conv({4, 5, 2, 3, 2, 2, 1, 1, kSame, tfl::kActNone, true}, r)),
    OP_CASE("conv_3x3_valid_stride2", Conv({9, 8, 3, 4, 3, 3, 2, 1, kValid, tfl::kActReluN1To1, true}, r)),
    OP_CASE("conv_3x3_same_dilation2", Conv({7, 7, 2, 2, 3, 3, 1, 2, kSame, tfl::kActNone, true}, r)),
    OP_CASE("conv_1x1_no_bias", Conv({3, 4, 8, 16, 1, 1, 1, 1, kValid, tfl::kActNone, false}, r)),
    OP_CASE("depthwise_3x3_same_stride1", Depthwise({5, 6, 4, 4, 3, 3, 1, 1, kSame, tfl::kActRelu, true}, r)),
    OP_CASE("depthwise_5x5_same_stride2", Depthwise({9, 7, 3, 3, 5, 5, 2, 1, kSame, tfl::kActNone, true}, r)),
    OP_CASE("depthwise_3x3_valid_multiplier2", Depthwise({6, 5, 2, 4, 3, 3, 1, 1, kValid, tfl::kActRelu6, true}, r)),
    OP_CASE("avgpool_3x3_same_stride2", AveragePool(7, 6, 3, 3, 2, kSame, tfl::kActNone, r)),
    OP_CASE("avgpool_2x2_valid_stride2_relu", AveragePool(6, 8, 4, 2, 2, kValid, tfl::kActRelu, r)),
    OP_CASE("avgpool_global_valid", AveragePool(5, 7, 6, 0, 1, kValid, tfl::kActNone, r)),
    OP_CASE("mean_hw_keep_dims", Mean(true, {1, 2}, r)),
    OP_CASE("mean_hw_negative_axes_squeezed_then_mul", Mean(false, {-2, -3}, r)),
    OP_CASE("add_same_shape_const_relu", BinaryWithConstant(false, {1, 4, 5, 3}, tfl::kActRelu, false, r)),
    OP_CASE("add_broadcast_channels", BinaryWithConstant(false, {3}, tfl::kActNone, true, r)),
    OP_CASE("add_broadcast_rows", BinaryWithConstant(false, {4, 1, 3}, tfl::kActRelu6, false, r)),
    OP_CASE("add_two_runtime_inputs", AddTwoInputs(r)),
    OP_CASE("mul_broadcast_channels", BinaryWithConstant(true, {1, 1, 1, 3}, tfl::kActNone, false, r)),
    OP_CASE("mul_broadcast_columns_const_first", BinaryWithConstant(true, {1, 5, 1}, tfl::kActReluN1To1, true, r)),
    OP_CASE("hard_swish", Unary(tfl::kOpHardSwish, r)),
    OP_CASE("logistic", Unary(tfl::kOpLogistic, r)),
    OP_CASE("relu", Unary(tfl::kOpRelu, r)),
    OP_CASE("relu6", Unary(tfl::kOpRelu6, r)),
    OP_CASE("relu_n1_to_1", Unary(tfl::kOpReluN1To1, r)),
    OP_CASE("resize_half_pixel_up", Resize(4, 5, 7, 9, false, true, r)),
    OP_CASE("resize_half_pixel_down", Resize(9, 7, 4, 3, false, true, r)),
    OP_CASE("resize_align_corners_up", Resize(4, 5, 7, 9, true, false, r)),
    OP_CASE("resize_align_corners_down", Resize(8, 9, 3, 5, true, false, r)),
    OP_CASE("resize_legacy_up", Resize(4, 5, 8, 11, false, false, r)),
    OP_CASE("transpose_conv_2x2_same_stride2", TransposeConv(3, 4, 3, 2, 2, 2, 2, true, r)),
    OP_CASE("transpose_conv_3x3_same_stride2", TransposeConv(3, 5, 2, 3, 3, 3, 2, true, r)),
    OP_CASE("transpose_conv_4x4_same_stride2", TransposeConv(4, 3, 2, 2, 4, 4, 2, true, r)),
    OP_CASE("transpose_conv_1x1_same_stride2_bias_only_gaps", TransposeConv(3, 3, 2, 2, 1, 1, 2, true, r)),
    OP_CASE("transpose_conv_3x3_valid_stride2", TransposeConv(3, 4, 2, 3, 3, 3, 2, false, r)),
    OP_CASE("dequantize_float16_weights", DequantizeHalves(r)),
};
#undef OP_CASE
// clang-format on

class ModelOps : public ::testing::TestWithParam<OpCase> {};

TEST_P(ModelOps, MatchesPlainImplementation) {
  // The hash of a string may differ between standard libraries, so the failure messages print the
  // seed.
  const uint32_t seed = static_cast<uint32_t>(std::hash<std::string>()(GetParam().name));
  std::mt19937 rng(seed);
  // Built once, so both thread settings are held to the same expected values.
  const Built b = GetParam().build(rng);
  for (int threads : {1, 0}) {
    // The model bytes are released before the run: the runner must have copied what it needs.
    std::vector<uint8_t>* bytes = new std::vector<uint8_t>(b.model);
    char error[256] = "";
    std::unique_ptr<ModelRunner> runner =
        ModelRunner::Create(bytes->data(), bytes->size(), threads, error, sizeof(error));
    // Overwritten before the release: freed memory often keeps its contents, and a runner still
    // pointing into it could otherwise pass unnoticed.
    std::fill(bytes->begin(), bytes->end(), 0xA5);
    delete bytes;
    ASSERT_TRUE(runner) << "seed " << seed << ": " << error;
    // Checked before the run, since the output buffer and the loop below are sized from the
    // expected values.
    ASSERT_EQ(runner->OutputShape().Elements(), b.expected.size());
    // An element that the run leaves unwritten stays NaN, and NaN fails the comparison below.
    std::vector<float> out(b.expected.size(), NAN);
    ASSERT_TRUE(
        runner->Run(b.input.data(), b.input.size(), out.data(), out.size(), error, sizeof(error)))
        << error;
    for (size_t i = 0; i < out.size(); ++i) {
      // The absolute part carries values near zero and the relative part large ones: for an
      // expected 50 the margin is 0.0001 + 0.005 = 0.0051.
      const float tolerance = b.absTolerance + 1e-4f * fabsf(b.expected[i]);
      ASSERT_NEAR(out[i], b.expected[i], tolerance)
          << "first difference at index " << i << " of " << out.size() << ", threads " << threads
          << ", seed " << seed;
    }
  }
}

// A run on the runner's own areas gives the copying run's bits: the areas are the ones the
// runtime is bound to, and the output area is zero before the first run. Each run in place
// follows a run of another input, so that an area the runtime does not read would show.
TEST_P(ModelOps, RunInPlaceGivesTheCopyingRunsBits) {
  // The same seed as in the test above, so a case uses the same model and input in both.
  const uint32_t seed = static_cast<uint32_t>(std::hash<std::string>()(GetParam().name));
  std::mt19937 rng(seed);
  const Built b = GetParam().build(rng);
  char error[256] = "";
  std::unique_ptr<ModelRunner> runner =
      ModelRunner::Create(b.model.data(), b.model.size(), 1, error, sizeof(error));
  ASSERT_TRUE(runner) << error;
  const size_t outCount = runner->OutputShape().Elements();
  // Taken once, before any run; the loop at the end checks that the runner still reports these
  // addresses after running.
  float* inArea = runner->InputArea();
  const float* outArea = runner->OutputArea();
  ASSERT_NE(inArea, nullptr);
  ASSERT_NE(outArea, nullptr);
  // Must come before the first Run, which may write to this area.
  EXPECT_EQ(std::vector<float>(outArea, outArea + outCount), std::vector<float>(outCount, 0.0f));
  std::vector<float> inputs[2] = {b.input, b.input};
  // Moves nearly every value, so the second input leaves different contents behind in the areas.
  for (float& v : inputs[1]) v = v * 0.5f + 0.25f;
  std::vector<float> copied[2];
  for (int k : {0, 1}) {
    copied[k].assign(outCount, NAN);
    ASSERT_TRUE(runner->Run(inputs[k].data(), inputs[k].size(), copied[k].data(), outCount, error,
                            sizeof(error)))
        << error;
  }
  // If both inputs gave one result, a stale output area could not be told from a fresh one and the
  // loop below would prove nothing.
  ASSERT_NE(copied[0], copied[1]) << "the two inputs must give two results";
  // The last copying run used input 1, so starting with 0 makes even the first run in place follow
  // a different input. Returning to 0 does the same for the third.
  for (int k : {0, 1, 0}) {
    std::copy(inputs[k].begin(), inputs[k].end(), inArea);
    ASSERT_TRUE(runner->RunInPlace(error, sizeof(error))) << error;
    EXPECT_EQ(runner->InputArea(), inArea);
    EXPECT_EQ(runner->OutputArea(), outArea);
    // Compared as bytes with no tolerance, since the same runner computes both results on the same
    // input. This also tells -0.0 from 0.0, which a float comparison would not.
    EXPECT_EQ(memcmp(outArea, copied[k].data(), outCount * sizeof(float)), 0)
        << "input " << k << ", seed " << seed;
  }
}

INSTANTIATE_TEST_SUITE_P(Ops, ModelOps, ::testing::ValuesIn(kOpCases),
                         [](const ::testing::TestParamInfo<OpCase>& info) {
                           // Uses the case name as the test's suffix in place of a running number,
                           // so a single operator can be picked with a gtest filter.
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vmx
