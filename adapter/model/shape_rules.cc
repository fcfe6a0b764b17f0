// The shape rules of the operator table: for each operator, the checks of its inputs' shapes and
// options and the output shape it computes from them. The entry has admitted the arity and the
// options already; the check takes each input as its entry says and checks the weights and the
// output after the rule.
#include <string.h>

#include "adapter/model/graph_check.h"
#include "adapter/model/tflite_reader.h"

namespace vmx {

namespace tfl = tflite;

namespace {

// Serves both convolution kinds, which differ only in filter layout: the plain filter is [O,H,W,I]
// with its output channels first, the depthwise one [1,H,W,O] with them last. Both ranks are
// tested before a dimension is read. Height and width get a window each, and the output keeps the
// batch and takes its channels from the filter.
bool ConvolutionShape(GraphCheck& c, bool depthwise) {
  const tfl::Table* opt = c.OptionsTable();
  ModelShape x, f;
  if (!c.Take(0, &x) || !c.Take(1, &f)) return false;
  if (x.rank != 4 || f.rank != 4) return c.Fail("input and filter must have 4 dimensions");
  int cout;
  if (depthwise) {
    cout = f.dims[3];
    // Each input channel yields the same number of output channels, so the filter's count must be
    // a multiple of the input's: 8 channels with a [1,3,3,16] filter give 2 each, while a filter
    // of 12 is refused.
    if (f.dims[0] != 1 || cout % x.dims[3] != 0) {
      return c.Fail("filter [1,H,W,%d] does not fit an input of %d channels", cout, x.dims[3]);
    }
  } else {
    cout = f.dims[0];
    // The quotient is the number of groups, and the first test makes it exact before the second
    // divides by it. With 32 input channels and a filter depth of 8 there are 4 groups, so 64
    // output channels fit and 30 do not.
    if (x.dims[3] % f.dims[3] != 0 || cout % (x.dims[3] / f.dims[3]) != 0) {
      return c.Fail("filter of %d input channels does not divide the input's %d channels",
                    f.dims[3], x.dims[3]);
    }
  }
  // The two option tables share padding and strides; the dilations sit one field later in the
  // depthwise one, behind its depth multiplier.
  namespace cv = tfl::conv2d_options;
  namespace d = tfl::depthwise_options;
  const int8_t padding =
      opt->GetField<int8_t>(depthwise ? d::kPadding : cv::kPadding, tfl::kPaddingSame);
  // A field left out of the table reads as the default given here: 0 for a stride, which goes to
  // ComputeWindow as it is, and 1 for a dilation, which means adjacent filter taps.
  const int sh = opt->GetField<int32_t>(depthwise ? d::kStrideH : cv::kStrideH, 0);
  const int sw = opt->GetField<int32_t>(depthwise ? d::kStrideW : cv::kStrideW, 0);
  const int dh = opt->GetField<int32_t>(depthwise ? d::kDilationH : cv::kDilationH, 1);
  const int dw = opt->GetField<int32_t>(depthwise ? d::kDilationW : cv::kDilationW, 1);
  Window wy, wx;
  if (!ComputeWindow(padding, x.dims[1], f.dims[1], sh, dh, &wy) ||
      !ComputeWindow(padding, x.dims[2], f.dims[2], sw, dw, &wx)) {
    return c.Fail("padding, strides or dilations do not fit the input");
  }
  // Input 2 is the bias, with one value per output channel.
  c.ExpectElements(2, static_cast<size_t>(cout));
  c.Computes(Shape4(x.dims[0], wy.out, wx.out, cout));
  return true;
}

}  // namespace

// Float16 weights become a float32 constant of the same shape.
bool DequantizeShape(GraphCheck& c) {
  ModelShape s;
  if (!c.Take(0, &s)) return false;
  c.Computes(s);
  return true;
}

bool Conv2DShape(GraphCheck& c) { return ConvolutionShape(c, false); }
bool DepthwiseConv2DShape(GraphCheck& c) { return ConvolutionShape(c, true); }

// Pooling has no dilation, so both windows are computed with 1, and the channel count passes
// through unchanged. The filter size comes from the options, where an absent field reads as 0.
bool AveragePool2DShape(GraphCheck& c) {
  namespace o = tfl::pool2d_options;
  const tfl::Table* opt = c.OptionsTable();
  ModelShape x;
  if (!c.Take(0, &x)) return false;
  if (x.rank != 4) return c.Fail("input must have 4 dimensions");
  const int8_t padding = opt->GetField<int8_t>(o::kPadding, tfl::kPaddingSame);
  Window wy, wx;
  if (!ComputeWindow(padding, x.dims[1], opt->GetField<int32_t>(o::kFilterH, 0),
                     opt->GetField<int32_t>(o::kStrideH, 0), 1, &wy) ||
      !ComputeWindow(padding, x.dims[2], opt->GetField<int32_t>(o::kFilterW, 0),
                     opt->GetField<int32_t>(o::kStrideW, 0), 1, &wx)) {
    return c.Fail("padding, strides or filter size do not fit the input");
  }
  c.Computes(Shape4(x.dims[0], wy.out, wx.out, x.dims[3]));
  return true;
}

// Accepts the axes in any order, counted from the front or the back. For a rank of 4, {1,2} and
// {-3,-2} both mean height and width.
bool MeanShape(GraphCheck& c) {
  ModelShape x, axesShape;
  const tfl::ByteVector* axes = nullptr;
  if (!c.Take(0, &x) || !c.TakeInts(1, &axesShape, &axes)) return false;
  if (x.rank != 4 || x.dims[0] != 1) return c.Fail("input must be [1,H,W,C]");
  bool height = false, width = false, other = false;
  for (size_t i = 0; i < axesShape.Elements(); ++i) {
    int32_t a;
    memcpy(&a, axes->data() + 4 * i, sizeof(a));
    // -3 becomes 1 and -2 becomes 2. Values still out of range, such as -5, which turns into -1,
    // fall under the other axes and are refused below.
    if (a < 0) a += 4;
    height |= a == 1;
    width |= a == 2;
    other |= a != 1 && a != 2;
  }
  // The flags make a repeated axis harmless, so {1,1,2} passes, while an empty list leaves both
  // flags unset and fails.
  if (!height || !width || other) return c.Fail("only the mean over height and width is supported");
  const ModelShape reduced = Shape4(1, 1, 1, x.dims[3]);
  if (c.OptionsTable()->GetField<uint8_t>(tfl::reducer_options::kKeepDims, 0) != 0) {
    c.Computes(reduced);
    return true;
  }
  // Without kept dimensions the model declares [1,C]: an input of [1,7,7,64] gives [1,64] here and
  // [1,1,1,64] in the reduced form.
  ModelShape flat;
  flat.rank = 2;
  flat.dims[0] = 1;
  flat.dims[1] = x.dims[3];
  // The runner gives the squeezed mean to later operators as [1,1,1,C]; they are checked so.
  c.Computes(flat, reduced);
  return true;
}

bool BroadcastingShape(GraphCheck& c) {
  ModelShape a, b, out;
  if (!c.Take(0, &a) || !c.Take(1, &b)) return false;
  if (!BroadcastShape(a, b, &out)) return c.Fail("shapes of the two inputs do not broadcast");
  c.Computes(out);
  return true;
}

bool ElementwiseShape(GraphCheck& c) {
  ModelShape x;
  if (!c.Take(0, &x)) return false;
  c.Computes(x);
  return true;
}

// The output size comes from the constant second input, not from the options; batch and channels
// stay as they are.
bool ResizeBilinearShape(GraphCheck& c) {
  ModelShape x, sizeShape;
  const tfl::ByteVector* size = nullptr;
  if (!c.Take(0, &x) || !c.TakeInts(1, &sizeShape, &size)) return false;
  if (x.rank != 4) return c.Fail("input must have 4 dimensions");
  if (sizeShape.Elements() != 2) {
    return c.Fail("the output size must be a constant INT32 tensor of two values");
  }
  // The order is height, then width; the failure message prints them the other way round. Copying
  // the bytes avoids reading int32 values through a pointer that a byte vector does not promise to
  // align.
  int32_t hw[2];
  memcpy(hw, size->data(), sizeof(hw));
  if (hw[0] < 1 || hw[1] < 1 || hw[0] > kMaxModelDimension || hw[1] > kMaxModelDimension) {
    return c.Fail("output size %d x %d is not supported", hw[1], hw[0]);
  }
  c.Computes(Shape4(x.dims[0], hw[0], hw[1], x.dims[3]));
  return true;
}

// The options are three int32 values in a row: padding, stride width, stride height. The 12 bytes
// are copied with no length test here, so the entry's admission of the options has to come first.
bool TransposeConvBiasShape(GraphCheck& c) {
  int32_t params[3];
  memcpy(params, c.CustomOptions()->data(), sizeof(params));
  const int32_t padding = params[0], sw = params[1], sh = params[2];
  if ((padding != kCustomPaddingSame && padding != kCustomPaddingValid) || sw < 1 || sh < 1 ||
      sw > kMaxModelDimension || sh > kMaxModelDimension) {
    return c.Fail("padding %d or strides %d x %d are not supported", padding, sw, sh);
  }
  ModelShape x, f;
  if (!c.Take(0, &x) || !c.Take(1, &f)) return false;
  // The weights hold the output channels in their first dimension and the input channels in their
  // last, so the output below takes its channels from dimension 0.
  if (x.rank != 4 || f.rank != 4 || f.dims[3] != x.dims[3]) {
    return c.Fail("input and weights must be [N,H,W,C] and [O,H,W,C] with the same C");
  }
  const bool same = padding == kCustomPaddingSame;
  // The sizes stay in 64 bits until they have been compared with the limit, so the casts to int
  // below cannot cut them short.
  const int64_t outH = TransposedOutputSize(same, x.dims[1], f.dims[1], sh);
  const int64_t outW = TransposedOutputSize(same, x.dims[2], f.dims[2], sw);
  if (outH > kMaxModelDimension || outW > kMaxModelDimension)
    return c.Fail("output would be too large");
  c.ExpectElements(2, static_cast<size_t>(f.dims[0]));
  c.Computes(Shape4(x.dims[0], static_cast<int>(outH), static_cast<int>(outW), f.dims[0]));
  return true;
}

}  // namespace vmx
