/*
 * Holds the constant table that ties an operator's code to its operands, options, shape rule and
 * translator, and looks entries up in it. FindOperator scans the table in order and returns a
 * pointer into it, through which callers reach the two function pointers. The table is checked for
 * consistency at compile time, so the lookup can take the first match without looking for a
 * second. Nothing here changes at run time, and the pointers handed out stay valid for the whole
 * program.
 */
#include "adapter/model/operator_table.h"

#include <string.h>

#include "adapter/model/graph_check.h"
#include "adapter/model/operator_translators.h"
#include "adapter/model/tflite_reader.h"

namespace vmx {

namespace {

namespace tfl = tflite;

// The operand kinds, one letter each for the table's sake.
constexpr Operand V = Operand::kValue;
constexpr Operand W = Operand::kWeights;
constexpr Operand I = Operand::kInts;
constexpr Operand H = Operand::kHalves;
constexpr uint8_t kNoOptions = tfl::kOptionsNone;

// In the order of the builtin codes.
// clang-format off
constexpr OperatorEntry kOperators[] = {
    // code, custom code, operands, last optional, options type, custom options size, folds at load,
    //     shape rule, translator
    {tfl::kOpAdd, nullptr, {V, V}, false, tfl::kOptionsAdd, 0, false,
         BroadcastingShape, TranslateAdd},
    {tfl::kOpAveragePool2D, nullptr, {V}, false, tfl::kOptionsPool2D, 0, false,
         AveragePool2DShape, TranslateAveragePool2D},
    {tfl::kOpConv2D, nullptr, {V, W, W}, true, tfl::kOptionsConv2D, 0, false,
         Conv2DShape, TranslateConv2D},
    {tfl::kOpDepthwiseConv2D, nullptr, {V, W, W}, true, tfl::kOptionsDepthwiseConv2D, 0, false,
         DepthwiseConv2DShape, TranslateDepthwiseConv2D},
    {tfl::kOpDequantize, nullptr, {H}, false, kNoOptions, 0, true,
         DequantizeShape, TranslateDequantize},
    {tfl::kOpLogistic, nullptr, {V}, false, kNoOptions, 0, false,
         ElementwiseShape, TranslateLogistic},
    {tfl::kOpMul, nullptr, {V, V}, false, tfl::kOptionsMul, 0, false,
         BroadcastingShape, TranslateMul},
    {tfl::kOpRelu, nullptr, {V}, false, kNoOptions, 0, false,
         ElementwiseShape, TranslateRelu},
    {tfl::kOpReluN1To1, nullptr, {V}, false, kNoOptions, 0, false,
         ElementwiseShape, TranslateReluN1To1},
    {tfl::kOpRelu6, nullptr, {V}, false, kNoOptions, 0, false,
         ElementwiseShape, TranslateRelu6},
    {tfl::kOpResizeBilinear, nullptr, {V, I}, false, tfl::kOptionsResizeBilinear, 0, false,
         ResizeBilinearShape, TranslateResizeBilinear},
    {tfl::kOpCustom, kTransposeConvBias, {V, W, W}, false, kNoOptions, kTransposeConvOptionsSize,
         false, TransposeConvBiasShape, TranslateTransposeConvBias},
    {tfl::kOpMean, nullptr, {V, I}, false, tfl::kOptionsReducer, 0, false,
         MeanShape, TranslateMean},
    {tfl::kOpHardSwish, nullptr, {V}, false, kNoOptions, 0, false,
         ElementwiseShape, TranslateHardSwish},
};
// clang-format on

// Each entry has an input, no operand after the first kNone, and a builtin code or custom code
// that no other entry has.
constexpr bool EntriesAreWellFormed() {
  constexpr size_t n = sizeof(kOperators) / sizeof(kOperators[0]);
  for (size_t i = 0; i < n; ++i) {
    const size_t inputs = kOperators[i].Inputs();
    // Inputs() stops at the first kNone, so an entry with none in front would claim to take no
    // input.
    if (inputs == 0) return false;
    // An operand behind a gap would be ignored: {V, kNone, W} counts as one input, and the W would
    // never be checked.
    for (size_t k = inputs; k < kMaxOperands; ++k) {
      if (kOperators[i].operands[k] != Operand::kNone) return false;
    }
    for (size_t j = 0; j < i; ++j) {
      // Entries may share a builtin code only when both have a custom code. If one had none,
      // FindOperator would accept it for any custom code, and the result would depend on the order
      // of the table.
      if (kOperators[i].builtinCode == kOperators[j].builtinCode &&
          (kOperators[i].customCode == nullptr || kOperators[j].customCode == nullptr)) {
        return false;
      }
    }
  }
  return true;
}
// A malformed entry stops the build instead of surfacing when a model is loaded.
static_assert(EntriesAreWellFormed(), "an entry of the operator table is malformed");

}  // namespace

const OperatorEntry* FindOperator(int32_t builtinCode, const char* customCode) {
  for (const OperatorEntry& entry : kOperators) {
    if (entry.builtinCode != builtinCode) continue;
    // A builtin entry matches by its code alone, and |customCode| is ignored. A custom entry needs
    // the same string too, compared with case; a null |customCode| matches no custom entry, and
    // the null test must stay ahead of strcmp.
    if (entry.customCode == nullptr ||
        (customCode != nullptr && strcmp(entry.customCode, customCode) == 0)) {
      return &entry;
    }
  }
  return nullptr;
}

const OperatorEntry* OperatorTable(size_t* count) {
  *count = sizeof(kOperators) / sizeof(kOperators[0]);
  // The table stays owned here; callers must not free it.
  return kOperators;
}

}  // namespace vmx
