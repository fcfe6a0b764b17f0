// The TensorFlow Lite flatbuffer format as this reader knows it: the field ids of the tables it
// reads, the codes of the operators, options, element types, paddings and activations, and their
// names for messages. Read through the flatbuffers runtime's generic table access; no generated
// code is involved.
#pragma once

#include <flatbuffers/flatbuffers.h>
#include <stddef.h>
#include <stdint.h>

namespace vmx {
namespace tflite {

// Vtable offset of the field with schema id |id|.
constexpr flatbuffers::voffset_t Field(int id) {
  return static_cast<flatbuffers::voffset_t>(4 + 2 * id);
}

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

namespace quantization {
constexpr auto kScale = Field(2);
}  // namespace quantization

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

}  // namespace tflite
}  // namespace vmx
