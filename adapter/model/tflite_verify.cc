// Reader::Open: the one walk over a model's flatbuffer that verifies every table and vector the
// accessors read, and the model's shape as this runner takes it (one subgraph, indices in range,
// data inside the flatbuffer).
#include <stdarg.h>
#include <stdio.h>

#include "adapter/model/tflite_reader.h"

namespace vmx {
namespace tflite {
namespace {

namespace operator_code_extra {
// This field and those in the next two namespaces are verified by the walk below, though no
// accessor has a use for them.
constexpr auto kVersion = Field(2);
}  // namespace operator_code_extra

namespace buffer_extra {
constexpr auto kSize = Field(2);
}  // namespace buffer_extra

namespace resize_extra {
// The shape rule for the resize takes its output size from the second input, not from these two
// fields.
constexpr auto kNewHeight = Field(0);
constexpr auto kNewWidth = Field(1);
}  // namespace resize_extra

void SetError(char* error, size_t errorSize, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void SetError(char* error, size_t errorSize, const char* format, ...) {
  // A caller that wants no message may pass null or a size of 0.
  if (error == nullptr || errorSize == 0) return;
  va_list args;
  va_start(args, format);
  vsnprintf(error, errorSize, format, args);
  va_end(args);
}

// A scalar field to verify: its vtable offset and its width in bytes, which is also its alignment.
struct FieldSpec {
  flatbuffers::voffset_t field;
  uint8_t size;
};

// Checks that each listed field, if present, lies inside the buffer and is aligned; an absent
// field passes, as reading it gives the default. Only the width matters, so an unsigned type
// stands in for signed and enum fields of the same size.
bool VerifyScalars(const Table* t, flatbuffers::Verifier& v, const FieldSpec* specs, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    bool ok = false;
    switch (specs[i].size) {
      case 1:
        ok = t->VerifyField<uint8_t>(v, specs[i].field, 1);
        break;
      case 4:
        ok = t->VerifyField<uint32_t>(v, specs[i].field, 4);
        break;
      case 8:
        ok = t->VerifyField<uint64_t>(v, specs[i].field, 8);
        break;
      // A width with no case fails the model rather than leaving the field unchecked.
      default:
        return false;
    }
    if (!ok) return false;
  }
  return true;
}

template <typename T>
bool VerifyVectorField(const Table* t, flatbuffers::Verifier& v, flatbuffers::voffset_t field) {
  // The offset must be verified before GetPointer follows it. An absent vector gives a null
  // pointer, which VerifyVector accepts, so the accessors can still meet null.
  return t->VerifyOffset(v, field) &&
         v.VerifyVector(t->GetPointer<const flatbuffers::Vector<T>*>(field));
}

bool VerifyTableVectorField(const Table* t, flatbuffers::Verifier& v,
                            flatbuffers::voffset_t field) {
  // This covers the vector and its offsets but not the tables they lead to; the caller must start
  // a check on each element before reading its fields.
  return t->VerifyOffset(v, field) && v.VerifyVector(t->GetPointer<const TableVector*>(field));
}

// The union type selects which fields are verified, so an options table may be read only through
// the field ids of that same type.
bool VerifyOptions(const Table* t, uint8_t type, flatbuffers::Verifier& v) {
  if (!t->VerifyTableStart(v)) return false;
  bool ok = true;
  switch (type) {
    case kOptionsConv2D: {
      static const FieldSpec specs[] = {
          {conv2d_options::kPadding, 1},   {conv2d_options::kStrideW, 4},
          {conv2d_options::kStrideH, 4},   {conv2d_options::kActivation, 1},
          {conv2d_options::kDilationW, 4}, {conv2d_options::kDilationH, 4}};
      ok = VerifyScalars(t, v, specs, sizeof(specs) / sizeof(specs[0]));
      break;
    }
    case kOptionsDepthwiseConv2D: {
      static const FieldSpec specs[] = {
          {depthwise_options::kPadding, 1},    {depthwise_options::kStrideW, 4},
          {depthwise_options::kStrideH, 4},    {depthwise_options::kDepthMultiplier, 4},
          {depthwise_options::kActivation, 1}, {depthwise_options::kDilationW, 4},
          {depthwise_options::kDilationH, 4}};
      ok = VerifyScalars(t, v, specs, sizeof(specs) / sizeof(specs[0]));
      break;
    }
    case kOptionsPool2D: {
      static const FieldSpec specs[] = {
          {pool2d_options::kPadding, 1}, {pool2d_options::kStrideW, 4},
          {pool2d_options::kStrideH, 4}, {pool2d_options::kFilterW, 4},
          {pool2d_options::kFilterH, 4}, {pool2d_options::kActivation, 1}};
      ok = VerifyScalars(t, v, specs, sizeof(specs) / sizeof(specs[0]));
      break;
    }
    case kOptionsAdd:
    case kOptionsMul: {
      static const FieldSpec specs[] = {{arithmetic_options::kActivation, 1}};
      ok = VerifyScalars(t, v, specs, 1);
      break;
    }
    case kOptionsReducer: {
      static const FieldSpec specs[] = {{reducer_options::kKeepDims, 1}};
      ok = VerifyScalars(t, v, specs, 1);
      break;
    }
    case kOptionsResizeBilinear: {
      static const FieldSpec specs[] = {{resize_extra::kNewHeight, 4},
                                        {resize_extra::kNewWidth, 4},
                                        {resize_bilinear_options::kAlignCorners, 1},
                                        {resize_bilinear_options::kHalfPixelCenters, 1}};
      ok = VerifyScalars(t, v, specs, sizeof(specs) / sizeof(specs[0]));
      break;
    }
    default:
      // Options of operators the runner does not run are never read.
      break;
  }
  // EndTable leaves the nesting level that VerifyTableStart entered. Without it the depth would
  // grow with every operator until the verifier's limit refused a sound model.
  return ok && v.EndTable();
}

// An absent vector names no tensors and passes. With 5 tensors, 0 to 4 are in range and 5 is not;
// -1 marks an optional input left out and passes only where the caller allows it.
bool IndicesInRange(const IntVector* indices, size_t count, bool allowAbsent) {
  if (indices == nullptr) return true;
  for (flatbuffers::uoffset_t i = 0; i < indices->size(); ++i) {
    int32_t index = indices->Get(i);
    if (index == -1 && allowAbsent) continue;
    // The sign is tested before the cast, which would turn a negative index into a huge one.
    if (index < 0 || static_cast<size_t>(index) >= count) return false;
  }
  return true;
}

}  // namespace

// Goes from the root down to codes, buffers, tensors and operators, in that order because the
// later tables hold indices into the earlier ones. The members are set only after the last check,
// so a failed Open leaves an empty reader with counts of 0, even if it held a model before.
bool Reader::Open(const uint8_t* bytes, size_t size, char* error, size_t errorSize) {
  *this = Reader();
  // The root offset takes bytes 0 to 3 and the identifier bytes 4 to 7, so the identifier test
  // below needs at least 8 bytes.
  if (bytes == nullptr || size < 8) {
    SetError(error, errorSize, "model of %lu bytes is too short to be a TensorFlow Lite model",
             static_cast<unsigned long>(size));
    return false;
  }
  if (!flatbuffers::BufferHasIdentifier(bytes, "TFL3")) {
    SetError(error, errorSize, "model file identifier is not \"TFL3\"");
    return false;
  }
  // The verifier asserts that its size is below this limit, so the test has to come before it is
  // constructed.
  if (size >= FLATBUFFERS_MAX_BUFFER_SIZE) {
    SetError(error, errorSize, "model of %lu bytes is too large", static_cast<unsigned long>(size));
    return false;
  }
  flatbuffers::Verifier v(bytes, size);
  // Returns the root table's offset, or 0 if it leads outside the buffer.
  const flatbuffers::uoffset_t rootOffset = v.VerifyOffset(0);
  if (rootOffset == 0) {
    SetError(error, errorSize, "model root table lies outside the %lu bytes",
             static_cast<unsigned long>(size));
    return false;
  }
  const Table* root = reinterpret_cast<const Table*>(bytes + rootOffset);
  if (!root->VerifyTableStart(v) || !root->VerifyField<uint32_t>(v, model::kVersion, 4) ||
      !VerifyTableVectorField(root, v, model::kOperatorCodes) ||
      !VerifyTableVectorField(root, v, model::kSubgraphs) ||
      !VerifyTableVectorField(root, v, model::kBuffers)) {
    SetError(error, errorSize, "model table is corrupt or truncated");
    return false;
  }
  // Each of these is null when the model omits the field, which is why the loops below test the
  // pointer first.
  const TableVector* codes = root->GetPointer<const TableVector*>(model::kOperatorCodes);
  const TableVector* subgraphs = root->GetPointer<const TableVector*>(model::kSubgraphs);
  const TableVector* buffers = root->GetPointer<const TableVector*>(model::kBuffers);

  for (flatbuffers::uoffset_t i = 0; codes != nullptr && i < codes->size(); ++i) {
    const Table* c = codes->Get(i);
    static const FieldSpec specs[] = {{operator_code::kDeprecatedBuiltinCode, 1},
                                      {operator_code_extra::kVersion, 4},
                                      {operator_code::kBuiltinCode, 4}};
    // VerifyString also requires the terminating zero byte, which lets OperatorCustomCode hand out
    // the string as a C string.
    if (!c->VerifyTableStart(v) || !VerifyScalars(c, v, specs, 3) ||
        !c->VerifyOffset(v, operator_code::kCustomCode) ||
        !v.VerifyString(c->GetPointer<const flatbuffers::String*>(operator_code::kCustomCode)) ||
        !v.EndTable()) {
      SetError(error, errorSize, "operator code %u is corrupt or truncated", i);
      return false;
    }
  }
  for (flatbuffers::uoffset_t i = 0; buffers != nullptr && i < buffers->size(); ++i) {
    const Table* b = buffers->Get(i);
    static const FieldSpec specs[] = {{buffer::kOffset, 8}, {buffer_extra::kSize, 8}};
    if (!b->VerifyTableStart(v) || !VerifyVectorField<uint8_t>(b, v, buffer::kData) ||
        !VerifyScalars(b, v, specs, 2) || !v.EndTable()) {
      SetError(error, errorSize, "buffer %u is corrupt or truncated", i);
      return false;
    }
    // An absent offset reads as 0 and passes; a nonzero one means the data is elsewhere, where
    // TensorData could not reach it.
    if (b->GetField<uint64_t>(buffer::kOffset, 0) != 0) {
      SetError(error, errorSize, "buffer %u lies outside the flatbuffer, which is not supported",
               i);
      return false;
    }
  }
  // A missing vector counts as 0 subgraphs, in the test and in the message.
  if (subgraphs == nullptr || subgraphs->size() != 1) {
    SetError(error, errorSize, "model has %u subgraphs, exactly one is supported",
             subgraphs ? subgraphs->size() : 0u);
    return false;
  }
  const Table* g = subgraphs->Get(0);
  // The subgraph's table stays open in the verifier while its tensors and operators are checked
  // one level below it; the EndTable after the last index check closes it.
  if (!g->VerifyTableStart(v) || !VerifyTableVectorField(g, v, subgraph::kTensors) ||
      !VerifyVectorField<int32_t>(g, v, subgraph::kInputs) ||
      !VerifyVectorField<int32_t>(g, v, subgraph::kOutputs) ||
      !VerifyTableVectorField(g, v, subgraph::kOperators)) {
    SetError(error, errorSize, "subgraph is corrupt or truncated");
    return false;
  }
  const TableVector* tensors = g->GetPointer<const TableVector*>(subgraph::kTensors);
  const TableVector* operators = g->GetPointer<const TableVector*>(subgraph::kOperators);
  // Count gives 0 for a null vector, so the tensor loop needs no null test of its own.
  const size_t tensorCount = Count(tensors);
  const size_t bufferCount = Count(buffers);
  const size_t codeCount = Count(codes);

  for (flatbuffers::uoffset_t i = 0; i < tensorCount; ++i) {
    const Table* t = tensors->Get(i);
    static const FieldSpec specs[] = {{tensor::kType, 1}, {tensor::kBuffer, 4}};
    // The chain stops at the first failure, so no pointer is followed before its offset has
    // passed. For sparsity the offset is enough, because TensorIsSparse asks only whether the
    // table is there.
    bool ok = t->VerifyTableStart(v) && VerifyVectorField<int32_t>(t, v, tensor::kShape) &&
              VerifyScalars(t, v, specs, 2) && t->VerifyOffset(v, tensor::kName) &&
              v.VerifyString(t->GetPointer<const flatbuffers::String*>(tensor::kName)) &&
              t->VerifyOffset(v, tensor::kQuantization) && t->VerifyOffset(v, tensor::kSparsity);
    // The quantization table is nested in the tensor's, so it is opened and closed before the
    // tensor's own EndTable. It is null, and skipped, when absent or when an earlier check failed.
    const Table* q = ok ? t->GetPointer<const Table*>(tensor::kQuantization) : nullptr;
    if (ok && q != nullptr) {
      ok = q->VerifyTableStart(v) && VerifyVectorField<float>(q, v, quantization::kScale) &&
           v.EndTable();
    }
    ok = ok && v.EndTable();
    if (!ok) {
      SetError(error, errorSize, "tensor %u is corrupt or truncated", i);
      return false;
    }
    // With 3 buffers, index 2 passes and 3 is refused. Index 0, also the value of an absent field,
    // passes even with no buffers, and TensorData then returns null.
    if (t->GetField<uint32_t>(tensor::kBuffer, 0) >= bufferCount &&
        t->GetField<uint32_t>(tensor::kBuffer, 0) != 0) {
      SetError(error, errorSize, "tensor %u names buffer %u of %lu", i,
               t->GetField<uint32_t>(tensor::kBuffer, 0), static_cast<unsigned long>(bufferCount));
      return false;
    }
  }
  for (flatbuffers::uoffset_t i = 0; operators != nullptr && i < operators->size(); ++i) {
    const Table* o = operators->Get(i);
    static const FieldSpec specs[] = {{op::kOpcodeIndex, 4}, {op::kBuiltinOptionsType, 1}};
    bool ok = o->VerifyTableStart(v) && VerifyScalars(o, v, specs, 2) &&
              VerifyVectorField<int32_t>(o, v, op::kInputs) &&
              VerifyVectorField<int32_t>(o, v, op::kOutputs) &&
              VerifyVectorField<uint8_t>(o, v, op::kCustomOptions) &&
              o->VerifyOffset(v, op::kBuiltinOptions);
    // The options are looked at only once the scalars have passed, because the type that selects
    // their fields is read from this same table.
    const Table* options = ok ? o->GetPointer<const Table*>(op::kBuiltinOptions) : nullptr;
    if (ok && options != nullptr) {
      ok = VerifyOptions(options, o->GetField<uint8_t>(op::kBuiltinOptionsType, 0), v);
    }
    ok = ok && v.EndTable();
    if (!ok) {
      SetError(error, errorSize, "operator %u is corrupt or truncated", i);
      return false;
    }
    // Here 0 gets no exemption: OperatorCodeTable looks the index up without a test, so an
    // operator in a model with no codes must be refused.
    if (o->GetField<uint32_t>(op::kOpcodeIndex, 0) >= codeCount) {
      SetError(error, errorSize, "operator %u names operator code %u of %lu", i,
               o->GetField<uint32_t>(op::kOpcodeIndex, 0), static_cast<unsigned long>(codeCount));
      return false;
    }
    // Only inputs may hold -1, for an optional tensor left out; an output must name a real tensor.
    if (!IndicesInRange(o->GetPointer<const IntVector*>(op::kInputs), tensorCount, true) ||
        !IndicesInRange(o->GetPointer<const IntVector*>(op::kOutputs), tensorCount, false)) {
      SetError(error, errorSize, "operator %u names a tensor outside the %lu tensors", i,
               static_cast<unsigned long>(tensorCount));
      return false;
    }
  }
  const IntVector* inputs = g->GetPointer<const IntVector*>(subgraph::kInputs);
  const IntVector* outputs = g->GetPointer<const IntVector*>(subgraph::kOutputs);
  // The graph's own inputs and outputs must all exist, so -1 is refused in both.
  if (!IndicesInRange(inputs, tensorCount, false) || !IndicesInRange(outputs, tensorCount, false) ||
      !v.EndTable()) {
    SetError(error, errorSize, "subgraph inputs or outputs name a tensor outside the %lu tensors",
             static_cast<unsigned long>(tensorCount));
    return false;
  }
  // From here on the accessors read the caller's bytes in place; nothing has been copied but the
  // pointers.
  model_ = root;
  codes_ = codes;
  buffers_ = buffers;
  tensors_ = tensors;
  operators_ = operators;
  inputs_ = inputs;
  outputs_ = outputs;
  return true;
}

}  // namespace tflite
}  // namespace vmx
