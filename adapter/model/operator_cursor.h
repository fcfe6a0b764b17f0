// What the graph check and the graph builder share while they walk a model's operators: the
// operator at hand, its entry in the operator table, its tensors and options, and the one-line
// failure report, prefixed with the operator's name and index while one is at hand.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "adapter/model/tflite_reader.h"

namespace vmx {

struct OperatorEntry;

class OperatorCursor {
 public:
  OperatorCursor(const tflite::Reader& reader, char* error, size_t errorSize)
      : r_(reader), error_(error), errorSize_(errorSize) {}

  const tflite::Reader& Reader() const { return r_; }
  size_t OpIndex() const { return opIndex_; }
  size_t InCount() const { return ins_ ? ins_->size() : 0; }
  int In(size_t k) const { return ins_->Get(static_cast<flatbuffers::uoffset_t>(k)); }
  int Out() const { return outs_->Get(0); }
  const char* Name(int t) const { return r_.TensorName(static_cast<size_t>(t)); }

  // Writes the line (with the operator's name while one is at hand) and returns false.
  bool Fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The operator has exactly |inputs| inputs, every one present but an optional last one, and
  // |outputs| outputs.
  bool Arity(size_t inputs, size_t outputs, bool lastOptional = false);
  // The operator's options table, which must be of |type|; null after the line otherwise.
  const tflite::Table* Options(uint8_t type);

  // The table's entry of the operator at hand; null after the line when the runner cannot run it.
  const OperatorEntry* Find();
  // The operator at hand has the entry's inputs and outputs, then the options it reads, which are
  // OptionsTable() or CustomOptions() from then on.
  bool Admit(const OperatorEntry& entry);
  const tflite::Table* OptionsTable() const { return options_; }
  const tflite::ByteVector* CustomOptions() const { return customOptions_; }

 protected:
  // Operator |i| is at hand from now on; LeaveOperators ends that for the lines that follow.
  void AtOperator(size_t i);
  void LeaveOperators() { opName_[0] = '\0'; }

  const tflite::Reader& r_;

 private:
  char* error_;
  size_t errorSize_;
  size_t opIndex_ = 0;
  char opName_[64] = {0};
  const tflite::IntVector* ins_ = nullptr;
  const tflite::IntVector* outs_ = nullptr;
  const tflite::Table* options_ = nullptr;
  const tflite::ByteVector* customOptions_ = nullptr;
};

}  // namespace vmx
