#include "adapter/model/graph_check.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "adapter/model/operator_cursor.h"
#include "adapter/model/tflite_reader.h"
#include "support/alloc.h"

namespace vmx {

namespace {

namespace tfl = tflite;

class GraphCheck : public OperatorCursor {
 public:
  GraphCheck(const tfl::Reader& reader, char* error, size_t errorSize)
      : OperatorCursor(reader, error, errorSize) {}
  ~GraphCheck() {
    delete[] writer_;
    delete[] read_;
    delete[] constant_;
    delete[] shapes_;
  }

  bool Run();

 private:
  bool HasData(int t) const { return r_.TensorData(static_cast<size_t>(t)) != nullptr; }

  bool Shape(int t, ModelShape* s);
  bool RequireType(int t, int8_t type);
  bool ConstantBytes(int t, const ModelShape& s, size_t elementSize);

  // Input |k| as a value: the model input, what an earlier operator wrote, or a float32 constant.
  bool Value(size_t k, ModelShape* s);
  // Input |k| as float32 weights of |elements| values: stored data or a dequantised constant.
  bool Weights(size_t k, size_t elements);
  // Input |k| as a constant INT32 tensor; its data in |data|.
  bool IntConstant(size_t k, ModelShape* s, const tfl::ByteVector** data);
  // The operator's one output, of the shape |computed| the operator makes from its inputs.
  bool Write(const ModelShape& computed);

  bool Dequantize();
  bool Convolution(bool depthwise);
  bool AveragePool();
  bool Mean();
  bool Binary(uint8_t optionsType);
  bool Unary();
  bool ResizeBilinear();
  bool TransposeConv();

  // Per tensor: the operator that writes it (-1 none), whether a later one reads it, whether it
  // is a constant (stored data or a dequantised copy), and its shape once known.
  int* writer_ = nullptr;
  bool* read_ = nullptr;
  bool* constant_ = nullptr;
  ModelShape* shapes_ = nullptr;
  int modelInput_ = -1;
  int modelOutput_ = -1;
};

bool GraphCheck::Shape(int t, ModelShape* s) {
  if (shapes_[t].rank >= 0) {
    *s = shapes_[t];
    return true;
  }
  const tfl::IntVector* dims = r_.TensorShape(static_cast<size_t>(t));
  const size_t rank = dims ? dims->size() : 0;
  if (rank > 4) {
    return Fail("tensor '%s' has %lu dimensions, at most 4 are supported", Name(t),
                static_cast<unsigned long>(rank));
  }
  ModelShape shape;
  shape.rank = static_cast<int>(rank);
  size_t elements = 1;
  for (int i = 0; i < shape.rank; ++i) {
    shape.dims[i] = dims->Get(static_cast<flatbuffers::uoffset_t>(i));
    if (shape.dims[i] < 1 || shape.dims[i] > kMaxModelDimension) {
      return Fail("tensor '%s' has dimension %d of size %d", Name(t), i, shape.dims[i]);
    }
    elements *= static_cast<size_t>(shape.dims[i]);
    if (elements > kMaxModelTensorElements) {
      return Fail("tensor '%s' has more than %lu elements", Name(t),
                  static_cast<unsigned long>(kMaxModelTensorElements));
    }
  }
  shapes_[t] = shape;
  *s = shape;
  return true;
}

bool GraphCheck::RequireType(int t, int8_t type) {
  const int8_t have = r_.TensorTypeOf(static_cast<size_t>(t));
  if (have == type) return true;
  const char* name = tfl::TensorTypeName(have);
  if (name == nullptr) return Fail("tensor '%s' has unknown type %d", Name(t), have);
  return Fail("tensor '%s' has type %s, only %s is supported", Name(t), name, tfl::TensorTypeName(type));
}

bool GraphCheck::ConstantBytes(int t, const ModelShape& s, size_t elementSize) {
  const tfl::ByteVector* bytes = r_.TensorData(static_cast<size_t>(t));
  if (bytes->size() != s.Elements() * elementSize) {
    return Fail("constant '%s' holds %u bytes, its shape needs %lu", Name(t), bytes->size(),
                static_cast<unsigned long>(s.Elements() * elementSize));
  }
  return true;
}

bool GraphCheck::Value(size_t k, ModelShape* s) {
  const int t = In(k);
  if (!Shape(t, s)) return false;
  if (t != modelInput_ && !constant_[t] && writer_[t] < 0) {
    if (!HasData(t)) return Fail("tensor '%s' is read before any operator writes it", Name(t));
    // Stored float32 data; a dequantised copy was checked when it was written.
    if (!RequireType(t, tfl::kFloat32) || !ConstantBytes(t, *s, sizeof(float))) return false;
  }
  read_[t] = true;
  return true;
}

bool GraphCheck::Weights(size_t k, size_t elements) {
  const int t = In(k);
  ModelShape s;
  if (!Shape(t, &s)) return false;
  if (!constant_[t]) {
    if (!HasData(t)) return Fail("tensor '%s' must be a constant", Name(t));
    if (!RequireType(t, tfl::kFloat32)) return false;
  }
  if (s.Elements() != elements) {
    return Fail("constant '%s' has %lu elements, expected %lu", Name(t),
                static_cast<unsigned long>(s.Elements()), static_cast<unsigned long>(elements));
  }
  if (HasData(t) && !ConstantBytes(t, s, sizeof(float))) return false;
  read_[t] = true;
  return true;
}

bool GraphCheck::IntConstant(size_t k, ModelShape* s, const tfl::ByteVector** data) {
  const int t = In(k);
  if (!Shape(t, s)) return false;
  *data = r_.TensorData(static_cast<size_t>(t));
  if (*data == nullptr || r_.TensorTypeOf(static_cast<size_t>(t)) != tfl::kInt32) {
    return Fail("input %lu ('%s') must be a constant INT32 tensor", static_cast<unsigned long>(k), Name(t));
  }
  if (!ConstantBytes(t, *s, sizeof(int32_t))) return false;
  read_[t] = true;
  return true;
}

bool GraphCheck::Write(const ModelShape& computed) {
  const int t = Out();
  ModelShape declared;
  if (!Shape(t, &declared) || !RequireType(t, tfl::kFloat32)) return false;
  if (writer_[t] >= 0 || t == modelInput_ || constant_[t] || HasData(t)) {
    return Fail("tensor '%s' is written twice", Name(t));
  }
  if (!SameShape(declared, computed)) {
    char a[64], b[64];
    ShapeText(declared, ", ", a, sizeof(a));
    ShapeText(computed, ", ", b, sizeof(b));
    return Fail("output '%s' is declared %s but the operator computes %s", Name(t), a, b);
  }
  writer_[t] = static_cast<int>(OpIndex());
  return true;
}

// Float16 weights become a float32 constant of the same shape.
bool GraphCheck::Dequantize() {
  if (!Arity(1, 1)) return false;
  const int in = In(0);
  ModelShape s;
  if (!Shape(in, &s)) return false;
  if (!HasData(in) || r_.TensorTypeOf(static_cast<size_t>(in)) != tfl::kFloat16) {
    return Fail("only constant FLOAT16 weights can be dequantised");
  }
  if (!ConstantBytes(in, s, 2) || !Write(s)) return false;
  constant_[Out()] = true;
  return true;
}

bool GraphCheck::Convolution(bool depthwise) {
  const size_t inputs = InCount();
  if (!Arity(inputs == 2 ? 2 : 3, 1, inputs != 2)) return false;
  const tfl::Table* opt = Options(depthwise ? tfl::kOptionsDepthwiseConv2D : tfl::kOptionsConv2D);
  if (opt == nullptr) return false;
  ModelShape x, f;
  if (!Value(0, &x) || !Shape(In(1), &f)) return false;
  if (x.rank != 4 || f.rank != 4) return Fail("input and filter must have 4 dimensions");
  int cout;
  if (depthwise) {
    cout = f.dims[3];
    if (f.dims[0] != 1 || cout % x.dims[3] != 0) {
      return Fail("filter [1,H,W,%d] does not fit an input of %d channels", cout, x.dims[3]);
    }
  } else {
    cout = f.dims[0];
    if (x.dims[3] % f.dims[3] != 0 || cout % (x.dims[3] / f.dims[3]) != 0) {
      return Fail("filter of %d input channels does not divide the input's %d channels", f.dims[3],
                  x.dims[3]);
    }
  }
  // The two option tables share padding and strides; the dilations sit one field later in the
  // depthwise one, behind its depth multiplier.
  namespace c = tfl::conv2d_options;
  namespace d = tfl::depthwise_options;
  const int8_t padding = opt->GetField<int8_t>(depthwise ? d::kPadding : c::kPadding, tfl::kPaddingSame);
  const int sh = opt->GetField<int32_t>(depthwise ? d::kStrideH : c::kStrideH, 0);
  const int sw = opt->GetField<int32_t>(depthwise ? d::kStrideW : c::kStrideW, 0);
  const int dh = opt->GetField<int32_t>(depthwise ? d::kDilationH : c::kDilationH, 1);
  const int dw = opt->GetField<int32_t>(depthwise ? d::kDilationW : c::kDilationW, 1);
  Window wy, wx;
  if (!ComputeWindow(padding, x.dims[1], f.dims[1], sh, dh, &wy) ||
      !ComputeWindow(padding, x.dims[2], f.dims[2], sw, dw, &wx)) {
    return Fail("padding, strides or dilations do not fit the input");
  }
  if (!Weights(1, f.Elements())) return false;
  if (inputs == 3 && In(2) >= 0 && !Weights(2, static_cast<size_t>(cout))) return false;
  return Write(Shape4(x.dims[0], wy.out, wx.out, cout));
}

bool GraphCheck::AveragePool() {
  if (!Arity(1, 1)) return false;
  namespace o = tfl::pool2d_options;
  const tfl::Table* opt = Options(tfl::kOptionsPool2D);
  ModelShape x;
  if (opt == nullptr || !Value(0, &x)) return false;
  if (x.rank != 4) return Fail("input must have 4 dimensions");
  const int8_t padding = opt->GetField<int8_t>(o::kPadding, tfl::kPaddingSame);
  Window wy, wx;
  if (!ComputeWindow(padding, x.dims[1], opt->GetField<int32_t>(o::kFilterH, 0),
                     opt->GetField<int32_t>(o::kStrideH, 0), 1, &wy) ||
      !ComputeWindow(padding, x.dims[2], opt->GetField<int32_t>(o::kFilterW, 0),
                     opt->GetField<int32_t>(o::kStrideW, 0), 1, &wx)) {
    return Fail("padding, strides or filter size do not fit the input");
  }
  return Write(Shape4(x.dims[0], wy.out, wx.out, x.dims[3]));
}

bool GraphCheck::Mean() {
  if (!Arity(2, 1)) return false;
  const tfl::Table* opt = Options(tfl::kOptionsReducer);
  ModelShape x, axesShape;
  const tfl::ByteVector* axes = nullptr;
  if (opt == nullptr || !Value(0, &x) || !IntConstant(1, &axesShape, &axes)) return false;
  if (x.rank != 4 || x.dims[0] != 1) return Fail("input must be [1,H,W,C]");
  bool height = false, width = false, other = false;
  for (size_t i = 0; i < axesShape.Elements(); ++i) {
    int32_t a;
    memcpy(&a, axes->data() + 4 * i, sizeof(a));
    if (a < 0) a += 4;
    height |= a == 1;
    width |= a == 2;
    other |= a != 1 && a != 2;
  }
  if (!height || !width || other) return Fail("only the mean over height and width is supported");
  if (opt->GetField<uint8_t>(tfl::reducer_options::kKeepDims, 0) != 0)
    return Write(Shape4(1, 1, 1, x.dims[3]));
  ModelShape flat;
  flat.rank = 2;
  flat.dims[0] = 1;
  flat.dims[1] = x.dims[3];
  if (!Write(flat)) return false;
  // The runner gives the squeezed mean to later operators as [1,1,1,C]; they are checked so.
  shapes_[Out()] = Shape4(1, 1, 1, x.dims[3]);
  return true;
}

bool GraphCheck::Binary(uint8_t optionsType) {
  if (!Arity(2, 1)) return false;
  ModelShape a, b;
  if (Options(optionsType) == nullptr || !Value(0, &a) || !Value(1, &b)) return false;
  ModelShape out;
  if (!BroadcastShape(a, b, &out)) return Fail("shapes of the two inputs do not broadcast");
  return Write(out);
}

bool GraphCheck::Unary() {
  ModelShape x;
  return Arity(1, 1) && Value(0, &x) && Write(x);
}

bool GraphCheck::ResizeBilinear() {
  if (!Arity(2, 1)) return false;
  ModelShape x, sizeShape;
  const tfl::ByteVector* size = nullptr;
  if (Options(tfl::kOptionsResizeBilinear) == nullptr || !Value(0, &x) ||
      !IntConstant(1, &sizeShape, &size)) {
    return false;
  }
  if (x.rank != 4) return Fail("input must have 4 dimensions");
  if (sizeShape.Elements() != 2) return Fail("the output size must be a constant INT32 tensor of two values");
  int32_t hw[2];
  memcpy(hw, size->data(), sizeof(hw));
  if (hw[0] < 1 || hw[1] < 1 || hw[0] > kMaxModelDimension || hw[1] > kMaxModelDimension) {
    return Fail("output size %d x %d is not supported", hw[1], hw[0]);
  }
  return Write(Shape4(x.dims[0], hw[0], hw[1], x.dims[3]));
}

bool GraphCheck::TransposeConv() {
  if (!Arity(3, 1)) return false;
  const tfl::ByteVector* custom = r_.OperatorCustomOptions(OpIndex());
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
  if (!Value(0, &x) || !Shape(In(1), &f)) return false;
  if (x.rank != 4 || f.rank != 4 || f.dims[3] != x.dims[3]) {
    return Fail("input and weights must be [N,H,W,C] and [O,H,W,C] with the same C");
  }
  const bool same = padding == kCustomPaddingSame;
  const int64_t outH = TransposedOutputSize(same, x.dims[1], f.dims[1], sh);
  const int64_t outW = TransposedOutputSize(same, x.dims[2], f.dims[2], sw);
  if (outH > kMaxModelDimension || outW > kMaxModelDimension) return Fail("output would be too large");
  if (!Weights(1, f.Elements()) || !Weights(2, static_cast<size_t>(f.dims[0]))) return false;
  return Write(Shape4(x.dims[0], static_cast<int>(outH), static_cast<int>(outW), f.dims[0]));
}

bool GraphCheck::Run() {
  const size_t tensors = r_.TensorCount();
  if (r_.Inputs() == nullptr || r_.Inputs()->size() != 1 || r_.Outputs() == nullptr ||
      r_.Outputs()->size() != 1) {
    return Fail("model must have exactly one input and one output");
  }
  modelInput_ = r_.Inputs()->Get(0);
  modelOutput_ = r_.Outputs()->Get(0);
  writer_ = NewArray<int>(tensors);
  read_ = NewArray<bool>(tensors);
  constant_ = NewArray<bool>(tensors);
  shapes_ = NewArray<ModelShape>(tensors);
  if (writer_ == nullptr || read_ == nullptr || constant_ == nullptr || shapes_ == nullptr) {
    return Fail("out of memory for checking %lu tensors", static_cast<unsigned long>(tensors));
  }
  for (size_t t = 0; t < tensors; ++t) {
    writer_[t] = -1;
    read_[t] = false;
    constant_[t] = false;
    shapes_[t].rank = -1;
  }
  ModelShape s;
  if (!Shape(modelInput_, &s) || !RequireType(modelInput_, tfl::kFloat32)) return false;
  if (HasData(modelInput_)) return Fail("model input is a constant");

  for (size_t i = 0; i < r_.OperatorCount(); ++i) {
    AtOperator(i);
    if (!r_.OperatorCodeFieldsAgree(i)) {
      return Fail("its code is %d in builtin_code but %d in deprecated_builtin_code",
                  r_.OperatorBuiltinCode(i), r_.OperatorDeprecatedCode(i));
    }
    bool ok;
    const int32_t code = r_.OperatorBuiltinCode(i);
    switch (code) {
      case tfl::kOpDequantize:
        ok = Dequantize();
        break;
      case tfl::kOpConv2D:
        ok = Convolution(false);
        break;
      case tfl::kOpDepthwiseConv2D:
        ok = Convolution(true);
        break;
      case tfl::kOpAveragePool2D:
        ok = AveragePool();
        break;
      case tfl::kOpMean:
        ok = Mean();
        break;
      case tfl::kOpAdd:
        ok = Binary(tfl::kOptionsAdd);
        break;
      case tfl::kOpMul:
        ok = Binary(tfl::kOptionsMul);
        break;
      case tfl::kOpHardSwish:
      case tfl::kOpLogistic:
      case tfl::kOpRelu:
      case tfl::kOpRelu6:
      case tfl::kOpReluN1To1:
        ok = Unary();
        break;
      case tfl::kOpResizeBilinear:
        ok = ResizeBilinear();
        break;
      case tfl::kOpCustom:
        ok = strcmp(r_.OperatorCustomCode(i), kTransposeConvBias) == 0
                 ? TransposeConv()
                 : Fail("custom operator is not supported");
        break;
      default:
        ok = Fail("operator is not supported");
        break;
    }
    if (!ok) return false;
  }
  LeaveOperators();
  if (writer_[modelOutput_] < 0 || constant_[modelOutput_]) {
    return Fail("no operator writes the model output '%s'", Name(modelOutput_));
  }
  if (!read_[modelInput_]) return Fail("no operator reads the model input");
  // XNNPACK gives a value that nothing reads no memory, and setting up its writer then aborts.
  for (size_t t = 0; t < tensors; ++t) {
    if (writer_[t] < 0 || read_[t] || static_cast<int>(t) == modelOutput_) continue;
    AtOperator(static_cast<size_t>(writer_[t]));
    return Fail("its output '%s' is read by no later operator and is not the model output",
                Name(static_cast<int>(t)));
  }
  return true;
}

}  // namespace

bool CheckGraph(const tflite::Reader& reader, char* error, size_t errorSize) {
  GraphCheck check(reader, error, errorSize);
  return check.Run();
}

}  // namespace vmx
