// Checks a verified model's graph as a whole before anything is built from it. XNNPACK asserts
// rather than fails on some graphs it is given (a value nobody reads gets no memory, and its
// writer's setup then aborts), so every such property is settled here, with a line naming the
// operator and the reason. Each operator is checked by its entry of the operator table
// (operator_table.h): its arity and options, what each input must be, and its shape rule.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "adapter/model/model_shape.h"
#include "adapter/model/operator_cursor.h"
#include "adapter/model/operator_table.h"

namespace vmx {

// The custom transposed convolution's code and its options: padding (1 same, 2 valid), stride_w,
// stride_h, three int32.
constexpr const char kTransposeConvBias[] = "Convolution2DTransposeBias";
constexpr size_t kTransposeConvOptionsSize = 12;
constexpr int32_t kCustomPaddingSame = 1;
constexpr int32_t kCustomPaddingValid = 2;

// Every operator is one the runner runs and its two code fields agree; each reads the model input,
// a constant or what an earlier operator wrote, with the type and shape it needs, and writes the
// shape it computes from them; nothing is written twice; everything written is read by a later
// operator or is the model output. On failure writes one line to |error| and returns false.
bool CheckGraph(const tflite::Reader& reader, char* error, size_t errorSize);

// The check's walk over the graph, and what the shape rules of the operator table see of it.
class GraphCheck : public OperatorCursor {
 public:
  GraphCheck(const tflite::Reader& reader, char* error, size_t errorSize)
      : OperatorCursor(reader, error, errorSize) {}
  ~GraphCheck();
  GraphCheck(const GraphCheck&) = delete;
  GraphCheck& operator=(const GraphCheck&) = delete;

  bool Run();

  // For the shape rules. Input |k|'s shape, after the checks its operand kind in the entry asks
  // for (the weights' checks wait until the rule has passed); Ints also gives the data.
  bool Take(size_t k, ModelShape* s);
  bool TakeInts(size_t k, ModelShape* s, const tflite::ByteVector** data);
  // Weights input |k| must hold |elements| values.
  void ExpectElements(size_t k, size_t elements) { expected_[k] = elements; }
  // The output shape the operator computes, checked against the one the file declares; later
  // operators see |seenAs| instead where given.
  void Computes(const ModelShape& out) { computed_ = out; }
  void Computes(const ModelShape& out, const ModelShape& seenAs) {
    computed_ = out;
    seenAs_ = seenAs;
  }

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
  bool IntConstant(size_t k, ModelShape* s, const tflite::ByteVector** data);
  // Input |k| as constant FLOAT16 data.
  bool HalfConstant(size_t k, ModelShape* s);
  // The operator's one output, of the shape |computed| the operator makes from its inputs.
  bool Write(const ModelShape& computed);

  // The operator at hand by its entry.
  bool CheckOperator(const OperatorEntry& entry);

  // Per tensor: the operator that writes it (-1 none), whether a later one reads it, whether it
  // is a constant (stored data or a dequantised copy), and its shape once known.
  int* writer_ = nullptr;
  bool* read_ = nullptr;
  bool* constant_ = nullptr;
  ModelShape* shapes_ = nullptr;
  int modelInput_ = -1;
  int modelOutput_ = -1;
  // Of the operator at hand: its entry, the weights' expected counts (kAnyCount: as their shapes
  // say), and the output shape its rule computes.
  static constexpr size_t kAnyCount = ~size_t{0};
  const OperatorEntry* entry_ = nullptr;
  size_t expected_[kMaxOperands] = {};
  ModelShape computed_;
  ModelShape seenAs_;
};

// The shape rules of the operator table's entries (shape_rules.cc).
bool DequantizeShape(GraphCheck& c);
bool Conv2DShape(GraphCheck& c);
bool DepthwiseConv2DShape(GraphCheck& c);
bool AveragePool2DShape(GraphCheck& c);
bool MeanShape(GraphCheck& c);
bool BroadcastingShape(GraphCheck& c);
bool ElementwiseShape(GraphCheck& c);
bool ResizeBilinearShape(GraphCheck& c);
bool TransposeConvBiasShape(GraphCheck& c);

}  // namespace vmx
