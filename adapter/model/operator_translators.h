// The operator translators of the operator table (operator_table.h): each turns one operator of
// the model, admitted by its entry (arity and options), into XNNPACK subgraph nodes through the
// GraphBuilder's helpers.
//
// CheckGraph (graph_check.h) has made most of the translators' checks already (shapes, windows,
// constants); each translator keeps them, cheap, as a second line of defence. The options' values
// (fused activations, the resize's flags) are checked by the translators alone.
#pragma once

namespace vmx {

class GraphBuilder;

// operator_translators.cc
bool TranslateAdd(GraphBuilder& b);
bool TranslateAveragePool2D(GraphBuilder& b);
bool TranslateDequantize(GraphBuilder& b);
bool TranslateHardSwish(GraphBuilder& b);
bool TranslateLogistic(GraphBuilder& b);
bool TranslateMean(GraphBuilder& b);
bool TranslateMul(GraphBuilder& b);
bool TranslateRelu(GraphBuilder& b);
bool TranslateRelu6(GraphBuilder& b);
bool TranslateReluN1To1(GraphBuilder& b);
bool TranslateResizeBilinear(GraphBuilder& b);

// convolution_translators.cc
bool TranslateConv2D(GraphBuilder& b);
bool TranslateDepthwiseConv2D(GraphBuilder& b);
bool TranslateTransposeConvBias(GraphBuilder& b);

}  // namespace vmx
