/*
 * Walks the model's operators in file order and turns them into nodes of an XNNPACK subgraph.
 * Build sets up per-tensor arrays indexed by tensor number, then has each operator's translator
 * ask for its inputs and output through InputValue, Constant, DefineStatic and OutputValue. Those
 * helpers share the arrays: a shape or value id is worked out on first use and reused afterwards,
 * and an output is marked as produced so that later operators can read it. Weight copies and the
 * subgraph belong to the BuiltGraph and outlive the builder, while the bookkeeping goes with the
 * builder.
 */
#include "adapter/model/graph_builder.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "adapter/model/operator_table.h"
#include "support/alloc.h"

namespace vmx {

// The subgraph goes first because its static values point into the constant arrays. The loop
// deletes every slot, so each must be null or hold an array from NewArray.
BuiltGraph::~BuiltGraph() {
  if (subgraph != nullptr) xnn_delete_subgraph(subgraph);
  if (constants != nullptr) {
    for (size_t i = 0; i < tensorCount; ++i) delete[] constants[i];
    delete[] constants;
  }
}

// The constants are left alone here: they belong to the BuiltGraph, and XNNPACK still reads them
// after the builder is gone.
GraphBuilder::~GraphBuilder() {
  delete[] valueIds_;
  delete[] shapes_;
  delete[] produced_;
}

bool GraphBuilder::Check(xnn_status status) {
  if (status == xnn_status_success) return true;
  if (status == xnn_status_out_of_memory) return Fail("out of memory");
  return Fail("XNNPACK refused the operator (status %d)", static_cast<int>(status));
}

// A cached rank of -1 means not looked up yet, since 0 is a valid rank: a tensor without a
// dimension vector counts as a scalar. The cache also holds shapes set by SetShape, which then win
// over the file's.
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
    // The limit is tested after each factor, so the product never grows by more than one bounded
    // dimension past it before the loop stops.
    elements *= static_cast<size_t>(shape.dims[i]);
    if (elements > kMaxModelTensorElements) {
      return Fail("tensor '%s' has more than %lu elements", r_.TensorName(t),
                  static_cast<unsigned long>(kMaxModelTensorElements));
    }
  }
  // Stored only after all the dimensions have passed, so a refused tensor stays unknown.
  shapes_[t] = shape;
  *s = shape;
  return true;
}

// A tensor that already has a stored constant passes whatever type the file gives it, because the
// graph's copies are float arrays.
bool GraphBuilder::RequireFloat(int t) {
  const int8_t type = r_.TensorTypeOf(static_cast<size_t>(t));
  if (graph_.constants[t] != nullptr || type == tflite::kFloat32) return true;
  const char* name = tflite::TensorTypeName(type);
  if (name != nullptr) {
    return Fail("tensor '%s' has type %s, only FLOAT32 is supported", r_.TensorName(t), name);
  }
  return Fail("tensor '%s' has unknown type %d", r_.TensorName(t), type);
}

// |expectedElements| is what the operator needs; the shape must agree with it, and on first use so
// must the stored bytes. A filter of [8,3,3,4] has 288 elements and so needs 1152 bytes. Later
// calls return the same copy.
bool GraphBuilder::Constant(int t, const float** data, size_t expectedElements) {
  ModelShape shape;
  if (!TensorShape(t, &shape) || !RequireFloat(t)) return false;
  if (shape.Elements() != expectedElements) {
    return Fail("constant '%s' has %lu elements, expected %lu", r_.TensorName(t),
                static_cast<unsigned long>(shape.Elements()),
                static_cast<unsigned long>(expectedElements));
  }
  if (graph_.constants[t] == nullptr) {
    const tflite::ByteVector* bytes = r_.TensorData(static_cast<size_t>(t));
    if (bytes == nullptr) return Fail("tensor '%s' must be a constant", r_.TensorName(t));
    // This test has to precede the memcpy, which reads exactly that many bytes from the model.
    if (bytes->size() != expectedElements * sizeof(float)) {
      return Fail("constant '%s' holds %u bytes, its shape needs %lu", r_.TensorName(t),
                  bytes->size(), static_cast<unsigned long>(expectedElements * sizeof(float)));
    }
    float* copy = NewArray<float>(expectedElements);
    if (copy == nullptr) return Fail("out of memory for constant '%s'", r_.TensorName(t));
    memcpy(copy, bytes->data(), expectedElements * sizeof(float));
    graph_.constants[t] = copy;
  }
  *data = graph_.constants[t];
  return true;
}

// Needs the shape of |t| in the cache already, because it reads shapes_ directly. A constant
// shared by several operators gets one value. XNNPACK keeps the pointer |data| and does not copy,
// so the array must live as long as the runtime.
bool GraphBuilder::DefineStatic(int t, const float* data, uint32_t* id) {
  if (valueIds_[t] != XNN_INVALID_VALUE_ID) {
    *id = valueIds_[t];
    return true;
  }
  size_t dims[4];
  for (int i = 0; i < shapes_[t].rank; ++i) dims[i] = static_cast<size_t>(shapes_[t].dims[i]);
  if (!Check(xnn_define_tensor_value(graph_.subgraph, xnn_datatype_fp32,
                                     static_cast<size_t>(shapes_[t].rank), dims, data,
                                     XNN_INVALID_VALUE_ID, 0, &valueIds_[t]))) {
    return false;
  }
  *id = valueIds_[t];
  return true;
}

bool GraphBuilder::InputValue(int t, uint32_t* id) {
  if (t < 0) return Fail("a required input is absent");
  ModelShape shape;
  if (!TensorShape(t, &shape) || !RequireFloat(t)) return false;
  // Covers outputs of earlier operators as well as a model input or constant that was defined by
  // an earlier read.
  if (produced_[t] || (valueIds_[t] != XNN_INVALID_VALUE_ID)) {
    *id = valueIds_[t];
    return true;
  }
  // The model input is defined at its first read, not up front. Build relies on this: an id still
  // invalid at the end means that no operator read it.
  if (t == modelInput_) {
    size_t dims[4];
    for (int i = 0; i < shape.rank; ++i) dims[i] = static_cast<size_t>(shape.dims[i]);
    if (!Check(xnn_define_tensor_value(
            graph_.subgraph, xnn_datatype_fp32, static_cast<size_t>(shape.rank), dims, nullptr,
            kInputExternalId, XNN_VALUE_FLAG_EXTERNAL_INPUT, &valueIds_[t]))) {
      return false;
    }
    *id = valueIds_[t];
    return true;
  }
  if (graph_.constants[t] == nullptr && r_.TensorData(static_cast<size_t>(t)) == nullptr) {
    return Fail("tensor '%s' is read before any operator writes it", r_.TensorName(t));
  }
  // The count passed is the tensor's own, so what Constant really tests here is the type and the
  // byte size.
  const float* data = nullptr;
  return Constant(t, &data, shape.Elements()) && DefineStatic(t, data, id);
}

// Each tensor is written at most once, and neither the model input nor a constant can be a target.
// The declared shape must equal the computed one, since later operators read the cached declared
// shape.
bool GraphBuilder::OutputValue(int t, const ModelShape& shape, uint32_t* id) {
  ModelShape declared;
  if (!TensorShape(t, &declared) || !RequireFloat(t)) return false;
  if (produced_[t] || t == modelInput_ || r_.TensorData(static_cast<size_t>(t)) != nullptr ||
      graph_.constants[t] != nullptr) {
    return Fail("tensor '%s' is written twice", r_.TensorName(t));
  }
  if (!SameShape(declared, shape)) {
    char a[64], b[64];
    ShapeText(declared, ", ", a, sizeof(a));
    ShapeText(shape, ", ", b, sizeof(b));
    return Fail("output '%s' is declared %s but the operator computes %s", r_.TensorName(t), a, b);
  }
  size_t dims[4];
  for (int i = 0; i < shape.rank; ++i) dims[i] = static_cast<size_t>(shape.dims[i]);
  // Only the model output gets a fixed external id, by which the runner can bind its buffer; for
  // other tensors XNNPACK assigns an internal id.
  const bool external = t == modelOutput_;
  if (!Check(xnn_define_tensor_value(
          graph_.subgraph, xnn_datatype_fp32, static_cast<size_t>(shape.rank), dims, nullptr,
          external ? kOutputExternalId : XNN_INVALID_VALUE_ID,
          external ? XNN_VALUE_FLAG_EXTERNAL_OUTPUT : 0, &valueIds_[t]))) {
    return false;
  }
  produced_[t] = true;
  *id = valueIds_[t];
  return true;
}

// Infinite bounds mean no clamp on that side. The result goes straight into the operator's output
// range, so no separate activation node is needed.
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

bool GraphBuilder::Unwritten(int t) const {
  return !produced_[t] && graph_.constants[t] == nullptr &&
         r_.TensorData(static_cast<size_t>(t)) == nullptr;
}

// Most checks here and in the translators CheckGraph has made already; they stay, cheap, as a
// second line of defence. Sparse tensors, the input's [1,H,W,C] and the options' values (fused
// activations, the resize's two flags) are checked here alone.
bool GraphBuilder::Build(ModelShape* inputShape, ModelShape* outputShape) {
  const size_t tensors = r_.TensorCount();
  if (r_.Inputs() == nullptr || r_.Inputs()->size() != 1 || r_.Outputs() == nullptr ||
      r_.Outputs()->size() != 1) {
    return Fail("model must have exactly one input and one output");
  }
  modelInput_ = r_.Inputs()->Get(0);
  modelOutput_ = r_.Outputs()->Get(0);
  graph_.tensorCount = tensors;
  graph_.constants = NewArray<float*>(tensors);
  valueIds_ = NewArray<uint32_t>(tensors);
  shapes_ = NewArray<ModelShape>(tensors);
  produced_ = NewArray<bool>(tensors);
  // The slots are not filled yet, so the constants array is dropped here; otherwise the
  // BuiltGraph's destructor would delete whatever they contain. The other three arrays are left to
  // the builder's own destructor.
  if (graph_.constants == nullptr || valueIds_ == nullptr || shapes_ == nullptr ||
      produced_ == nullptr) {
    delete[] graph_.constants;
    graph_.constants = nullptr;
    return Fail("out of memory for %lu tensors", static_cast<unsigned long>(tensors));
  }
  // These starting values are the markers the helpers test: null, the invalid id, rank -1 and not
  // produced.
  for (size_t t = 0; t < tensors; ++t) {
    graph_.constants[t] = nullptr;
    valueIds_[t] = XNN_INVALID_VALUE_ID;
    shapes_[t].rank = -1;
    produced_[t] = false;
  }
  for (size_t t = 0; t < tensors; ++t) {
    if (r_.TensorIsSparse(t))
      return Fail("tensor '%s' is sparse, which is not supported", r_.TensorName(t));
  }
  if (!TensorShape(modelInput_, inputShape) || !RequireFloat(modelInput_)) return false;
  if (inputShape->rank != 4 || inputShape->dims[0] != 1)
    return Fail("model input must be [1,H,W,C]");
  if (r_.TensorData(static_cast<size_t>(modelInput_)) != nullptr)
    return Fail("model input is a constant");
  if (!TensorShape(modelOutput_, outputShape) || !RequireFloat(modelOutput_)) return false;

  // Reserves two external ids, 0 for the input and 1 for the output.
  if (!Check(xnn_create_subgraph(2, 0, &graph_.subgraph))) return false;
  for (size_t i = 0; i < r_.OperatorCount(); ++i) {
    // Set before the lookup so that a failure in Find, Admit or the translator names this
    // operator. Operators must come in an order where each reads only what is already written.
    AtOperator(i);
    const OperatorEntry* entry = Find();
    if (entry == nullptr || !Admit(*entry) || !entry->translate(*this)) return false;
  }
  // From here on failures concern the whole model and carry no operator prefix.
  LeaveOperators();
  if (!produced_[modelOutput_])
    return Fail("no operator writes the model output '%s'", r_.TensorName(modelOutput_));
  if (valueIds_[modelInput_] == XNN_INVALID_VALUE_ID)
    return Fail("no operator reads the model input");
  return true;
}

}  // namespace vmx
