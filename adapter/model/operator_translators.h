// The table of operator translators: one entry per builtin operator the runner runs, each with the
// function that turns one such operator of the model into XNNPACK subgraph nodes through the
// GraphBuilder's helpers. A code without an entry is an operator the runner cannot run.
//
// CheckGraph (graph_check.h) has made most of the translators' checks already (arity, shapes,
// windows, constants); each translator keeps them, cheap, as a second line of defence. The
// options' values (fused activations, the resize's flags) are checked by the translators alone.
#pragma once

#include <stdint.h>

namespace vmx {

class GraphBuilder;

struct OperatorTranslator {
  int32_t builtinCode;
  // Adds the nodes of the builder's current operator; false after the line that says why not.
  bool (*translate)(GraphBuilder& b);
};

// The entry of |builtinCode|, or null when the runner does not run that operator.
const OperatorTranslator* FindOperatorTranslator(int32_t builtinCode);

// Entries of the table defined in convolution_translators.cc.
bool TranslateConv2D(GraphBuilder& b);
bool TranslateDepthwiseConv2D(GraphBuilder& b);
bool TranslateTransposeConvBias(GraphBuilder& b);

}  // namespace vmx
