// Turns a checked model (graph_check.h) into one XNNPACK subgraph, copying every weight it needs.
// The builder keeps the per-tensor bookkeeping (shapes, value ids, constants, what is written)
// and walks the operators; each operator, admitted by its entry of the operator table
// (operator_table.h), becomes subgraph nodes through the entry's translator, which uses the
// helpers below. Failures are one line in the caller's
// buffer, prefixed with the operator's name and index while one is being translated.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <xnnpack.h>

#include "adapter/model/model_shape.h"
#include "adapter/model/operator_cursor.h"
#include "adapter/model/tflite_reader.h"

namespace vmx {

// The external value ids of the model's input and output.
constexpr uint32_t kInputExternalId = 0;
constexpr uint32_t kOutputExternalId = 1;

// What a build leaves to the runner: the subgraph, until a runtime is made from it, and the
// static weights, one array per tensor (null where none), which XNNPACK reads for the runtime's
// whole life.
struct BuiltGraph {
  xnn_subgraph_t subgraph = nullptr;
  float** constants = nullptr;
  size_t tensorCount = 0;

  BuiltGraph() = default;
  BuiltGraph(const BuiltGraph&) = delete;
  BuiltGraph& operator=(const BuiltGraph&) = delete;
  ~BuiltGraph();
};

class GraphBuilder : public OperatorCursor {
 public:
  GraphBuilder(const tflite::Reader& reader, BuiltGraph& graph, char* error, size_t errorSize)
      : OperatorCursor(reader, error, errorSize), graph_(graph) {}
  ~GraphBuilder();
  GraphBuilder(const GraphBuilder&) = delete;
  GraphBuilder& operator=(const GraphBuilder&) = delete;

  // Builds the whole subgraph into the BuiltGraph and gives the model's input and output shapes.
  bool Build(ModelShape* inputShape, ModelShape* outputShape);

  // For the operator translators: the subgraph being built (the operator at hand, its tensors,
  // options and the failure line come from OperatorCursor).
  xnn_subgraph_t Subgraph() const { return graph_.subgraph; }

  // True on success; otherwise fails with a line for XNNPACK's status.
  bool Check(xnn_status status);
  // The output clamp of a fused activation.
  bool Activation(int8_t act, float* lo, float* hi);

  // Tensor |t|'s shape as the file states it (or as SetShape replaced it), within the limits.
  bool TensorShape(int t, ModelShape* s);
  // Replaces the shape later operators see for |t|.
  void SetShape(int t, const ModelShape& s) { shapes_[t] = s; }
  // The float32 data of constant tensor |t|, copied out of the model on first use.
  bool Constant(int t, const float** data, size_t expectedElements);
  // Constant |t| as a static value of the subgraph, defined once.
  bool DefineStatic(int t, const float* data, uint32_t* id);
  // The value an operator reads: the model input, an earlier operator's output, or a constant.
  bool InputValue(int t, uint32_t* id);
  // The value an operator writes; |shape| is what the operator computes, checked against the file.
  bool OutputValue(int t, const ModelShape& shape, uint32_t* id);
  // True when |t| is neither written by an operator nor a constant of any kind yet.
  bool Unwritten(int t) const;
  // Makes |data| (|t|'s elements, from NewArray) the constant of |t|; the graph frees it.
  void StoreConstant(int t, float* data) { graph_.constants[t] = data; }

 private:
  bool RequireFloat(int t);

  BuiltGraph& graph_;
  uint32_t* valueIds_ = nullptr;
  ModelShape* shapes_ = nullptr;
  bool* produced_ = nullptr;
  int modelInput_ = -1;
  int modelOutput_ = -1;
};

}  // namespace vmx
