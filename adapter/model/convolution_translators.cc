// The convolutions' translators: CONV_2D, DEPTHWISE_CONV_2D and the custom transposed
// convolution with bias.
#include <math.h>
#include <string.h>
#include <xnnpack.h>

#include "adapter/model/graph_builder.h"
#include "adapter/model/graph_check.h"
#include "adapter/model/operator_translators.h"

namespace vmx {

namespace {

// The constant filter (input 1) and the optional bias (input 2, |channels| values) of a
// convolution; a missing bias is XNN_INVALID_VALUE_ID.
bool FilterAndBias(GraphBuilder& b, size_t inputs, size_t filterElements, int channels,
                   uint32_t* filterId, uint32_t* biasId) {
  // Constant has to run before DefineStatic: it loads the tensor's shape into the builder's cache,
  // and DefineStatic takes rank and dimensions from that cache without filling it. The copy it
  // returns belongs to the graph, so nothing is freed here on failure.
  const float* filter;
  if (!b.Constant(b.In(1), &filter, filterElements) || !b.DefineStatic(b.In(1), filter, filterId)) {
    return false;
  }
  *biasId = XNN_INVALID_VALUE_ID;
  // The bias can be left out in two ways, by listing just two inputs or by a negative tensor index
  // in the third place. Both succeed with the invalid id set above, so b.In(2) is not asked for
  // when there is no third input.
  if (inputs < 3 || b.In(2) < 0) return true;
  const float* bias;
  return b.Constant(b.In(2), &bias, static_cast<size_t>(channels)) &&
         b.DefineStatic(b.In(2), bias, biasId);
}

// Where a convolution's options table keeps its fields; the two tables number them differently.
struct ConvolutionFields {
  flatbuffers::voffset_t padding, strideH, strideW, dilationH, dilationW, activation;
};

// What a convolution and a depthwise convolution both take from their options and operands:
// the windows over the input |x| of a |kh| x |kw| filter, the activation's bounds, and the
// subgraph's values of input, filter, optional bias and the [N, out H, out W, |channels|] output.
struct ConvolutionSetup {
  int sh = 0, sw = 0, dh = 0, dw = 0;
  Window wy, wx;
  float lo = -INFINITY, hi = INFINITY;
  uint32_t xId = 0, fId = 0, bId = 0, yId = 0;
};

bool SetUpConvolution(GraphBuilder& b, const tflite::Table* opt, const ConvolutionFields& fields,
                      const ModelShape& x, const ModelShape& f, int kh, int kw, int channels,
                      ConvolutionSetup* c) {
  const int8_t padding = opt->GetField<int8_t>(fields.padding, tflite::kPaddingSame);
  // A field absent from the table yields the default given here. A missing stride therefore reads
  // as 0 rather than passing for a stride of 1, while a missing dilation reads as 1, which means
  // an undilated filter.
  c->sh = opt->GetField<int32_t>(fields.strideH, 0);
  c->sw = opt->GetField<int32_t>(fields.strideW, 0);
  c->dh = opt->GetField<int32_t>(fields.dilationH, 1);
  c->dw = opt->GetField<int32_t>(fields.dilationW, 1);
  if (!ComputeWindow(padding, x.dims[1], kh, c->sh, c->dh, &c->wy) ||
      !ComputeWindow(padding, x.dims[2], kw, c->sw, c->dw, &c->wx)) {
    return b.Fail("padding, strides or dilations do not fit the input");
  }
  if (!b.Activation(opt->GetField<int8_t>(fields.activation, 0), &c->lo, &c->hi)) return false;
  // f.Elements() is the filter's own count, so for the filter the test that matters is the byte
  // size. The bias is held to exactly |channels| values.
  if (!b.InputValue(b.In(0), &c->xId) ||
      !FilterAndBias(b, b.InCount(), f.Elements(), channels, &c->fId, &c->bId)) {
    return false;
  }
  // OutputValue compares this computed shape with the one the file declares, so a window that
  // disagrees with the file fails here and not inside XNNPACK.
  return b.OutputValue(b.Out(), Shape4(x.dims[0], c->wy.out, c->wx.out, channels), &c->yId);
}

}  // namespace

bool TranslateConv2D(GraphBuilder& b) {
  namespace o = tflite::conv2d_options;
  const tflite::Table* opt = b.OptionsTable();
  ModelShape x, f;
  if (!b.TensorShape(b.In(0), &x) || !b.TensorShape(b.In(1), &f)) return false;
  if (x.rank != 4 || f.rank != 4) return b.Fail("input and filter must have 4 dimensions");
  // The filter is laid out as [output channels, height, width, input channels per group].
  const int cout = f.dims[0], kh = f.dims[1], kw = f.dims[2], groupIn = f.dims[3];
  // TensorShape has refused dimensions below 1, so groupIn is at least 1. The second division is
  // reached only when the first leaves no remainder, which makes the quotient at least 1 as well.
  // With 32 input channels and groupIn 8 there are 4 groups, and cout must be a multiple of 4: 64
  // passes, 66 fails.
  if (x.dims[3] % groupIn != 0 || cout % (x.dims[3] / groupIn) != 0) {
    return b.Fail("filter of %d input channels does not divide the input's %d channels", groupIn,
                  x.dims[3]);
  }
  const int groups = x.dims[3] / groupIn;
  ConvolutionSetup c;
  if (!SetUpConvolution(
          b, opt,
          {o::kPadding, o::kStrideH, o::kStrideW, o::kDilationH, o::kDilationW, o::kActivation}, x,
          f, kh, kw, cout, &c)) {
    return false;
  }
  // XNNPACK takes the padding as top, right, bottom, left, which is why the vertical and
  // horizontal windows alternate. Channel counts are per group: 64 outputs in 4 groups are passed
  // as 16.
  return b.Check(xnn_define_convolution_2d(
      b.Subgraph(), static_cast<uint32_t>(c.wy.before), static_cast<uint32_t>(c.wx.after),
      static_cast<uint32_t>(c.wy.after), static_cast<uint32_t>(c.wx.before),
      static_cast<uint32_t>(kh), static_cast<uint32_t>(kw), static_cast<uint32_t>(c.sh),
      static_cast<uint32_t>(c.sw), static_cast<uint32_t>(c.dh), static_cast<uint32_t>(c.dw),
      static_cast<uint32_t>(groups), static_cast<size_t>(groupIn),
      static_cast<size_t>(cout / groups), c.lo, c.hi, c.xId, c.fId, c.bId, c.yId, 0));
}

bool TranslateDepthwiseConv2D(GraphBuilder& b) {
  namespace o = tflite::depthwise_options;
  const tflite::Table* opt = b.OptionsTable();
  ModelShape x, f;
  if (!b.TensorShape(b.In(0), &x) || !b.TensorShape(b.In(1), &f)) return false;
  if (x.rank != 4 || f.rank != 4 || f.dims[0] != 1) {
    return b.Fail("input and filter must be [N,H,W,C] and [1,H,W,C]");
  }
  // Here the output channels are the filter's last dimension, not its first as in TranslateConv2D.
  const int cout = f.dims[3], kh = f.dims[1], kw = f.dims[2];
  if (cout % x.dims[3] != 0) {
    return b.Fail("filter channels %d are no multiple of the input's %d", cout, x.dims[3]);
  }
  // Each input channel yields this many output channels: 32 inputs and a filter of 64 channels
  // give 2. The bias still has one value per output channel, so cout is what goes to
  // SetUpConvolution.
  const int multiplier = cout / x.dims[3];
  ConvolutionSetup c;
  if (!SetUpConvolution(
          b, opt,
          {o::kPadding, o::kStrideH, o::kStrideW, o::kDilationH, o::kDilationW, o::kActivation}, x,
          f, kh, kw, cout, &c)) {
    return false;
  }
  return b.Check(xnn_define_depthwise_convolution_2d(
      b.Subgraph(), static_cast<uint32_t>(c.wy.before), static_cast<uint32_t>(c.wx.after),
      static_cast<uint32_t>(c.wy.after), static_cast<uint32_t>(c.wx.before),
      static_cast<uint32_t>(kh), static_cast<uint32_t>(kw), static_cast<uint32_t>(c.sh),
      static_cast<uint32_t>(c.sw), static_cast<uint32_t>(c.dh), static_cast<uint32_t>(c.dw),
      static_cast<uint32_t>(multiplier), static_cast<size_t>(x.dims[3]), c.lo, c.hi, c.xId, c.fId,
      c.bId, c.yId, 0));
}

bool TranslateTransposeConvBias(GraphBuilder& b) {
  // The options are three int32 in a plain byte vector, copied out so that no aligned int32 read
  // is made from it. The width's stride comes before the height's, the reverse of the order used
  // in the XNNPACK call below.
  int32_t params[3];
  memcpy(params, b.CustomOptions()->data(), sizeof(params));
  const int32_t padding = params[0], sw = params[1], sh = params[2];
  if ((padding != kCustomPaddingSame && padding != kCustomPaddingValid) || sw < 1 || sh < 1 ||
      sw > kMaxModelDimension || sh > kMaxModelDimension) {
    return b.Fail("padding %d or strides %d x %d are not supported", padding, sw, sh);
  }
  ModelShape x, f;
  if (!b.TensorShape(b.In(0), &x) || !b.TensorShape(b.In(1), &f)) return false;
  if (x.rank != 4 || f.rank != 4 || f.dims[3] != x.dims[3]) {
    return b.Fail("input and weights must be [N,H,W,C] and [O,H,W,C] with the same C");
  }
  const int cout = f.dims[0], kh = f.dims[1], kw = f.dims[2];
  const bool same = padding == kCustomPaddingSame;
  // Sizes are computed in 64 bits and compared with the limit before they are narrowed to int.
  const int64_t outH64 = TransposedOutputSize(same, x.dims[1], kh, sh);
  const int64_t outW64 = TransposedOutputSize(same, x.dims[2], kw, sw);
  if (outH64 > kMaxModelDimension || outW64 > kMaxModelDimension) {
    return b.Fail("output would be too large");
  }
  const int outH = static_cast<int>(outH64), outW = static_cast<int>(outW64);
  // Padding as for the forward convolution from the output back to the input; where the kernel is
  // smaller than the stride, the missing rows and columns at the end carry the bias alone.
  const int totalH = (x.dims[1] - 1) * sh + kh - outH;
  const int totalW = (x.dims[2] - 1) * sw + kw - outW;
  // An odd total puts the extra row at the bottom and the extra column at the right. For 4 input
  // rows, stride 2, a kernel of 3 and 8 output rows, the total is 3 * 2 + 3 - 8 = 1, giving 0
  // above and 1 below.
  const uint32_t padTop = totalH > 0 ? static_cast<uint32_t>(totalH / 2) : 0;
  const uint32_t padBottom = totalH > 0 ? static_cast<uint32_t>(totalH - totalH / 2) : 0;
  const uint32_t padLeft = totalW > 0 ? static_cast<uint32_t>(totalW / 2) : 0;
  const uint32_t padRight = totalW > 0 ? static_cast<uint32_t>(totalW - totalW / 2) : 0;
  // Padding and adjustment exclude each other, since they come from opposite signs of the total.
  // With a kernel of 1 in the same example the total is 3 * 2 + 1 - 8 = -1, so no padding is given
  // and one row is added.
  const uint32_t adjustH = totalH < 0 ? static_cast<uint32_t>(-totalH) : 0;
  const uint32_t adjustW = totalW < 0 ? static_cast<uint32_t>(-totalW) : 0;
  uint32_t xId, fId, bId, yId;
  const float* filter;
  const float* bias;
  // The bias is a required operand here, with one value per output channel, unlike the optional
  // one of FilterAndBias.
  if (!b.InputValue(b.In(0), &xId) || !b.Constant(b.In(1), &filter, f.Elements()) ||
      !b.DefineStatic(b.In(1), filter, &fId) ||
      !b.Constant(b.In(2), &bias, static_cast<size_t>(cout)) ||
      !b.DefineStatic(b.In(2), bias, &bId) ||
      !b.OutputValue(b.Out(), Shape4(x.dims[0], outH, outW, cout), &yId)) {
    return false;
  }
  // The three ones are the dilations of height and width and the group count. This operator's
  // options carry no activation, so the bounds stay infinite.
  return b.Check(xnn_define_deconvolution_2d(
      b.Subgraph(), padTop, padRight, padBottom, padLeft, adjustH, adjustW,
      static_cast<uint32_t>(kh), static_cast<uint32_t>(kw), static_cast<uint32_t>(sh),
      static_cast<uint32_t>(sw), 1, 1, 1, static_cast<size_t>(x.dims[3]), static_cast<size_t>(cout),
      -INFINITY, INFINITY, xId, fId, bId, yId, 0));
}

}  // namespace vmx
