/*
 * Steps over a model's operators one at a time, checks each against its table entry and turns
 * failures into one line of text. The expected order is AtOperator, then Find, then Admit; after
 * that the inputs, the output and the options the entry asks for can be read without further null
 * checks. The cursor keeps this state for one operator at a time, and Fail takes its prefix from
 * it. Failing calls return false or null right after writing the line, so callers can simply pass
 * the result on.
 */
#include "adapter/model/operator_cursor.h"

#include <stdarg.h>
#include <stdio.h>

#include "adapter/model/operator_table.h"

namespace vmx {

bool OperatorCursor::Fail(const char* format, ...) {
  // The caller's text is formatted on its own first, since its arguments cannot be joined with the
  // prefix in one call; it is cut to 319 characters.
  char detail[320];
  va_list args;
  va_start(args, format);
  vsnprintf(detail, sizeof(detail), format, args);
  va_end(args);
  if (error_ == nullptr || errorSize_ == 0) return false;
  if (opName_[0] != '\0') {
    snprintf(error_, errorSize_, "%s (operator %lu): %s", opName_,
             static_cast<unsigned long>(opIndex_), detail);
  } else {
    snprintf(error_, errorSize_, "%s", detail);
  }
  return false;
}

void OperatorCursor::AtOperator(size_t i) {
  opIndex_ = i;
  r_.OperatorName(i, opName_, sizeof(opName_));
  ins_ = r_.OperatorInputs(i);
  outs_ = r_.OperatorOutputs(i);
  // Cleared so that the options of the previous operator cannot be read for this one; Admit sets
  // them again.
  options_ = nullptr;
  customOptions_ = nullptr;
}

bool OperatorCursor::Arity(size_t inputs, size_t outputs, bool lastOptional) {
  const size_t haveIn = InCount();
  const size_t haveOut = outs_ ? outs_->size() : 0;
  if (haveIn != inputs || haveOut != outputs) {
    return Fail("has %lu inputs and %lu outputs, expected %lu and %lu",
                static_cast<unsigned long>(haveIn), static_cast<unsigned long>(haveOut),
                static_cast<unsigned long>(inputs), static_cast<unsigned long>(outputs));
  }
  // The counts already match here, so In(k) stays within the list. A negative index marks an
  // absent input.
  for (size_t k = 0; k < inputs; ++k) {
    if (In(k) < 0 && !(lastOptional && k + 1 == inputs)) {
      return Fail("input %lu is absent", static_cast<unsigned long>(k));
    }
  }
  return true;
}

const tflite::Table* OperatorCursor::Options(uint8_t type) {
  const tflite::Table* options = r_.OperatorOptions(opIndex_);
  // The fields of a table are read by position and carry no type, so the union type must match
  // before a translator reads any.
  if (options == nullptr || r_.OperatorOptionsType(opIndex_) != type) {
    Fail("options are missing or of the wrong kind");
    return nullptr;
  }
  return options;
}

const OperatorEntry* OperatorCursor::Find() {
  const int32_t code = r_.OperatorBuiltinCode(opIndex_);
  const OperatorEntry* entry = FindOperator(code, r_.OperatorCustomCode(opIndex_));
  if (entry != nullptr) return entry;
  Fail(code == tflite::kOpCustom ? "custom operator is not supported"
                                 : "operator is not supported");
  return nullptr;
}

bool OperatorCursor::Admit(const OperatorEntry& entry) {
  // An optional last input may also be left off the list.
  const size_t inputs = entry.Inputs();
  // With operands {V, W, W} and an optional last one, a list of two passes as |shorter| and both
  // must be present; a list of three may have -1 in the third place.
  const bool shorter = entry.lastOptional && InCount() + 1 == inputs;
  if (!Arity(shorter ? inputs - 1 : inputs, kOperatorOutputs, entry.lastOptional && !shorter)) {
    return false;
  }
  if (entry.optionsType != tflite::kOptionsNone) {
    options_ = Options(entry.optionsType);
    if (options_ == nullptr) return false;
  }
  if (entry.customOptionsSize != 0) {
    // The exact size is required so that a reader of the custom options can rely on its fixed
    // layout.
    const tflite::ByteVector* custom = r_.OperatorCustomOptions(opIndex_);
    if (custom == nullptr || custom->size() != entry.customOptionsSize) {
      return Fail("custom options must be %lu bytes",
                  static_cast<unsigned long>(entry.customOptionsSize));
    }
    customOptions_ = custom;
  }
  return true;
}

}  // namespace vmx
