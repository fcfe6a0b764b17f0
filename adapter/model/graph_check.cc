/*
 * Simulates a run over the graph, without building anything, to settle whether each operator can
 * be given to XNNPACK. Run goes through the operators in file order, and CheckOperator calls the
 * entry's shape rule, which reads inputs through Take and TakeInts and reports back through
 * ExpectElements and Computes. The weights and the output are checked after the rule, from what it
 * reported. Per-tensor arrays record who wrote a tensor, whether it was read, whether it is
 * constant and its shape; a final pass over them finds outputs that nobody uses.
 */
#include "adapter/model/graph_check.h"

#include "adapter/model/tflite_reader.h"
#include "support/alloc.h"

namespace vmx {

namespace tfl = tflite;

GraphCheck::~GraphCheck() {
  delete[] writer_;
  delete[] read_;
  delete[] constant_;
  delete[] shapes_;
}

// The first call validates the file's shape and caches it; later calls return the cache, which
// CheckOperator may have replaced with the shape that later operators are to see.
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
    // Checked at each step rather than once at the end, so a long product is refused before it can
    // grow far past the limit.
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
  return Fail("tensor '%s' has type %s, only %s is supported", Name(t), name,
              tfl::TensorTypeName(type));
}

// Callers make sure first that the tensor has data, as |bytes| is used without a test. An INT32
// tensor of shape [2] must hold 8 bytes, and so must a FLOAT16 one of shape [1,4].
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
  // The type and size tests apply to stored data alone; the model input and written tensors had
  // their type checked in Run and Write.
  if (t != modelInput_ && !constant_[t] && writer_[t] < 0) {
    if (!HasData(t)) return Fail("tensor '%s' is read before any operator writes it", Name(t));
    // Stored float32 data; a dequantised copy was checked when it was written.
    if (!RequireType(t, tfl::kFloat32) || !ConstantBytes(t, *s, sizeof(float))) return false;
  }
  // A tensor an operator writes can be marked only after its writer, because an earlier read fails
  // above. So a set mark on a written tensor means that a later operator uses it.
  read_[t] = true;
  return true;
}

bool GraphCheck::Weights(size_t k, size_t elements) {
  const int t = In(k);
  ModelShape s;
  if (!Shape(t, &s)) return false;
  // Without an expected count from the rule, the tensor's own count is used and the comparison
  // below cannot fail.
  if (elements == kAnyCount) elements = s.Elements();
  // Set for outputs of operators that fold at load. Such a tensor has no bytes in the file, so the
  // data and type tests are skipped and the size test below does not apply to it.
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

// The data pointer is set even when the type is wrong, so callers may use it only after true is
// returned.
bool GraphCheck::IntConstant(size_t k, ModelShape* s, const tfl::ByteVector** data) {
  const int t = In(k);
  if (!Shape(t, s)) return false;
  *data = r_.TensorData(static_cast<size_t>(t));
  if (*data == nullptr || r_.TensorTypeOf(static_cast<size_t>(t)) != tfl::kInt32) {
    return Fail("input %lu ('%s') must be a constant INT32 tensor", static_cast<unsigned long>(k),
                Name(t));
  }
  if (!ConstantBytes(t, *s, sizeof(int32_t))) return false;
  read_[t] = true;
  return true;
}

// Requires that |t| has no writer, is not the model input and is not constant in any form, then
// compares the declared shape with the computed one.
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
  // The operator's index is kept, not just a flag, so that Run can name the writer of an unused
  // output.
  writer_[t] = static_cast<int>(OpIndex());
  return true;
}

// The input must be stored in the file itself: a tensor written by an earlier operator has no data
// and is refused. Each element takes 2 bytes.
bool GraphCheck::HalfConstant(size_t k, ModelShape* s) {
  const int t = In(k);
  if (!Shape(t, s)) return false;
  if (!HasData(t) || r_.TensorTypeOf(static_cast<size_t>(t)) != tfl::kFloat16) {
    return Fail("only constant FLOAT16 weights can be dequantised");
  }
  if (!ConstantBytes(t, *s, 2)) return false;
  read_[t] = true;
  return true;
}

bool GraphCheck::Take(size_t k, ModelShape* s) {
  // The bound is tested before the table is indexed, so an input past kMaxOperands falls to kNone
  // and fails below.
  switch (k < kMaxOperands ? entry_->operands[k] : Operand::kNone) {
    case Operand::kValue:
      return Value(k, s);
    case Operand::kWeights:
      // Gives the shape alone, because the expected count is not known until the rule has seen the
      // other shapes. CheckOperator calls Weights afterwards, which also marks the tensor as read.
      return Shape(In(k), s);
    case Operand::kInts: {
      const tfl::ByteVector* data = nullptr;
      return IntConstant(k, s, &data);
    }
    case Operand::kHalves:
      return HalfConstant(k, s);
    case Operand::kNone:
      break;
  }
  return Fail("input %lu is not one the operator reads", static_cast<unsigned long>(k));
}

bool GraphCheck::TakeInts(size_t k, ModelShape* s, const tfl::ByteVector** data) {
  if (k >= kMaxOperands || entry_->operands[k] != Operand::kInts) {
    return Fail("input %lu is not an INT32 operand", static_cast<unsigned long>(k));
  }
  return IntConstant(k, s, data);
}

// Arity and options, the rule with the inputs it takes, then the weights, then the output.
bool GraphCheck::CheckOperator(const OperatorEntry& entry) {
  // These fields carry the rule's answers back, so they are cleared for each operator. Rank -1
  // tells that the rule never called Computes, or gave no second shape.
  entry_ = &entry;
  for (size_t& e : expected_) e = kAnyCount;
  computed_.rank = -1;
  seenAs_.rank = -1;
  if (!Admit(entry) || !entry.shape(*this)) return false;
  // A negative index is an optional weight left out, such as a missing bias, and is skipped.
  for (size_t k = 0; k < InCount() && k < kMaxOperands; ++k) {
    if (entry.operands[k] == Operand::kWeights && In(k) >= 0 && !Weights(k, expected_[k]))
      return false;
  }
  if (computed_.rank < 0) return Fail("its shape rule gives no output shape");
  // Write has to come before the two updates below. It refuses a tensor already marked constant,
  // and it compares the declared shape, which seenAs_ would overwrite in the cache.
  if (!Write(computed_)) return false;
  if (entry.foldsAtLoad) constant_[Out()] = true;
  // The shape later operators are checked against, where the runner gives them another.
  if (seenAs_.rank >= 0) shapes_[Out()] = seenAs_;
  return true;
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
  // -1 means no writer, since 0 is the index of the first operator.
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
    // Comes before the lookup, so an operator with two conflicting codes is never matched to an
    // entry.
    if (!r_.OperatorCodeFieldsAgree(i)) {
      return Fail("its code is %d in builtin_code but %d in deprecated_builtin_code",
                  r_.OperatorBuiltinCode(i), r_.OperatorDeprecatedCode(i));
    }
    const OperatorEntry* entry = Find();
    if (entry == nullptr || !CheckOperator(*entry)) return false;
  }
  LeaveOperators();
  // An output folded into a constant has a writer but does not count as the model's result, so it
  // is refused as well.
  if (writer_[modelOutput_] < 0 || constant_[modelOutput_]) {
    return Fail("no operator writes the model output '%s'", Name(modelOutput_));
  }
  if (!read_[modelInput_]) return Fail("no operator reads the model input");
  // XNNPACK gives a value that nothing reads no memory, and setting up its writer then aborts.
  for (size_t t = 0; t < tensors; ++t) {
    // Model inputs and stored constants have no writer and may stay unread. The model output is
    // exempt because it is read from outside the graph.
    if (writer_[t] < 0 || read_[t] || static_cast<int>(t) == modelOutput_) continue;
    // Steps back to the writing operator, so that the failure line is prefixed with its name and
    // index.
    AtOperator(static_cast<size_t>(writer_[t]));
    return Fail("its output '%s' is read by no later operator and is not the model output",
                Name(static_cast<int>(t)));
  }
  return true;
}

// The bookkeeping lives in the local object and is freed on return; only the line in |error| and
// the result remain.
bool CheckGraph(const tflite::Reader& reader, char* error, size_t errorSize) {
  GraphCheck check(reader, error, errorSize);
  return check.Run();
}

}  // namespace vmx
