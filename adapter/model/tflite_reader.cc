// The accessors of a verified model: its tensor table and its operator table, read in place.
#include "adapter/model/tflite_reader.h"

#include <stdio.h>

namespace vmx {
namespace tflite {

uint32_t Reader::Version() const { return model_->GetField<uint32_t>(model::kVersion, 0); }

const IntVector* Reader::TensorShape(size_t i) const {
  return TensorTable(i)->GetPointer<const IntVector*>(tensor::kShape);
}

// Flatbuffer writers may omit a field that equals its default, so an absent type means FLOAT32.
int8_t Reader::TensorTypeOf(size_t i) const {
  return TensorTable(i)->GetField<int8_t>(tensor::kType, kFloat32);
}

// Returns null for a tensor without constant data, whether its buffer has no data vector or an
// empty one, so callers need a single test.
const ByteVector* Reader::TensorData(size_t i) const {
  const uint32_t index = TensorTable(i)->GetField<uint32_t>(tensor::kBuffer, 0);
  // Open lets index 0 through even when the model has no buffers, so the index is tested again
  // before the lookup.
  if (index >= BufferCount()) return nullptr;
  const ByteVector* data = buffers_->Get(index)->GetPointer<const ByteVector*>(buffer::kData);
  return (data != nullptr && data->size() > 0) ? data : nullptr;
}

const char* Reader::TensorName(size_t i) const {
  const flatbuffers::String* name =
      TensorTable(i)->GetPointer<const flatbuffers::String*>(tensor::kName);
  return name ? name->c_str() : "";
}

// A quantization table alone does not count, since a float tensor may carry an empty one; at least
// one scale must be present.
bool Reader::TensorIsQuantised(size_t i) const {
  const Table* q = TensorTable(i)->GetPointer<const Table*>(tensor::kQuantization);
  if (q == nullptr) return false;
  const flatbuffers::Vector<float>* scale =
      q->GetPointer<const flatbuffers::Vector<float>*>(quantization::kScale);
  return scale != nullptr && scale->size() > 0;
}

bool Reader::TensorIsSparse(size_t i) const {
  return TensorTable(i)->GetPointer<const Table*>(tensor::kSparsity) != nullptr;
}

// The index needs no test here because Open refuses an operator whose index is not below the
// number of codes.
const Table* Reader::OperatorCodeTable(size_t i) const {
  return codes_->Get(OperatorTable(i)->GetField<uint32_t>(op::kOpcodeIndex, 0));
}

int32_t Reader::OperatorBuiltinCode(size_t i) const {
  const Table* c = OperatorCodeTable(i);
  // Older writers fill only the deprecated byte; newer ones put every code in the int32 field and
  // the placeholder in the byte for codes above it.
  const int32_t code = c->GetField<int32_t>(operator_code::kBuiltinCode, 0);
  // CheckField tells an absent field from a stored 0. Without it, an older model with only byte 3
  // (CONV_2D) would read as 0, which is ADD.
  if (c->CheckField(operator_code::kBuiltinCode) && code != kPlaceholderForGreaterOpCodes)
    return code;
  return c->GetField<int8_t>(operator_code::kDeprecatedBuiltinCode, 0);
}

bool Reader::OperatorCodeFieldsAgree(size_t i) const {
  const Table* c = OperatorCodeTable(i);
  // A missing field may just be an omitted default, so there is nothing to compare.
  if (!c->CheckField(operator_code::kBuiltinCode) ||
      !c->CheckField(operator_code::kDeprecatedBuiltinCode)) {
    return true;
  }
  const int32_t code = c->GetField<int32_t>(operator_code::kBuiltinCode, 0);
  const int32_t deprecated = c->GetField<int8_t>(operator_code::kDeprecatedBuiltinCode, 0);
  // With the placeholder in the int32 field, the byte alone decides the operator, so the two
  // cannot conflict.
  if (code == kPlaceholderForGreaterOpCodes) return true;
  // Codes below 127 must be repeated in the byte, larger ones must have 127 there: 3 with 3 and
  // 150 with 127 agree, 150 with 3 does not.
  return deprecated ==
         (code < kPlaceholderForGreaterOpCodes ? code : kPlaceholderForGreaterOpCodes);
}

int32_t Reader::OperatorDeprecatedCode(size_t i) const {
  return OperatorCodeTable(i)->GetField<int8_t>(operator_code::kDeprecatedBuiltinCode, 0);
}

// A custom operator without a code gives an empty string, which keeps it apart from the null of a
// builtin.
const char* Reader::OperatorCustomCode(size_t i) const {
  if (OperatorBuiltinCode(i) != kOpCustom) return nullptr;
  const flatbuffers::String* s =
      OperatorCodeTable(i)->GetPointer<const flatbuffers::String*>(operator_code::kCustomCode);
  return s ? s->c_str() : "";
}

const IntVector* Reader::OperatorInputs(size_t i) const {
  return OperatorTable(i)->GetPointer<const IntVector*>(op::kInputs);
}

const IntVector* Reader::OperatorOutputs(size_t i) const {
  return OperatorTable(i)->GetPointer<const IntVector*>(op::kOutputs);
}

uint8_t Reader::OperatorOptionsType(size_t i) const {
  return OperatorTable(i)->GetField<uint8_t>(op::kBuiltinOptionsType, kOptionsNone);
}

const Table* Reader::OperatorOptions(size_t i) const {
  return OperatorTable(i)->GetPointer<const Table*>(op::kBuiltinOptions);
}

const ByteVector* Reader::OperatorCustomOptions(size_t i) const {
  return OperatorTable(i)->GetPointer<const ByteVector*>(op::kCustomOptions);
}

const char* Reader::OperatorName(size_t i, char* out, size_t outSize) const {
  const int32_t code = OperatorBuiltinCode(i);
  const char* custom = OperatorCustomCode(i);
  const char* builtin = BuiltinOperatorName(code);
  // The custom code goes first because code 32 also has a builtin name, "CUSTOM", which would hide
  // which custom operator it is. Long names are cut to fit the buffer.
  if (custom != nullptr) {
    snprintf(out, outSize, "%s", custom[0] ? custom : "CUSTOM (no code)");
  } else if (builtin != nullptr) {
    snprintf(out, outSize, "%s", builtin);
  } else {
    snprintf(out, outSize, "BUILTIN_%d", code);
  }
  return out;
}

}  // namespace tflite
}  // namespace vmx
