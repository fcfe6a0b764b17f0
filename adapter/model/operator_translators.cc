// The operator translators other than the convolutions: weights dequantised at load, pooling and
// the mean, the element-wise operators and the resize.
#include "adapter/model/operator_translators.h"

#include <math.h>
#include <string.h>
#include <xnnpack.h>

#include "adapter/model/graph_builder.h"
#include "support/alloc.h"

namespace vmx {

namespace {

// Rebuilds the bits of a half (1 sign, 5 exponent, 10 mantissa) as a float (1, 8, 23). The sign
// moves up by 16 and the mantissa by 13; the exponent needs a case for each kind of number. Every
// half has an exact float, so nothing is rounded.
float HalfToFloat(uint16_t h) {
  const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
  const uint32_t exponent = (h >> 10) & 0x1fu;
  uint32_t mantissa = h & 0x3ffu;
  uint32_t bits;
  if (exponent == 0x1f) {
    // Infinity and NaN: the exponent becomes all ones again, and the mantissa is kept so that a
    // NaN stays one.
    bits = sign | 0x7f800000u | (mantissa << 13);
  } else if (exponent != 0) {
    // 112 is the difference of the exponent biases, 127 - 15. For 0x3c00 the exponent 15 becomes
    // 127 with mantissa 0, which is 1.0.
    bits = sign | ((exponent + 112u) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    bits = sign;
  } else {
    // Subnormal half: shift the mantissa up until its leading one becomes the implicit bit.
    uint32_t e = 113;
    // The loop ends because the mantissa is not zero here. 0x0200 takes one shift, leaving e = 112
    // and the value 2^-15; 0x0001 takes ten, leaving e = 103 and 2^-24.
    while ((mantissa & 0x400u) == 0) {
      mantissa <<= 1;
      --e;
    }
    bits = sign | (e << 23) | ((mantissa & 0x3ffu) << 13);
  }
  float f;
  // Copying the bytes reinterprets the bits without breaking the aliasing rules.
  memcpy(&f, &bits, sizeof(f));
  return f;
}

// Add and multiply differ only in the node defined at the end. The output takes the broadcast
// shape, so [1,16,16,8] with [1,1,1,8] gives [1,16,16,8], one factor or offset per channel.
bool Binary(GraphBuilder& b, bool multiply) {
  const tflite::Table* opt = b.OptionsTable();
  ModelShape lhs, rhs, out;
  if (!b.TensorShape(b.In(0), &lhs) || !b.TensorShape(b.In(1), &rhs)) return false;
  if (!BroadcastShape(lhs, rhs, &out)) return b.Fail("shapes of the two inputs do not broadcast");
  // A fused activation becomes the node's own output limits instead of a second node; infinite
  // limits clamp nothing.
  float lo = -INFINITY, hi = INFINITY;
  if (!b.Activation(opt->GetField<int8_t>(tflite::arithmetic_options::kActivation, 0), &lo, &hi)) {
    return false;
  }
  uint32_t aId, bId, yId;
  // The chain stops at the first failure, so the ids are used only after all three calls have set
  // them.
  if (!b.InputValue(b.In(0), &aId) || !b.InputValue(b.In(1), &bId) ||
      !b.OutputValue(b.Out(), out, &yId)) {
    return false;
  }
  return b.Check(multiply ? xnn_define_multiply2(b.Subgraph(), lo, hi, aId, bId, yId, 0)
                          : xnn_define_add2(b.Subgraph(), lo, hi, aId, bId, yId, 0));
}

// The one input and the one output, of the same shape, of an element-wise operator.
bool UnaryValues(GraphBuilder& b, uint32_t* xId, uint32_t* yId) {
  ModelShape x;
  return b.TensorShape(b.In(0), &x) && b.InputValue(b.In(0), xId) && b.OutputValue(b.Out(), x, yId);
}

// The three RELUs are clamps.
bool Clamp(GraphBuilder& b, float lo, float hi) {
  uint32_t x, y;
  return UnaryValues(b, &x, &y) && b.Check(xnn_define_clamp(b.Subgraph(), lo, hi, x, y, 0));
}

}  // namespace

// Float16 weights become float32 constants here; no node is needed at run time.
bool TranslateDequantize(GraphBuilder& b) {
  const tflite::Reader& r = b.Reader();
  const int in = b.In(0), out = b.Out();
  ModelShape inShape, outShape;
  if (!b.TensorShape(in, &inShape) || !b.TensorShape(out, &outShape)) return false;
  // The data is fetched at load because the output must be computed now; a tensor without stored
  // data has nothing to expand.
  const tflite::ByteVector* bytes = r.TensorData(static_cast<size_t>(in));
  if (r.TensorTypeOf(static_cast<size_t>(in)) != tflite::kFloat16 || bytes == nullptr) {
    return b.Fail("only constant FLOAT16 weights can be dequantised");
  }
  if (r.TensorTypeOf(static_cast<size_t>(out)) != tflite::kFloat32 ||
      !SameShape(inShape, outShape) || !b.Unwritten(out)) {
    return b.Fail("output '%s' must be a fresh FLOAT32 tensor of the input's shape", b.Name(out));
  }
  const size_t n = inShape.Elements();
  // Two bytes per element, checked before the loop below reads 2 x n bytes.
  if (bytes->size() != n * 2) {
    return b.Fail("constant '%s' holds %u bytes, its shape needs %lu", b.Name(in), bytes->size(),
                  static_cast<unsigned long>(n * 2));
  }
  float* expanded = NewArray<float>(n);
  if (expanded == nullptr) return b.Fail("out of memory");
  for (size_t i = 0; i < n; ++i) {
    uint16_t h;
    // Copied out because the stored bytes need not be aligned for a uint16_t.
    memcpy(&h, bytes->data() + 2 * i, sizeof(h));
    expanded[i] = HalfToFloat(h);
  }
  // The builder takes the array over under the output's index, and nothing here frees it. No
  // failure can follow the allocation, so there is no path that would have to.
  b.StoreConstant(out, expanded);
  return true;
}

bool TranslateAveragePool2D(GraphBuilder& b) {
  namespace o = tflite::pool2d_options;
  const tflite::Table* opt = b.OptionsTable();
  ModelShape x;
  if (!b.TensorShape(b.In(0), &x)) return false;
  if (x.rank != 4) return b.Fail("input must have 4 dimensions");
  const int8_t padding = opt->GetField<int8_t>(o::kPadding, tflite::kPaddingSame);
  const int fh = opt->GetField<int32_t>(o::kFilterH, 0),
            fw = opt->GetField<int32_t>(o::kFilterW, 0);
  const int sh = opt->GetField<int32_t>(o::kStrideH, 0),
            sw = opt->GetField<int32_t>(o::kStrideW, 0);
  Window wy, wx;
  // Pooling has no dilation, hence the 1. Missing filter or stride fields read as 0, which
  // ComputeWindow refuses.
  if (!ComputeWindow(padding, x.dims[1], fh, sh, 1, &wy) ||
      !ComputeWindow(padding, x.dims[2], fw, sw, 1, &wx)) {
    return b.Fail("padding, strides or filter size do not fit the input");
  }
  float lo = -INFINITY, hi = INFINITY;
  if (!b.Activation(opt->GetField<int8_t>(o::kActivation, 0), &lo, &hi)) return false;
  uint32_t xId, yId;
  if (!b.InputValue(b.In(0), &xId) ||
      !b.OutputValue(b.Out(), Shape4(x.dims[0], wy.out, wx.out, x.dims[3]), &yId)) {
    return false;
  }
  // A filter as large as the input with a single output has no padding under either scheme, so the
  // global node gives the same mean. A 7x7 filter on a 7x7 input with same padding and stride 1
  // still has 7x7 outputs and takes the general node.
  if (fh == x.dims[1] && fw == x.dims[2] && wy.out == 1 && wx.out == 1) {
    return b.Check(xnn_define_global_average_pooling_2d(b.Subgraph(), lo, hi, xId, yId, 0));
  }
  // XNNPACK takes the padding clockwise: top, right, bottom, left. Input 5x5, filter 2, stride 2
  // under same padding passes 0, 1, 1, 0.
  return b.Check(xnn_define_average_pooling_2d(
      b.Subgraph(), static_cast<uint32_t>(wy.before), static_cast<uint32_t>(wx.after),
      static_cast<uint32_t>(wy.after), static_cast<uint32_t>(wx.before), static_cast<uint32_t>(fh),
      static_cast<uint32_t>(fw), static_cast<uint32_t>(sh), static_cast<uint32_t>(sw), lo, hi, xId,
      yId, 0));
}

// Only the mean over height and width, which is global average pooling.
bool TranslateMean(GraphBuilder& b) {
  const tflite::Reader& r = b.Reader();
  const tflite::Table* opt = b.OptionsTable();
  ModelShape x, axesShape;
  if (!b.TensorShape(b.In(0), &x) || !b.TensorShape(b.In(1), &axesShape)) return false;
  if (x.rank != 4 || x.dims[0] != 1) return b.Fail("input must be [1,H,W,C]");
  const tflite::ByteVector* axes = r.TensorData(static_cast<size_t>(b.In(1)));
  // The byte count must match the shape, since the loop below reads four bytes for each element.
  if (r.TensorTypeOf(static_cast<size_t>(b.In(1))) != tflite::kInt32 || axes == nullptr ||
      axes->size() != 4 * axesShape.Elements()) {
    return b.Fail("axes must be a constant INT32 tensor");
  }
  bool height = false, width = false, other = false;
  for (size_t i = 0; i < axesShape.Elements(); ++i) {
    int32_t a;
    memcpy(&a, axes->data() + 4 * i, sizeof(a));
    // Negative axes count from the end: -3 becomes 1 (height) and -2 becomes 2 (width).
    if (a < 0) a += 4;
    if (a == 1)
      height = true;
    else if (a == 2)
      width = true;
    else
      other = true;
  }
  // Flags make order and repeats irrelevant: [1,2], [2,1] and [-3,-2] pass, while [1] lacks the
  // width and [1,2,3] touches the channels.
  if (!height || !width || other) return b.Fail("only the mean over height and width is supported");
  const bool keepDims = opt->GetField<uint8_t>(tflite::reducer_options::kKeepDims, 0) != 0;
  ModelShape declared;
  if (!b.TensorShape(b.Out(), &declared)) return false;
  ModelShape reduced = Shape4(1, 1, 1, x.dims[3]);
  // Without kept dimensions the file states [1,C], but the XNNPACK node writes four dimensions.
  // The stated shape is checked first and then replaced, before OutputValue is called with the
  // four-dimensional one.
  if (!keepDims) {
    ModelShape flat;
    flat.rank = 2;
    flat.dims[0] = 1;
    flat.dims[1] = x.dims[3];
    if (!SameShape(declared, flat)) {
      return b.Fail("output '%s' must be [1,%d]", b.Name(b.Out()), x.dims[3]);
    }
    // With a batch of one, [1,C] and [1,1,1,C] broadcast alike; later operators see the latter.
    b.SetShape(b.Out(), reduced);
  }
  uint32_t xId, yId;
  if (!b.InputValue(b.In(0), &xId) || !b.OutputValue(b.Out(), reduced, &yId)) return false;
  return b.Check(
      xnn_define_global_average_pooling_2d(b.Subgraph(), -INFINITY, INFINITY, xId, yId, 0));
}

bool TranslateAdd(GraphBuilder& b) { return Binary(b, false); }
bool TranslateMul(GraphBuilder& b) { return Binary(b, true); }

bool TranslateHardSwish(GraphBuilder& b) {
  uint32_t x, y;
  // The output limits are not needed here, as the function has no fused activation to apply.
  return UnaryValues(b, &x, &y) && b.Check(xnn_define_hardswish(b.Subgraph(), x, y, 0));
}

bool TranslateLogistic(GraphBuilder& b) {
  uint32_t x, y;
  return UnaryValues(b, &x, &y) && b.Check(xnn_define_sigmoid(b.Subgraph(), x, y, 0));
}

// An infinite upper limit leaves that side open.
bool TranslateRelu(GraphBuilder& b) { return Clamp(b, 0.0f, INFINITY); }
bool TranslateRelu6(GraphBuilder& b) { return Clamp(b, 0.0f, 6.0f); }
bool TranslateReluN1To1(GraphBuilder& b) { return Clamp(b, -1.0f, 1.0f); }

bool TranslateResizeBilinear(GraphBuilder& b) {
  const tflite::Reader& r = b.Reader();
  const tflite::Table* opt = b.OptionsTable();
  ModelShape x, sizeShape, declared;
  if (!b.TensorShape(b.In(0), &x) || !b.TensorShape(b.In(1), &sizeShape) ||
      !b.TensorShape(b.Out(), &declared)) {
    return false;
  }
  if (x.rank != 4) return b.Fail("input must have 4 dimensions");
  const tflite::ByteVector* size = r.TensorData(static_cast<size_t>(b.In(1)));
  // Exactly eight bytes, so the copy into |hw| below is filled completely and reads no further.
  if (r.TensorTypeOf(static_cast<size_t>(b.In(1))) != tflite::kInt32 || size == nullptr ||
      size->size() != 8 || sizeShape.Elements() != 2) {
    return b.Fail("the output size must be a constant INT32 tensor of two values");
  }
  int32_t hw[2];
  memcpy(hw, size->data(), sizeof(hw));
  // Checked before the casts to size_t, where a negative size would turn into a huge one.
  if (hw[0] < 1 || hw[1] < 1 || hw[0] > kMaxModelDimension || hw[1] > kMaxModelDimension) {
    return b.Fail("output size %d x %d is not supported", hw[1], hw[0]);
  }
  namespace o = tflite::resize_bilinear_options;
  const bool alignCorners = opt->GetField<uint8_t>(o::kAlignCorners, 0) != 0;
  const bool halfPixel = opt->GetField<uint8_t>(o::kHalfPixelCenters, 0) != 0;
  // The two flags name different sampling grids, and the choice of flags below can express only
  // one of them.
  if (alignCorners && halfPixel) {
    return b.Fail("align_corners and half_pixel_centers cannot both be set");
  }
  // XNNPACK samples at half-pixel centres unless told otherwise.
  const uint32_t flags =
      alignCorners ? XNN_FLAG_ALIGN_CORNERS : (halfPixel ? 0 : XNN_FLAG_TENSORFLOW_LEGACY_MODE);
  uint32_t xId, yId;
  // |hw| holds height first, as in NHWC; batch and channels pass through unchanged.
  if (!b.InputValue(b.In(0), &xId) ||
      !b.OutputValue(b.Out(), Shape4(x.dims[0], hw[0], hw[1], x.dims[3]), &yId)) {
    return false;
  }
  return b.Check(xnn_define_static_resize_bilinear_2d(b.Subgraph(), static_cast<size_t>(hw[0]),
                                                      static_cast<size_t>(hw[1]), xId, yId, flags));
}

}  // namespace vmx
