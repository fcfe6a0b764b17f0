// A reader of TensorFlow Lite flatbuffer models through the flatbuffers runtime's generic table
// access, with the field ids of the format written out here; no generated code is involved.
#pragma once

#include <flatbuffers/flatbuffers.h>
#include <stddef.h>
#include <stdint.h>

namespace vmx {
namespace tflite {

// Vtable offset of the field with schema id |id|.
constexpr flatbuffers::voffset_t Field(int id) { return static_cast<flatbuffers::voffset_t>(4 + 2 * id); }

namespace model {
constexpr auto kVersion = Field(0);
constexpr auto kOperatorCodes = Field(1);
constexpr auto kSubgraphs = Field(2);
constexpr auto kBuffers = Field(4);
}  // namespace model

namespace operator_code {
constexpr auto kDeprecatedBuiltinCode = Field(0);
constexpr auto kCustomCode = Field(1);
constexpr auto kBuiltinCode = Field(3);
}  // namespace operator_code

namespace subgraph {
constexpr auto kTensors = Field(0);
constexpr auto kInputs = Field(1);
constexpr auto kOutputs = Field(2);
constexpr auto kOperators = Field(3);
}  // namespace subgraph

namespace tensor {
constexpr auto kShape = Field(0);
constexpr auto kType = Field(1);
constexpr auto kBuffer = Field(2);
constexpr auto kName = Field(3);
constexpr auto kQuantization = Field(4);
constexpr auto kSparsity = Field(6);
}  // namespace tensor

namespace buffer {
constexpr auto kData = Field(0);
// Models above 2 GiB keep their data outside the flatbuffer; this reader refuses them.
constexpr auto kOffset = Field(1);
}  // namespace buffer

namespace op {
constexpr auto kOpcodeIndex = Field(0);
constexpr auto kInputs = Field(1);
constexpr auto kOutputs = Field(2);
constexpr auto kBuiltinOptionsType = Field(3);
constexpr auto kBuiltinOptions = Field(4);
constexpr auto kCustomOptions = Field(5);
}  // namespace op

namespace conv2d_options {
constexpr auto kPadding = Field(0);
constexpr auto kStrideW = Field(1);
constexpr auto kStrideH = Field(2);
constexpr auto kActivation = Field(3);
constexpr auto kDilationW = Field(4);
constexpr auto kDilationH = Field(5);
}  // namespace conv2d_options

namespace depthwise_options {
constexpr auto kPadding = Field(0);
constexpr auto kStrideW = Field(1);
constexpr auto kStrideH = Field(2);
constexpr auto kDepthMultiplier = Field(3);
constexpr auto kActivation = Field(4);
constexpr auto kDilationW = Field(5);
constexpr auto kDilationH = Field(6);
}  // namespace depthwise_options

namespace pool2d_options {
constexpr auto kPadding = Field(0);
constexpr auto kStrideW = Field(1);
constexpr auto kStrideH = Field(2);
constexpr auto kFilterW = Field(3);
constexpr auto kFilterH = Field(4);
constexpr auto kActivation = Field(5);
}  // namespace pool2d_options

// AddOptions and MulOptions both start with the fused activation.
namespace arithmetic_options {
constexpr auto kActivation = Field(0);
}  // namespace arithmetic_options

namespace reducer_options {
constexpr auto kKeepDims = Field(0);
}  // namespace reducer_options

namespace resize_bilinear_options {
constexpr auto kAlignCorners = Field(2);
constexpr auto kHalfPixelCenters = Field(3);
}  // namespace resize_bilinear_options

// Values of the BuiltinOptions union type field.
enum OptionsType : uint8_t {
  kOptionsNone = 0,
  kOptionsConv2D = 1,
  kOptionsDepthwiseConv2D = 2,
  kOptionsPool2D = 5,
  kOptionsAdd = 11,
  kOptionsResizeBilinear = 15,
  kOptionsMul = 21,
  kOptionsReducer = 27,
};

enum BuiltinOperator : int32_t {
  kOpAdd = 0,
  kOpAveragePool2D = 1,
  kOpConv2D = 3,
  kOpDepthwiseConv2D = 4,
  kOpDequantize = 6,
  kOpLogistic = 14,
  kOpMul = 18,
  kOpRelu = 19,
  kOpReluN1To1 = 20,
  kOpRelu6 = 21,
  kOpResizeBilinear = 23,
  kOpCustom = 32,
  kOpMean = 40,
  kOpHardSwish = 117,
  // The deprecated one-byte code holds this for every code from 127 up.
  kPlaceholderForGreaterOpCodes = 127,
};

enum TensorType : int8_t {
  kFloat32 = 0,
  kFloat16 = 1,
  kInt32 = 2,
  kUint8 = 3,
  kInt64 = 4,
  kInt8 = 9,
};

enum Padding : int8_t { kPaddingSame = 0, kPaddingValid = 1 };

enum Activation : int8_t {
  kActNone = 0,
  kActRelu = 1,
  kActReluN1To1 = 2,
  kActRelu6 = 3,
  kActTanh = 4,
  kActSignBit = 5,
};

// The name TensorFlow Lite gives a builtin operator code, or null when this reader does not know it.
const char* BuiltinOperatorName(int32_t code);
// The name of a tensor element type, or null when unknown.
const char* TensorTypeName(int8_t type);

using Table = flatbuffers::Table;
using IntVector = flatbuffers::Vector<int32_t>;
using ByteVector = flatbuffers::Vector<uint8_t>;
using TableVector = flatbuffers::Vector<flatbuffers::Offset<Table>>;

// A verified view of a model. Everything the accessors reach was bounds-checked by Open; the
// bytes must outlive the reader.
class Reader {
 public:
  // Checks the identifier "TFL3", verifies every table and vector this reader reads, and that
  // there is exactly one subgraph. On failure writes the reason to |error| and returns false.
  bool Open(const uint8_t* bytes, size_t size, char* error, size_t errorSize);

  uint32_t Version() const;
  size_t TensorCount() const { return Count(tensors_); }
  size_t OperatorCount() const { return Count(operators_); }
  size_t BufferCount() const { return Count(buffers_); }
  const IntVector* Inputs() const { return inputs_; }
  const IntVector* Outputs() const { return outputs_; }

  // Tensor |i|: its shape (null for a scalar), element type, data (null for none) and name.
  const IntVector* TensorShape(size_t i) const;
  int8_t TensorTypeOf(size_t i) const;
  const ByteVector* TensorData(size_t i) const;
  const char* TensorName(size_t i) const;
  bool TensorIsQuantised(size_t i) const;
  bool TensorIsSparse(size_t i) const;

  // Operator |i|: the effective builtin code, the custom code (null for builtins), the inputs
  // and outputs, the options table (null when absent) and its union type, the custom options.
  // The builtin code is the int32 field unless that is absent or the placeholder, then the
  // deprecated byte; never the larger of the two.
  int32_t OperatorBuiltinCode(size_t i) const;
  // False when both code fields are present and say different operators.
  bool OperatorCodeFieldsAgree(size_t i) const;
  int32_t OperatorDeprecatedCode(size_t i) const;
  const char* OperatorCustomCode(size_t i) const;
  const IntVector* OperatorInputs(size_t i) const;
  const IntVector* OperatorOutputs(size_t i) const;
  uint8_t OperatorOptionsType(size_t i) const;
  const Table* OperatorOptions(size_t i) const;
  const ByteVector* OperatorCustomOptions(size_t i) const;

  // The operator's name for messages: the builtin name, the custom code, or "BUILTIN_<code>".
  // Writes into |out| and returns it.
  const char* OperatorName(size_t i, char* out, size_t outSize) const;

 private:
  static size_t Count(const TableVector* v) { return v ? v->size() : 0; }
  const Table* TensorTable(size_t i) const { return tensors_->Get(static_cast<flatbuffers::uoffset_t>(i)); }
  const Table* OperatorTable(size_t i) const {
    return operators_->Get(static_cast<flatbuffers::uoffset_t>(i));
  }
  const Table* OperatorCodeTable(size_t i) const;

  const Table* model_ = nullptr;
  const TableVector* codes_ = nullptr;
  const TableVector* buffers_ = nullptr;
  const TableVector* tensors_ = nullptr;
  const TableVector* operators_ = nullptr;
  const IntVector* inputs_ = nullptr;
  const IntVector* outputs_ = nullptr;
};

}  // namespace tflite
}  // namespace vmx
