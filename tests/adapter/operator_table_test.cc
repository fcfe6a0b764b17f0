// The operator table is what both the graph check and the graph builder go by: for every entry,
// a model that breaks the entry's arity, and one that lacks the options the entry reads, are
// refused with the same line by the check (through the runner) and by the builder on its own.
#include <gtest/gtest.h>
#include <xnnpack.h>

#include <string>
#include <vector>

#include "adapter/model/graph_builder.h"
#include "adapter/model/model_runner.h"
#include "adapter/model/operator_table.h"
#include "adapter/model/tflite_reader.h"
#include "tests/adapter/tiny_model.h"

namespace vmx {
namespace {

using test::TinyModel;
namespace tfl = vmx::tflite;

std::string EntryName(const OperatorEntry& e) {
  return e.customCode != nullptr ? e.customCode : tfl::BuiltinOperatorName(e.builtinCode);
}

// in [1,2,2,1] -> the entry's operator with |inputs| copies of the input, without options -> out.
std::vector<uint8_t> OneOp(const OperatorEntry& e, size_t inputs) {
  TinyModel m;
  const int in = m.AddTensor({1, 2, 2, 1});
  const int out = m.AddTensor({1, 2, 2, 1});
  const std::vector<int32_t> ins(inputs, in);
  if (e.customCode != nullptr) {
    m.AddCustomOp(e.customCode, ins, {out}, {});
  } else {
    m.AddOp(e.builtinCode, ins, {out});
  }
  m.SetInputOutput(in, out);
  return m.Finish();
}

std::string CheckLine(const std::vector<uint8_t>& bytes) {
  char error[384] = "";
  EXPECT_FALSE(ModelRunner::Create(bytes.data(), bytes.size(), 1, error, sizeof(error)));
  return error;
}

std::string BuilderLine(const std::vector<uint8_t>& bytes) {
  EXPECT_EQ(xnn_initialize(nullptr), xnn_status_success);
  char error[384] = "";
  tfl::Reader reader;
  EXPECT_TRUE(reader.Open(bytes.data(), bytes.size(), error, sizeof(error))) << error;
  BuiltGraph graph;
  GraphBuilder builder(reader, graph, error, sizeof(error));
  ModelShape in, out;
  EXPECT_FALSE(builder.Build(&in, &out));
  return error;
}

TEST(OperatorTable, EveryEntryIsFoundByItsCode) {
  size_t count = 0;
  const OperatorEntry* table = OperatorTable(&count);
  ASSERT_GT(count, 0u);
  for (size_t i = 0; i < count; ++i) {
    EXPECT_EQ(FindOperator(table[i].builtinCode, table[i].customCode), &table[i])
        << EntryName(table[i]);
  }
  EXPECT_EQ(FindOperator(tfl::kOpCustom, "SomethingElse"), nullptr);
  EXPECT_EQ(FindOperator(tfl::kOpCustom, nullptr), nullptr);
}

TEST(OperatorTable, CheckAndBuilderRefuseTheEntrysArityAlike) {
  size_t count = 0;
  const OperatorEntry* table = OperatorTable(&count);
  for (size_t i = 0; i < count; ++i) {
    const OperatorEntry& e = table[i];
    const size_t inputs = e.Inputs();
    const std::vector<uint8_t> bytes = OneOp(e, inputs + 1);
    const std::string line = EntryName(e) + " (operator 0): has " + std::to_string(inputs + 1) +
                             " inputs and 1 outputs, expected " + std::to_string(inputs) + " and 1";
    EXPECT_EQ(CheckLine(bytes), line);
    EXPECT_EQ(BuilderLine(bytes), line);
  }
}

TEST(OperatorTable, CheckAndBuilderRefuseMissingOptionsAlike) {
  size_t count = 0;
  const OperatorEntry* table = OperatorTable(&count);
  size_t withOptions = 0;
  for (size_t i = 0; i < count; ++i) {
    const OperatorEntry& e = table[i];
    if (e.optionsType == tfl::kOptionsNone && e.customOptionsSize == 0) continue;
    ++withOptions;
    const std::vector<uint8_t> bytes = OneOp(e, e.Inputs());
    const std::string line =
        EntryName(e) + " (operator 0): " +
        (e.customOptionsSize != 0
             ? "custom options must be " + std::to_string(e.customOptionsSize) + " bytes"
             : std::string("options are missing or of the wrong kind"));
    EXPECT_EQ(CheckLine(bytes), line);
    EXPECT_EQ(BuilderLine(bytes), line);
  }
  EXPECT_GT(withOptions, 0u);
}

}  // namespace
}  // namespace vmx
