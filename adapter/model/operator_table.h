// The operators the runner runs, one entry each: the code that names it, what each of its inputs
// must be (and so how many there are), which options it reads, the rule that gives its output
// shape from its inputs (graph_check.h) and the translator that turns it into XNNPACK nodes
// (operator_translators.h). The graph check and the graph builder both find an operator here and
// admit it by its entry (OperatorCursor::Admit); an operator without an entry is one the runner
// cannot run. Adding an operator is adding its entry.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace vmx {

class GraphBuilder;
class GraphCheck;

constexpr size_t kMaxOperands = 3;

// What an operator's input must be.
enum class Operand : uint8_t {
  kNone,
  // FLOAT32: the model input, what an earlier operator wrote, or a stored constant.
  kValue,
  // FLOAT32 weights: stored data or a dequantised constant, of the count the shape rule gives
  // (by default as many as its shape says); checked once the rule has passed.
  kWeights,
  // A stored INT32 constant (axes, sizes).
  kInts,
  // A stored FLOAT16 constant.
  kHalves,
};

// Every operator the runner runs writes one output.
constexpr size_t kOperatorOutputs = 1;

struct OperatorEntry {
  int32_t builtinCode;
  // The custom code of a custom operator; null for a builtin one.
  const char* customCode;
  // What each input must be, one operand an input; the last may be absent (-1) or left off the
  // list when |lastOptional|.
  Operand operands[kMaxOperands];
  bool lastOptional;
  // The builtin options' union type it reads (kOptionsNone: none), or the exact size of the
  // custom options it reads (0: none).
  uint8_t optionsType;
  uint8_t customOptionsSize;
  // The output is a constant made at load; the operator becomes no node.
  bool foldsAtLoad;
  // Checks the inputs' shapes and options and states the output shape; false after the line.
  bool (*shape)(GraphCheck& c);
  // Adds the nodes of the builder's current operator; false after the line that says why not.
  bool (*translate)(GraphBuilder& b);

  // The number of inputs, the optional last one counted.
  constexpr size_t Inputs() const {
    size_t n = 0;
    while (n < kMaxOperands && operands[n] != Operand::kNone) ++n;
    return n;
  }
};

// The entry of the operator with |builtinCode| and, for a custom one, |customCode|; null when the
// runner does not run it.
const OperatorEntry* FindOperator(int32_t builtinCode, const char* customCode);

// The whole table, for the tests that go through every entry.
const OperatorEntry* OperatorTable(size_t* count);

}  // namespace vmx
