// A reader of TensorFlow Lite flatbuffer models (the format in tflite_schema.h). Open walks the
// whole flatbuffer once and verifies everything the accessors reach (tflite_verify.cc); the
// accessors then read the tensor and operator tables in place (tflite_reader.cc).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "adapter/model/tflite_schema.h"

namespace vmx {
namespace tflite {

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
  const Table* TensorTable(size_t i) const {
    return tensors_->Get(static_cast<flatbuffers::uoffset_t>(i));
  }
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
