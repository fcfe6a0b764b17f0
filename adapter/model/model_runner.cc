#include "adapter/model/model_runner.h"

#include <math.h>
#include <pthreadpool.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <xnnpack.h>

#include "adapter/model/graph_check.h"
#include "adapter/model/tflite_reader.h"
#include "support/alloc.h"

namespace vmx {

size_t ModelShape::Elements() const {
  size_t n = 1;
  for (int i = 0; i < rank; ++i) n *= static_cast<size_t>(dims[i]);
  return n;
}

namespace {

constexpr uint32_t kInputExternalId = 0;
constexpr uint32_t kOutputExternalId = 1;

void Format(char* error, size_t errorSize, const char* format, ...) __attribute__((format(printf, 3, 4)));
void Format(char* error, size_t errorSize, const char* format, ...) {
  if (error == nullptr || errorSize == 0) return;
  va_list args;
  va_start(args, format);
  vsnprintf(error, errorSize, format, args);
  va_end(args);
}

float HalfToFloat(uint16_t h) {
  const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
  const uint32_t exponent = (h >> 10) & 0x1fu;
  uint32_t mantissa = h & 0x3ffu;
  uint32_t bits;
  if (exponent == 0x1f) {
    bits = sign | 0x7f800000u | (mantissa << 13);
  } else if (exponent != 0) {
    bits = sign | ((exponent + 112u) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    bits = sign;
  } else {
    // Subnormal half: shift the mantissa up until its leading one becomes the implicit bit.
    uint32_t e = 113;
    while ((mantissa & 0x400u) == 0) {
      mantissa <<= 1;
      --e;
    }
    bits = sign | (e << 23) | ((mantissa & 0x3ffu) << 13);
  }
  float f;
  memcpy(&f, &bits, sizeof(f));
  return f;
}

}  // namespace

struct ModelRunner::Impl {
  pthreadpool_t pool = nullptr;
  xnn_subgraph_t subgraph = nullptr;
  xnn_runtime_t runtime = nullptr;
  // Static weights, one array per tensor; XNNPACK reads them for the runtime's whole life.
  float** constants = nullptr;
  size_t tensorCount = 0;
  float* input = nullptr;
  size_t inputCount = 0;
  float* output = nullptr;
  size_t outputCount = 0;

  ~Impl() {
    if (runtime != nullptr) xnn_delete_runtime(runtime);
    if (subgraph != nullptr) xnn_delete_subgraph(subgraph);
    if (pool != nullptr) pthreadpool_destroy(pool);
    if (constants != nullptr) {
      for (size_t i = 0; i < tensorCount; ++i) delete[] constants[i];
      delete[] constants;
    }
    delete[] input;
    delete[] output;
  }
};

namespace {

// Turns the verified model into one XNNPACK subgraph, copying every weight it needs.
class GraphBuilder {
 public:
  GraphBuilder(const tflite::Reader& reader, ModelRunner::Impl& impl, char* error, size_t errorSize)
      : r_(reader), impl_(impl), error_(error), errorSize_(errorSize) {}
  ~GraphBuilder() {
    delete[] valueIds_;
    delete[] shapes_;
    delete[] produced_;
  }

  bool Build(ModelShape* inputShape, ModelShape* outputShape);

 private:
  bool Fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool TensorShape(int t, ModelShape* s);
  bool RequireFloat(int t);
  bool Constant(int t, const float** data, size_t expectedElements);
  bool InputValue(int t, uint32_t* id);
  bool OutputValue(int t, const ModelShape& shape, uint32_t* id);
  bool DefineStatic(int t, const float* data, uint32_t* id);
  // The constant filter (input 1) and the optional bias (input 2, |channels| values) of a
  // convolution; a missing bias is XNN_INVALID_VALUE_ID.
  bool FilterAndBias(size_t inputs, size_t filterElements, int channels, uint32_t* filterId,
                     uint32_t* biasId);
  bool Activation(int8_t act, float* lo, float* hi);
  bool Check(xnn_status status);
  bool Arity(size_t inputs, size_t outputs, bool lastOptional = false);
  int In(size_t k) const { return ins_->Get(static_cast<flatbuffers::uoffset_t>(k)); }
  int Out() const { return outs_->Get(0); }
  const tflite::Table* Options(uint8_t type);

  bool Dequantize();
  bool Conv2D();
  bool DepthwiseConv2D();
  bool AveragePool2D();
  bool Mean();
  bool Binary(bool multiply);
  bool Unary(int32_t code);
  bool ResizeBilinear();
  bool TransposeConvBias();

  const tflite::Reader& r_;
  ModelRunner::Impl& impl_;
  char* error_;
  size_t errorSize_;
  uint32_t* valueIds_ = nullptr;
  ModelShape* shapes_ = nullptr;
  bool* produced_ = nullptr;
  int modelInput_ = -1;
  int modelOutput_ = -1;
  size_t opIndex_ = 0;
  char opName_[64] = {0};
  const tflite::IntVector* ins_ = nullptr;
  const tflite::IntVector* outs_ = nullptr;
};

bool GraphBuilder::Fail(const char* format, ...) {
  char detail[320];
  va_list args;
  va_start(args, format);
  vsnprintf(detail, sizeof(detail), format, args);
  va_end(args);
  if (opName_[0] != '\0') {
    Format(error_, errorSize_, "%s (operator %lu): %s", opName_, static_cast<unsigned long>(opIndex_),
           detail);
  } else {
    Format(error_, errorSize_, "%s", detail);
  }
  return false;
}

bool GraphBuilder::Check(xnn_status status) {
  if (status == xnn_status_success) return true;
  if (status == xnn_status_out_of_memory) return Fail("out of memory");
  return Fail("XNNPACK refused the operator (status %d)", static_cast<int>(status));
}

bool GraphBuilder::TensorShape(int t, ModelShape* s) {
  if (shapes_[t].rank >= 0) {
    *s = shapes_[t];
    return true;
  }
  const tflite::IntVector* dims = r_.TensorShape(static_cast<size_t>(t));
  ModelShape shape;
  const size_t rank = dims ? dims->size() : 0;
  if (rank > 4)
    return Fail("tensor '%s' has %lu dimensions, at most 4 are supported", r_.TensorName(t),
                static_cast<unsigned long>(rank));
  shape.rank = static_cast<int>(rank);
  size_t elements = 1;
  for (int i = 0; i < shape.rank; ++i) {
    shape.dims[i] = dims->Get(static_cast<flatbuffers::uoffset_t>(i));
    if (shape.dims[i] < 1 || shape.dims[i] > kMaxModelDimension) {
      return Fail("tensor '%s' has dimension %d of size %d", r_.TensorName(t), i, shape.dims[i]);
    }
    elements *= static_cast<size_t>(shape.dims[i]);
    if (elements > kMaxModelTensorElements) {
      return Fail("tensor '%s' has more than %lu elements", r_.TensorName(t),
                  static_cast<unsigned long>(kMaxModelTensorElements));
    }
  }
  shapes_[t] = shape;
  *s = shape;
  return true;
}

bool GraphBuilder::RequireFloat(int t) {
  const int8_t type = r_.TensorTypeOf(static_cast<size_t>(t));
  if (impl_.constants[t] != nullptr || type == tflite::kFloat32) return true;
  const char* name = tflite::TensorTypeName(type);
  if (name != nullptr) {
    return Fail("tensor '%s' has type %s, only FLOAT32 is supported", r_.TensorName(t), name);
  }
  return Fail("tensor '%s' has unknown type %d", r_.TensorName(t), type);
}

// The float32 data of constant tensor |t|, copied out of the model on first use.
bool GraphBuilder::Constant(int t, const float** data, size_t expectedElements) {
  ModelShape shape;
  if (!TensorShape(t, &shape) || !RequireFloat(t)) return false;
  if (shape.Elements() != expectedElements) {
    return Fail("constant '%s' has %lu elements, expected %lu", r_.TensorName(t),
                static_cast<unsigned long>(shape.Elements()), static_cast<unsigned long>(expectedElements));
  }
  if (impl_.constants[t] == nullptr) {
    const tflite::ByteVector* bytes = r_.TensorData(static_cast<size_t>(t));
    if (bytes == nullptr) return Fail("tensor '%s' must be a constant", r_.TensorName(t));
    if (bytes->size() != expectedElements * sizeof(float)) {
      return Fail("constant '%s' holds %u bytes, its shape needs %lu", r_.TensorName(t), bytes->size(),
                  static_cast<unsigned long>(expectedElements * sizeof(float)));
    }
    float* copy = NewArray<float>(expectedElements);
    if (copy == nullptr) return Fail("out of memory for constant '%s'", r_.TensorName(t));
    memcpy(copy, bytes->data(), expectedElements * sizeof(float));
    impl_.constants[t] = copy;
  }
  *data = impl_.constants[t];
  return true;
}

bool GraphBuilder::DefineStatic(int t, const float* data, uint32_t* id) {
  if (valueIds_[t] != XNN_INVALID_VALUE_ID) {
    *id = valueIds_[t];
    return true;
  }
  size_t dims[4];
  for (int i = 0; i < shapes_[t].rank; ++i) dims[i] = static_cast<size_t>(shapes_[t].dims[i]);
  if (!Check(xnn_define_tensor_value(impl_.subgraph, xnn_datatype_fp32, static_cast<size_t>(shapes_[t].rank),
                                     dims, data, XNN_INVALID_VALUE_ID, 0, &valueIds_[t]))) {
    return false;
  }
  *id = valueIds_[t];
  return true;
}

// The value an operator reads: the model input, an earlier operator's output, or a constant.
bool GraphBuilder::InputValue(int t, uint32_t* id) {
  if (t < 0) return Fail("a required input is absent");
  ModelShape shape;
  if (!TensorShape(t, &shape) || !RequireFloat(t)) return false;
  if (produced_[t] || (valueIds_[t] != XNN_INVALID_VALUE_ID)) {
    *id = valueIds_[t];
    return true;
  }
  if (t == modelInput_) {
    size_t dims[4];
    for (int i = 0; i < shape.rank; ++i) dims[i] = static_cast<size_t>(shape.dims[i]);
    if (!Check(xnn_define_tensor_value(impl_.subgraph, xnn_datatype_fp32, static_cast<size_t>(shape.rank),
                                       dims, nullptr, kInputExternalId, XNN_VALUE_FLAG_EXTERNAL_INPUT,
                                       &valueIds_[t]))) {
      return false;
    }
    *id = valueIds_[t];
    return true;
  }
  if (impl_.constants[t] == nullptr && r_.TensorData(static_cast<size_t>(t)) == nullptr) {
    return Fail("tensor '%s' is read before any operator writes it", r_.TensorName(t));
  }
  const float* data = nullptr;
  return Constant(t, &data, shape.Elements()) && DefineStatic(t, data, id);
}

// The value an operator writes; |shape| is what the operator computes, checked against the file.
bool GraphBuilder::OutputValue(int t, const ModelShape& shape, uint32_t* id) {
  ModelShape declared;
  if (!TensorShape(t, &declared) || !RequireFloat(t)) return false;
  if (produced_[t] || t == modelInput_ || r_.TensorData(static_cast<size_t>(t)) != nullptr ||
      impl_.constants[t] != nullptr) {
    return Fail("tensor '%s' is written twice", r_.TensorName(t));
  }
  if (!SameShape(declared, shape)) {
    char a[64], b[64];
    ShapeText(declared, a, sizeof(a));
    ShapeText(shape, b, sizeof(b));
    return Fail("output '%s' is declared %s but the operator computes %s", r_.TensorName(t), a, b);
  }
  size_t dims[4];
  for (int i = 0; i < shape.rank; ++i) dims[i] = static_cast<size_t>(shape.dims[i]);
  const bool external = t == modelOutput_;
  if (!Check(xnn_define_tensor_value(impl_.subgraph, xnn_datatype_fp32, static_cast<size_t>(shape.rank), dims,
                                     nullptr, external ? kOutputExternalId : XNN_INVALID_VALUE_ID,
                                     external ? XNN_VALUE_FLAG_EXTERNAL_OUTPUT : 0, &valueIds_[t]))) {
    return false;
  }
  produced_[t] = true;
  *id = valueIds_[t];
  return true;
}

bool GraphBuilder::Activation(int8_t act, float* lo, float* hi) {
  switch (act) {
    case tflite::kActNone:
      *lo = -INFINITY;
      *hi = INFINITY;
      return true;
    case tflite::kActRelu:
      *lo = 0.0f;
      *hi = INFINITY;
      return true;
    case tflite::kActReluN1To1:
      *lo = -1.0f;
      *hi = 1.0f;
      return true;
    case tflite::kActRelu6:
      *lo = 0.0f;
      *hi = 6.0f;
      return true;
    default:
      return Fail("fused activation %d is not supported", act);
  }
}

bool GraphBuilder::Arity(size_t inputs, size_t outputs, bool lastOptional) {
  const size_t haveIn = ins_ ? ins_->size() : 0;
  const size_t haveOut = outs_ ? outs_->size() : 0;
  if (haveIn != inputs || haveOut != outputs) {
    return Fail("has %lu inputs and %lu outputs, expected %lu and %lu", static_cast<unsigned long>(haveIn),
                static_cast<unsigned long>(haveOut), static_cast<unsigned long>(inputs),
                static_cast<unsigned long>(outputs));
  }
  for (size_t k = 0; k < inputs; ++k) {
    if (In(k) < 0 && !(lastOptional && k + 1 == inputs)) {
      return Fail("input %lu is absent", static_cast<unsigned long>(k));
    }
  }
  return true;
}

const tflite::Table* GraphBuilder::Options(uint8_t type) {
  const tflite::Table* options = r_.OperatorOptions(opIndex_);
  if (options == nullptr || r_.OperatorOptionsType(opIndex_) != type) {
    Fail("options are missing or of the wrong kind");
    return nullptr;
  }
  return options;
}

// Float16 weights become float32 constants here; no node is needed at run time.
bool GraphBuilder::Dequantize() {
  if (!Arity(1, 1)) return false;
  const int in = In(0), out = Out();
  ModelShape inShape, outShape;
  if (!TensorShape(in, &inShape) || !TensorShape(out, &outShape)) return false;
  const tflite::ByteVector* bytes = r_.TensorData(static_cast<size_t>(in));
  if (r_.TensorTypeOf(static_cast<size_t>(in)) != tflite::kFloat16 || bytes == nullptr) {
    return Fail("only constant FLOAT16 weights can be dequantised");
  }
  if (r_.TensorTypeOf(static_cast<size_t>(out)) != tflite::kFloat32 || !SameShape(inShape, outShape) ||
      produced_[out] || impl_.constants[out] != nullptr ||
      r_.TensorData(static_cast<size_t>(out)) != nullptr) {
    return Fail("output '%s' must be a fresh FLOAT32 tensor of the input's shape", r_.TensorName(out));
  }
  const size_t n = inShape.Elements();
  if (bytes->size() != n * 2) {
    return Fail("constant '%s' holds %u bytes, its shape needs %lu", r_.TensorName(in), bytes->size(),
                static_cast<unsigned long>(n * 2));
  }
  float* expanded = NewArray<float>(n);
  if (expanded == nullptr) return Fail("out of memory");
  for (size_t i = 0; i < n; ++i) {
    uint16_t h;
    memcpy(&h, bytes->data() + 2 * i, sizeof(h));
    expanded[i] = HalfToFloat(h);
  }
  impl_.constants[out] = expanded;
  return true;
}

bool GraphBuilder::FilterAndBias(size_t inputs, size_t filterElements, int channels,
                                 uint32_t* filterId, uint32_t* biasId) {
  const float* filter;
  if (!Constant(In(1), &filter, filterElements) || !DefineStatic(In(1), filter, filterId)) {
    return false;
  }
  *biasId = XNN_INVALID_VALUE_ID;
  if (inputs < 3 || In(2) < 0) return true;
  const float* bias;
  return Constant(In(2), &bias, static_cast<size_t>(channels)) && DefineStatic(In(2), bias, biasId);
}

bool GraphBuilder::Conv2D() {
  const size_t inputs = ins_ ? ins_->size() : 0;
  if (!Arity(inputs == 2 ? 2 : 3, 1, inputs != 2)) return false;
  namespace o = tflite::conv2d_options;
  const tflite::Table* opt = Options(tflite::kOptionsConv2D);
  if (opt == nullptr) return false;
  ModelShape x, f;
  if (!TensorShape(In(0), &x) || !TensorShape(In(1), &f)) return false;
  if (x.rank != 4 || f.rank != 4) return Fail("input and filter must have 4 dimensions");
  const int cout = f.dims[0], kh = f.dims[1], kw = f.dims[2], groupIn = f.dims[3];
  if (x.dims[3] % groupIn != 0 || cout % (x.dims[3] / groupIn) != 0) {
    return Fail("filter of %d input channels does not divide the input's %d channels", groupIn, x.dims[3]);
  }
  const int groups = x.dims[3] / groupIn;
  const int8_t padding = opt->GetField<int8_t>(o::kPadding, tflite::kPaddingSame);
  Window wy, wx;
  if (!ComputeWindow(padding, x.dims[1], kh, opt->GetField<int32_t>(o::kStrideH, 0),
                     opt->GetField<int32_t>(o::kDilationH, 1), &wy) ||
      !ComputeWindow(padding, x.dims[2], kw, opt->GetField<int32_t>(o::kStrideW, 0),
                     opt->GetField<int32_t>(o::kDilationW, 1), &wx)) {
    return Fail("padding, strides or dilations do not fit the input");
  }
  float lo = -INFINITY, hi = INFINITY;
  if (!Activation(opt->GetField<int8_t>(o::kActivation, 0), &lo, &hi)) return false;
  uint32_t xId, fId, bId, yId;
  if (!InputValue(In(0), &xId) || !FilterAndBias(inputs, f.Elements(), cout, &fId, &bId)) {
    return false;
  }
  if (!OutputValue(Out(), Shape4(x.dims[0], wy.out, wx.out, cout), &yId)) return false;
  return Check(xnn_define_convolution_2d(
      impl_.subgraph, static_cast<uint32_t>(wy.before), static_cast<uint32_t>(wx.after),
      static_cast<uint32_t>(wy.after), static_cast<uint32_t>(wx.before), static_cast<uint32_t>(kh),
      static_cast<uint32_t>(kw), static_cast<uint32_t>(opt->GetField<int32_t>(o::kStrideH, 0)),
      static_cast<uint32_t>(opt->GetField<int32_t>(o::kStrideW, 0)),
      static_cast<uint32_t>(opt->GetField<int32_t>(o::kDilationH, 1)),
      static_cast<uint32_t>(opt->GetField<int32_t>(o::kDilationW, 1)), static_cast<uint32_t>(groups),
      static_cast<size_t>(groupIn), static_cast<size_t>(cout / groups), lo, hi, xId, fId, bId, yId, 0));
}

bool GraphBuilder::DepthwiseConv2D() {
  const size_t inputs = ins_ ? ins_->size() : 0;
  if (!Arity(inputs == 2 ? 2 : 3, 1, inputs != 2)) return false;
  namespace o = tflite::depthwise_options;
  const tflite::Table* opt = Options(tflite::kOptionsDepthwiseConv2D);
  if (opt == nullptr) return false;
  ModelShape x, f;
  if (!TensorShape(In(0), &x) || !TensorShape(In(1), &f)) return false;
  if (x.rank != 4 || f.rank != 4 || f.dims[0] != 1)
    return Fail("input and filter must be [N,H,W,C] and [1,H,W,C]");
  const int cout = f.dims[3], kh = f.dims[1], kw = f.dims[2];
  if (cout % x.dims[3] != 0)
    return Fail("filter channels %d are no multiple of the input's %d", cout, x.dims[3]);
  const int multiplier = cout / x.dims[3];
  const int8_t padding = opt->GetField<int8_t>(o::kPadding, tflite::kPaddingSame);
  const int sh = opt->GetField<int32_t>(o::kStrideH, 0), sw = opt->GetField<int32_t>(o::kStrideW, 0);
  const int dh = opt->GetField<int32_t>(o::kDilationH, 1), dw = opt->GetField<int32_t>(o::kDilationW, 1);
  Window wy, wx;
  if (!ComputeWindow(padding, x.dims[1], kh, sh, dh, &wy) ||
      !ComputeWindow(padding, x.dims[2], kw, sw, dw, &wx)) {
    return Fail("padding, strides or dilations do not fit the input");
  }
  float lo = -INFINITY, hi = INFINITY;
  if (!Activation(opt->GetField<int8_t>(o::kActivation, 0), &lo, &hi)) return false;
  uint32_t xId, fId, bId, yId;
  if (!InputValue(In(0), &xId) || !FilterAndBias(inputs, f.Elements(), cout, &fId, &bId)) {
    return false;
  }
  if (!OutputValue(Out(), Shape4(x.dims[0], wy.out, wx.out, cout), &yId)) return false;
  return Check(xnn_define_depthwise_convolution_2d(
      impl_.subgraph, static_cast<uint32_t>(wy.before), static_cast<uint32_t>(wx.after),
      static_cast<uint32_t>(wy.after), static_cast<uint32_t>(wx.before), static_cast<uint32_t>(kh),
      static_cast<uint32_t>(kw), static_cast<uint32_t>(sh), static_cast<uint32_t>(sw),
      static_cast<uint32_t>(dh), static_cast<uint32_t>(dw), static_cast<uint32_t>(multiplier),
      static_cast<size_t>(x.dims[3]), lo, hi, xId, fId, bId, yId, 0));
}

bool GraphBuilder::AveragePool2D() {
  if (!Arity(1, 1)) return false;
  namespace o = tflite::pool2d_options;
  const tflite::Table* opt = Options(tflite::kOptionsPool2D);
  if (opt == nullptr) return false;
  ModelShape x;
  if (!TensorShape(In(0), &x)) return false;
  if (x.rank != 4) return Fail("input must have 4 dimensions");
  const int fh = opt->GetField<int32_t>(o::kFilterH, 0), fw = opt->GetField<int32_t>(o::kFilterW, 0);
  const int sh = opt->GetField<int32_t>(o::kStrideH, 0), sw = opt->GetField<int32_t>(o::kStrideW, 0);
  Window wy, wx;
  if (!ComputeWindow(opt->GetField<int8_t>(o::kPadding, tflite::kPaddingSame), x.dims[1], fh, sh, 1, &wy) ||
      !ComputeWindow(opt->GetField<int8_t>(o::kPadding, tflite::kPaddingSame), x.dims[2], fw, sw, 1, &wx)) {
    return Fail("padding, strides or filter size do not fit the input");
  }
  float lo = -INFINITY, hi = INFINITY;
  if (!Activation(opt->GetField<int8_t>(o::kActivation, 0), &lo, &hi)) return false;
  uint32_t xId, yId;
  if (!InputValue(In(0), &xId) || !OutputValue(Out(), Shape4(x.dims[0], wy.out, wx.out, x.dims[3]), &yId)) {
    return false;
  }
  if (fh == x.dims[1] && fw == x.dims[2] && wy.out == 1 && wx.out == 1) {
    return Check(xnn_define_global_average_pooling_2d(impl_.subgraph, lo, hi, xId, yId, 0));
  }
  return Check(xnn_define_average_pooling_2d(
      impl_.subgraph, static_cast<uint32_t>(wy.before), static_cast<uint32_t>(wx.after),
      static_cast<uint32_t>(wy.after), static_cast<uint32_t>(wx.before), static_cast<uint32_t>(fh),
      static_cast<uint32_t>(fw), static_cast<uint32_t>(sh), static_cast<uint32_t>(sw), lo, hi, xId, yId, 0));
}

// Only the mean over height and width, which is global average pooling.
bool GraphBuilder::Mean() {
  if (!Arity(2, 1)) return false;
  const tflite::Table* opt = Options(tflite::kOptionsReducer);
  if (opt == nullptr) return false;
  ModelShape x, axesShape;
  if (!TensorShape(In(0), &x) || !TensorShape(In(1), &axesShape)) return false;
  if (x.rank != 4 || x.dims[0] != 1) return Fail("input must be [1,H,W,C]");
  const tflite::ByteVector* axes = r_.TensorData(static_cast<size_t>(In(1)));
  if (r_.TensorTypeOf(static_cast<size_t>(In(1))) != tflite::kInt32 || axes == nullptr ||
      axes->size() != 4 * axesShape.Elements()) {
    return Fail("axes must be a constant INT32 tensor");
  }
  bool height = false, width = false, other = false;
  for (size_t i = 0; i < axesShape.Elements(); ++i) {
    int32_t a;
    memcpy(&a, axes->data() + 4 * i, sizeof(a));
    if (a < 0) a += 4;
    if (a == 1)
      height = true;
    else if (a == 2)
      width = true;
    else
      other = true;
  }
  if (!height || !width || other) return Fail("only the mean over height and width is supported");
  const bool keepDims = opt->GetField<uint8_t>(tflite::reducer_options::kKeepDims, 0) != 0;
  ModelShape declared;
  if (!TensorShape(Out(), &declared)) return false;
  ModelShape reduced = Shape4(1, 1, 1, x.dims[3]);
  if (!keepDims) {
    ModelShape flat;
    flat.rank = 2;
    flat.dims[0] = 1;
    flat.dims[1] = x.dims[3];
    if (!SameShape(declared, flat))
      return Fail("output '%s' must be [1,%d]", r_.TensorName(Out()), x.dims[3]);
    // With a batch of one, [1,C] and [1,1,1,C] broadcast alike; later operators see the latter.
    shapes_[Out()] = reduced;
  }
  uint32_t xId, yId;
  if (!InputValue(In(0), &xId) || !OutputValue(Out(), reduced, &yId)) return false;
  return Check(xnn_define_global_average_pooling_2d(impl_.subgraph, -INFINITY, INFINITY, xId, yId, 0));
}

bool GraphBuilder::Binary(bool multiply) {
  if (!Arity(2, 1)) return false;
  const tflite::Table* opt = Options(multiply ? tflite::kOptionsMul : tflite::kOptionsAdd);
  if (opt == nullptr) return false;
  ModelShape a, b;
  if (!TensorShape(In(0), &a) || !TensorShape(In(1), &b)) return false;
  ModelShape out;
  out.rank = a.rank > b.rank ? a.rank : b.rank;
  for (int i = 0; i < out.rank; ++i) {
    const int da = i < out.rank - a.rank ? 1 : a.dims[i - (out.rank - a.rank)];
    const int db = i < out.rank - b.rank ? 1 : b.dims[i - (out.rank - b.rank)];
    if (da != db && da != 1 && db != 1) return Fail("shapes of the two inputs do not broadcast");
    out.dims[i] = da > db ? da : db;
  }
  float lo = -INFINITY, hi = INFINITY;
  if (!Activation(opt->GetField<int8_t>(tflite::arithmetic_options::kActivation, 0), &lo, &hi)) return false;
  uint32_t aId, bId, yId;
  if (!InputValue(In(0), &aId) || !InputValue(In(1), &bId) || !OutputValue(Out(), out, &yId)) return false;
  return Check(multiply ? xnn_define_multiply2(impl_.subgraph, lo, hi, aId, bId, yId, 0)
                        : xnn_define_add2(impl_.subgraph, lo, hi, aId, bId, yId, 0));
}

bool GraphBuilder::Unary(int32_t code) {
  if (!Arity(1, 1)) return false;
  ModelShape x;
  uint32_t xId, yId;
  if (!TensorShape(In(0), &x) || !InputValue(In(0), &xId) || !OutputValue(Out(), x, &yId)) return false;
  switch (code) {
    case tflite::kOpHardSwish:
      return Check(xnn_define_hardswish(impl_.subgraph, xId, yId, 0));
    case tflite::kOpLogistic:
      return Check(xnn_define_sigmoid(impl_.subgraph, xId, yId, 0));
    case tflite::kOpRelu:
      return Check(xnn_define_clamp(impl_.subgraph, 0.0f, INFINITY, xId, yId, 0));
    case tflite::kOpRelu6:
      return Check(xnn_define_clamp(impl_.subgraph, 0.0f, 6.0f, xId, yId, 0));
    default:
      return Check(xnn_define_clamp(impl_.subgraph, -1.0f, 1.0f, xId, yId, 0));
  }
}

bool GraphBuilder::ResizeBilinear() {
  if (!Arity(2, 1)) return false;
  const tflite::Table* opt = Options(tflite::kOptionsResizeBilinear);
  if (opt == nullptr) return false;
  ModelShape x, sizeShape, declared;
  if (!TensorShape(In(0), &x) || !TensorShape(In(1), &sizeShape) || !TensorShape(Out(), &declared))
    return false;
  if (x.rank != 4) return Fail("input must have 4 dimensions");
  const tflite::ByteVector* size = r_.TensorData(static_cast<size_t>(In(1)));
  if (r_.TensorTypeOf(static_cast<size_t>(In(1))) != tflite::kInt32 || size == nullptr || size->size() != 8 ||
      sizeShape.Elements() != 2) {
    return Fail("the output size must be a constant INT32 tensor of two values");
  }
  int32_t hw[2];
  memcpy(hw, size->data(), sizeof(hw));
  if (hw[0] < 1 || hw[1] < 1 || hw[0] > kMaxModelDimension || hw[1] > kMaxModelDimension) {
    return Fail("output size %d x %d is not supported", hw[1], hw[0]);
  }
  const bool alignCorners = opt->GetField<uint8_t>(tflite::resize_bilinear_options::kAlignCorners, 0) != 0;
  const bool halfPixel = opt->GetField<uint8_t>(tflite::resize_bilinear_options::kHalfPixelCenters, 0) != 0;
  if (alignCorners && halfPixel) return Fail("align_corners and half_pixel_centers cannot both be set");
  // XNNPACK samples at half-pixel centres unless told otherwise.
  const uint32_t flags =
      alignCorners ? XNN_FLAG_ALIGN_CORNERS : (halfPixel ? 0 : XNN_FLAG_TENSORFLOW_LEGACY_MODE);
  uint32_t xId, yId;
  if (!InputValue(In(0), &xId) || !OutputValue(Out(), Shape4(x.dims[0], hw[0], hw[1], x.dims[3]), &yId)) {
    return false;
  }
  return Check(xnn_define_static_resize_bilinear_2d(impl_.subgraph, static_cast<size_t>(hw[0]),
                                                    static_cast<size_t>(hw[1]), xId, yId, flags));
}

bool GraphBuilder::TransposeConvBias() {
  if (!Arity(3, 1)) return false;
  const tflite::ByteVector* custom = r_.OperatorCustomOptions(opIndex_);
  if (custom == nullptr || custom->size() != kTransposeConvOptionsSize) {
    return Fail("custom options must be %lu bytes", static_cast<unsigned long>(kTransposeConvOptionsSize));
  }
  int32_t params[3];
  memcpy(params, custom->data(), sizeof(params));
  const int32_t padding = params[0], sw = params[1], sh = params[2];
  if ((padding != kCustomPaddingSame && padding != kCustomPaddingValid) || sw < 1 || sh < 1 ||
      sw > kMaxModelDimension || sh > kMaxModelDimension) {
    return Fail("padding %d or strides %d x %d are not supported", padding, sw, sh);
  }
  ModelShape x, f;
  if (!TensorShape(In(0), &x) || !TensorShape(In(1), &f)) return false;
  if (x.rank != 4 || f.rank != 4 || f.dims[3] != x.dims[3]) {
    return Fail("input and weights must be [N,H,W,C] and [O,H,W,C] with the same C");
  }
  const int cout = f.dims[0], kh = f.dims[1], kw = f.dims[2];
  const bool same = padding == kCustomPaddingSame;
  const int64_t outH64 = same ? int64_t{x.dims[1]} * sh : int64_t{x.dims[1] - 1} * sh + kh;
  const int64_t outW64 = same ? int64_t{x.dims[2]} * sw : int64_t{x.dims[2] - 1} * sw + kw;
  if (outH64 > kMaxModelDimension || outW64 > kMaxModelDimension) return Fail("output would be too large");
  const int outH = static_cast<int>(outH64), outW = static_cast<int>(outW64);
  // Padding as for the forward convolution from the output back to the input; where the kernel is
  // smaller than the stride, the missing rows and columns at the end carry the bias alone.
  const int totalH = (x.dims[1] - 1) * sh + kh - outH;
  const int totalW = (x.dims[2] - 1) * sw + kw - outW;
  const uint32_t padTop = totalH > 0 ? static_cast<uint32_t>(totalH / 2) : 0;
  const uint32_t padBottom = totalH > 0 ? static_cast<uint32_t>(totalH - totalH / 2) : 0;
  const uint32_t padLeft = totalW > 0 ? static_cast<uint32_t>(totalW / 2) : 0;
  const uint32_t padRight = totalW > 0 ? static_cast<uint32_t>(totalW - totalW / 2) : 0;
  const uint32_t adjustH = totalH < 0 ? static_cast<uint32_t>(-totalH) : 0;
  const uint32_t adjustW = totalW < 0 ? static_cast<uint32_t>(-totalW) : 0;
  uint32_t xId, fId, bId, yId;
  const float* filter;
  const float* bias;
  if (!InputValue(In(0), &xId) || !Constant(In(1), &filter, f.Elements()) ||
      !DefineStatic(In(1), filter, &fId) || !Constant(In(2), &bias, static_cast<size_t>(cout)) ||
      !DefineStatic(In(2), bias, &bId) || !OutputValue(Out(), Shape4(x.dims[0], outH, outW, cout), &yId)) {
    return false;
  }
  return Check(xnn_define_deconvolution_2d(
      impl_.subgraph, padTop, padRight, padBottom, padLeft, adjustH, adjustW, static_cast<uint32_t>(kh),
      static_cast<uint32_t>(kw), static_cast<uint32_t>(sh), static_cast<uint32_t>(sw), 1, 1, 1,
      static_cast<size_t>(x.dims[3]), static_cast<size_t>(cout), -INFINITY, INFINITY, xId, fId, bId, yId, 0));
}

bool GraphBuilder::Build(ModelShape* inputShape, ModelShape* outputShape) {
  const size_t tensors = r_.TensorCount();
  if (r_.Inputs() == nullptr || r_.Inputs()->size() != 1 || r_.Outputs() == nullptr ||
      r_.Outputs()->size() != 1) {
    return Fail("model must have exactly one input and one output");
  }
  modelInput_ = r_.Inputs()->Get(0);
  modelOutput_ = r_.Outputs()->Get(0);
  impl_.tensorCount = tensors;
  impl_.constants = NewArray<float*>(tensors);
  valueIds_ = NewArray<uint32_t>(tensors);
  shapes_ = NewArray<ModelShape>(tensors);
  produced_ = NewArray<bool>(tensors);
  if (impl_.constants == nullptr || valueIds_ == nullptr || shapes_ == nullptr || produced_ == nullptr) {
    delete[] impl_.constants;
    impl_.constants = nullptr;
    return Fail("out of memory for %lu tensors", static_cast<unsigned long>(tensors));
  }
  for (size_t t = 0; t < tensors; ++t) {
    impl_.constants[t] = nullptr;
    valueIds_[t] = XNN_INVALID_VALUE_ID;
    shapes_[t].rank = -1;
    produced_[t] = false;
  }
  for (size_t t = 0; t < tensors; ++t) {
    if (r_.TensorIsSparse(t)) return Fail("tensor '%s' is sparse, which is not supported", r_.TensorName(t));
  }
  if (!TensorShape(modelInput_, inputShape) || !RequireFloat(modelInput_)) return false;
  if (inputShape->rank != 4 || inputShape->dims[0] != 1) return Fail("model input must be [1,H,W,C]");
  if (r_.TensorData(static_cast<size_t>(modelInput_)) != nullptr) return Fail("model input is a constant");
  if (!TensorShape(modelOutput_, outputShape) || !RequireFloat(modelOutput_)) return false;

  if (!Check(xnn_create_subgraph(2, 0, &impl_.subgraph))) return false;
  for (size_t i = 0; i < r_.OperatorCount(); ++i) {
    opIndex_ = i;
    r_.OperatorName(i, opName_, sizeof(opName_));
    ins_ = r_.OperatorInputs(i);
    outs_ = r_.OperatorOutputs(i);
    const int32_t code = r_.OperatorBuiltinCode(i);
    bool ok;
    switch (code) {
      case tflite::kOpDequantize:
        ok = Dequantize();
        break;
      case tflite::kOpConv2D:
        ok = Conv2D();
        break;
      case tflite::kOpDepthwiseConv2D:
        ok = DepthwiseConv2D();
        break;
      case tflite::kOpAveragePool2D:
        ok = AveragePool2D();
        break;
      case tflite::kOpMean:
        ok = Mean();
        break;
      case tflite::kOpAdd:
        ok = Binary(false);
        break;
      case tflite::kOpMul:
        ok = Binary(true);
        break;
      case tflite::kOpHardSwish:
      case tflite::kOpLogistic:
      case tflite::kOpRelu:
      case tflite::kOpRelu6:
      case tflite::kOpReluN1To1:
        ok = Unary(code);
        break;
      case tflite::kOpResizeBilinear:
        ok = ResizeBilinear();
        break;
      case tflite::kOpCustom:
        if (strcmp(r_.OperatorCustomCode(i), kTransposeConvBias) == 0) {
          ok = TransposeConvBias();
        } else {
          ok = Fail("custom operator is not supported");
        }
        break;
      default:
        ok = Fail("operator is not supported");
        break;
    }
    if (!ok) return false;
  }
  opName_[0] = '\0';
  if (!produced_[modelOutput_])
    return Fail("no operator writes the model output '%s'", r_.TensorName(modelOutput_));
  if (valueIds_[modelInput_] == XNN_INVALID_VALUE_ID) return Fail("no operator reads the model input");
  return true;
}

}  // namespace

std::unique_ptr<ModelRunner> ModelRunner::Create(const uint8_t* bytes, size_t size, int threads, char* error,
                                                 size_t errorSize) {
  Format(error, errorSize, "%s", "");
  if (threads < 0) {
    Format(error, errorSize, "thread count %d is negative", threads);
    return nullptr;
  }
  // The flatbuffer accessors load scalars in place, so they need the bytes 8-byte aligned.
  std::unique_ptr<uint64_t[]> aligned;
  if (bytes != nullptr && reinterpret_cast<uintptr_t>(bytes) % alignof(uint64_t) != 0) {
    aligned.reset(NewArray<uint64_t>(size / sizeof(uint64_t) + 1));
    if (!aligned) {
      Format(error, errorSize, "out of memory for an aligned copy of %lu model bytes",
             static_cast<unsigned long>(size));
      return nullptr;
    }
    memcpy(aligned.get(), bytes, size);
    bytes = reinterpret_cast<const uint8_t*>(aligned.get());
  }
  tflite::Reader reader;
  if (!reader.Open(bytes, size, error, errorSize) || !CheckGraph(reader, error, errorSize)) return nullptr;
  // Initialising again is cheap and harmless; XNNPACK does its set-up once per process.
  if (xnn_initialize(nullptr) != xnn_status_success) {
    Format(error, errorSize, "XNNPACK cannot run on this processor");
    return nullptr;
  }
  std::unique_ptr<ModelRunner> runner(NewObject<ModelRunner>(PrivateTag{}));
  Impl* impl = NewObject<Impl>();
  if (!runner || impl == nullptr) {
    delete impl;
    Format(error, errorSize, "out of memory");
    return nullptr;
  }
  runner->impl_ = impl;
  {
    GraphBuilder builder(reader, *impl, error, errorSize);
    if (!builder.Build(&runner->inputShape_, &runner->outputShape_)) return nullptr;
  }
  if (threads != 1) {
    impl->pool = pthreadpool_create(static_cast<size_t>(threads));
    if (impl->pool == nullptr) {
      Format(error, errorSize, "thread pool of %d threads not created", threads);
      return nullptr;
    }
  }
  xnn_status status = xnn_create_runtime_v2(impl->subgraph, impl->pool, 0, &impl->runtime);
  if (status != xnn_status_success) {
    Format(error, errorSize, "XNNPACK runtime not created (status %d)", static_cast<int>(status));
    return nullptr;
  }
  xnn_delete_subgraph(impl->subgraph);
  impl->subgraph = nullptr;
  // XNNPACK may read a little past the end of its inputs.
  impl->inputCount = runner->inputShape_.Elements();
  impl->outputCount = runner->outputShape_.Elements();
  impl->input = NewArray<float>(impl->inputCount + XNN_EXTRA_BYTES / sizeof(float));
  impl->output = NewArray<float>(impl->outputCount + XNN_EXTRA_BYTES / sizeof(float));
  if (impl->input == nullptr || impl->output == nullptr) {
    Format(error, errorSize, "out of memory for the input and output");
    return nullptr;
  }
  memset(impl->input, 0, (impl->inputCount + XNN_EXTRA_BYTES / sizeof(float)) * sizeof(float));
  const xnn_external_value externals[2] = {{kInputExternalId, impl->input},
                                           {kOutputExternalId, impl->output}};
  status = xnn_setup_runtime(impl->runtime, 2, externals);
  if (status != xnn_status_success) {
    Format(error, errorSize, "XNNPACK runtime not set up (status %d)", static_cast<int>(status));
    return nullptr;
  }
  return runner;
}

ModelRunner::~ModelRunner() { delete impl_; }

bool ModelRunner::Run(const float* input, size_t inputCount, float* output, size_t outputCount, char* error,
                      size_t errorSize) {
  if (input == nullptr || output == nullptr || inputCount != impl_->inputCount ||
      outputCount < impl_->outputCount) {
    Format(error, errorSize, "run needs %lu input and %lu output floats, got %lu and %lu",
           static_cast<unsigned long>(impl_->inputCount), static_cast<unsigned long>(impl_->outputCount),
           static_cast<unsigned long>(inputCount), static_cast<unsigned long>(outputCount));
    return false;
  }
  memcpy(impl_->input, input, inputCount * sizeof(float));
  const xnn_status status = xnn_invoke_runtime(impl_->runtime);
  if (status != xnn_status_success) {
    Format(error, errorSize, "XNNPACK run failed (status %d)", static_cast<int>(status));
    return false;
  }
  memcpy(output, impl_->output, impl_->outputCount * sizeof(float));
  return true;
}

}  // namespace vmx
