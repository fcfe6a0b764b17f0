// A small model spoilt in one place each way a graph can be wrong: inputs and outputs rewired,
// values nobody reads, shapes or types that do not fit along an edge, wrong operator codes. Each
// is refused at load with a line naming the operator and the reason; none reaches XNNPACK.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapter/model/model_runner.h"
#include "tests/adapter/tiny_model.h"

namespace vmx {
namespace {

using test::TinyModel;
namespace tfl = vmx::tflite;

// Tensors of the fixture, in the order they are added.
enum : int {
  kIn,
  kFilter,
  kConv,
  kRelu,
  kAdd,
  kSize,
  kResize,
  kOut,
  kWide,
  kSpare,
  kHalf,
  kWeights,
  kWideConst,
  kOnes,
  kSmall
};
// Its operators, in order.
enum : size_t { kOpDequantize, kOpMulWeights, kOpConv, kOpRelu, kOpAdd, kOpResize, kOpLogistic };

// in [1,4,4,2] -> MUL by float16 weights -> CONV 1x1 -> RELU -> ADD(relu, in) -> RESIZE to 8x8 ->
// LOGISTIC -> out: several values of one shape, a residual edge, constants of each kind, and a few
// spare tensors for the edits to point at. |edit| spoils it in one place.
std::vector<uint8_t> Fixture(void (*edit)(TinyModel&)) {
  TinyModel m;
  m.AddTensor({1, 4, 4, 2});                                // kIn
  m.AddFloats({2, 1, 1, 2}, {1.0f, 0.5f, -0.5f, 1.0f});     // kFilter
  m.AddTensor({1, 4, 4, 2});                                // kConv
  m.AddTensor({1, 4, 4, 2});                                // kRelu
  m.AddTensor({1, 4, 4, 2});                                // kAdd
  m.AddInts({2}, {8, 8});                                   // kSize
  m.AddTensor({1, 8, 8, 2});                                // kResize
  m.AddTensor({1, 8, 8, 2});                                // kOut
  m.AddTensor({1, 4, 4, 3});                                // kWide
  m.AddTensor({1, 4, 4, 2});                                // kSpare
  m.AddHalves({2}, {0x3c00, 0x4000});                       // kHalf: 1.0, 2.0
  m.AddTensor({2});                                         // kWeights
  m.AddFloats({1, 1, 1, 3}, {1.0f, 2.0f, 3.0f});            // kWideConst
  m.AddFloats({1, 4, 4, 2}, std::vector<float>(32, 1.0f));  // kOnes
  m.AddTensor({1, 8, 8, 1});                                // kSmall
  namespace c = tfl::conv2d_options;
  m.AddOp(tfl::kOpDequantize, {kHalf}, {kWeights});
  m.AddOp(tfl::kOpMul, {kIn, kWeights}, {kSpare}, tfl::kOptionsMul, {});
  m.AddOp(tfl::kOpConv2D, {kSpare, kFilter}, {kConv}, tfl::kOptionsConv2D,
          {{c::kPadding, 1, tfl::kPaddingValid}, {c::kStrideW, 4, 1}, {c::kStrideH, 4, 1}});
  m.AddOp(tfl::kOpRelu, {kConv}, {kRelu});
  m.AddOp(tfl::kOpAdd, {kRelu, kIn}, {kAdd}, tfl::kOptionsAdd, {});
  m.AddOp(tfl::kOpResizeBilinear, {kAdd, kSize}, {kResize}, tfl::kOptionsResizeBilinear, {});
  m.AddOp(tfl::kOpLogistic, {kResize}, {kOut});
  m.SetInputOutput(kIn, kOut);
  if (edit != nullptr) edit(m);
  return m.Finish();
}

struct EditCase {
  const char* name;
  void (*edit)(TinyModel&);
  const char* line;  // the whole refusal
};
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

const EditCase kEdits[] = {
    // Rewired inputs: to a value of the same shape written earlier, which leaves the old one
    // unread; to one written later; to the operator's own output; to constants of the wrong kind.
    {"relu_reads_the_input_instead", [](TinyModel& m) { m.SetOpInput(kOpRelu, 0, kIn); },
     "CONV_2D (operator 2): its output 't2' is read by no later operator and is not the model "
     "output"},
    {"add_reads_a_later_value", [](TinyModel& m) { m.SetOpInput(kOpAdd, 1, kResize); },
     "ADD (operator 4): tensor 't6' is read before any operator writes it"},
    {"add_reads_its_own_output", [](TinyModel& m) { m.SetOpInput(kOpAdd, 0, kAdd); },
     "ADD (operator 4): tensor 't4' is read before any operator writes it"},
    {"conv_filter_is_a_value", [](TinyModel& m) { m.SetOpInput(kOpConv, 1, kIn); },
     "CONV_2D (operator 2): tensor 't0' must be a constant"},
    {"conv_filter_absent", [](TinyModel& m) { m.SetOpInput(kOpConv, 1, -1); },
     "CONV_2D (operator 2): input 1 is absent"},
    {"resize_size_is_the_float_filter", [](TinyModel& m) { m.SetOpInput(kOpResize, 1, kFilter); },
     "RESIZE_BILINEAR (operator 5): input 1 ('t1') must be a constant INT32 tensor"},
    {"mul_weights_are_raw_halves", [](TinyModel& m) { m.SetOpInput(kOpMulWeights, 1, kHalf); },
     "MUL (operator 1): tensor 't10' has type FLOAT16, only FLOAT32 is supported"},
    // Rewired outputs.
    {"relu_writes_the_conv_value", [](TinyModel& m) { m.SetOpOutput(kOpRelu, kConv); },
     "RELU (operator 3): tensor 't2' is written twice"},
    {"relu_writes_the_model_input", [](TinyModel& m) { m.SetOpOutput(kOpRelu, kIn); },
     "RELU (operator 3): tensor 't0' is written twice"},
    {"resize_writes_a_constant", [](TinyModel& m) { m.SetOpOutput(kOpResize, kFilter); },
     "RESIZE_BILINEAR (operator 5): tensor 't1' is written twice"},
    {"dequantize_writes_a_wide_value", [](TinyModel& m) { m.SetOpOutput(kOpDequantize, kWide); },
     "DEQUANTIZE (operator 0): output 't8' is declared [1, 4, 4, 3] but the operator computes [2]"},
    {"logistic_writes_elsewhere",
     [](TinyModel& m) {
       m.SetOpOutput(kOpLogistic, m.AddTensor({1, 8, 8, 2}));
     },
     "no operator writes the model output 't7'"},
    // Values nobody reads.
    {"dequantised_weights_unread", [](TinyModel& m) { m.SetOpInput(kOpMulWeights, 1, kIn); },
     "DEQUANTIZE (operator 0): its output 't11' is read by no later operator and is not the model "
     "output"},
    {"an_operator_nobody_reads",
     [](TinyModel& m) {
       m.AddOp(tfl::kOpLogistic, {kRelu}, {m.AddTensor({1, 4, 4, 2})});
     },
     "LOGISTIC (operator 7): its output 't15' is read by no later operator and is not the model "
     "output"},
    {"model_input_unread",
     [](TinyModel& m) {
       m.SetOpInput(kOpAdd, 1, kRelu);
       m.SetOpInput(kOpMulWeights, 0, kOnes);
     },
     "no operator reads the model input"},
    // Shapes that do not fit along an edge.
    {"add_of_two_and_three_channels", [](TinyModel& m) { m.SetOpInput(kOpAdd, 1, kWideConst); },
     "ADD (operator 4): shapes of the two inputs do not broadcast"},
    {"conv_reads_three_channels", [](TinyModel& m) { m.SetOpInput(kOpConv, 0, kWideConst); },
     "CONV_2D (operator 2): filter of 2 input channels does not divide the input's 3 channels"},
    {"resize_of_a_vector", [](TinyModel& m) { m.SetOpInput(kOpResize, 0, kWeights); },
     "RESIZE_BILINEAR (operator 5): input must have 4 dimensions"},
    {"conv_output_declared_wider", [](TinyModel& m) { m.SetOpOutput(kOpConv, kWide); },
     "CONV_2D (operator 2): output 't8' is declared [1, 4, 4, 3] but the operator computes [1, 4, "
     "4, 2]"},
    {"relu_output_declared_wider", [](TinyModel& m) { m.SetOpOutput(kOpRelu, kWide); },
     "RELU (operator 3): output 't8' is declared [1, 4, 4, 3] but the operator computes [1, 4, 4, "
     "2]"},
    {"resize_output_of_one_channel", [](TinyModel& m) { m.SetOpOutput(kOpResize, kSmall); },
     "RESIZE_BILINEAR (operator 5): output 't14' is declared [1, 8, 8, 1] but the operator "
     "computes [1, 8, "
     "8, 2]"},
    // Wrong operator codes.
    {"relu_coded_as_conv",
     [](TinyModel& m) { m.SetOpCodeFields(kOpRelu, tfl::kOpConv2D, tfl::kOpConv2D); },
     "CONV_2D (operator 3): has 1 inputs and 1 outputs, expected 3 and 1"},
    {"relu_coded_as_mean",
     [](TinyModel& m) { m.SetOpCodeFields(kOpRelu, tfl::kOpMean, tfl::kOpMean); },
     "MEAN (operator 3): has 1 inputs and 1 outputs, expected 2 and 1"},
    {"resize_coded_as_add",
     [](TinyModel& m) { m.SetOpCodeFields(kOpResize, tfl::kOpAdd, tfl::kOpAdd); },
     "ADD (operator 5): options are missing or of the wrong kind"},
    {"code_fields_disagree",
     [](TinyModel& m) { m.SetOpCodeFields(kOpRelu, tfl::kOpRelu, tfl::kOpLogistic); },
     "RELU (operator 3): its code is 19 in builtin_code but 14 in deprecated_builtin_code"},
    // The larger of the two fields would have read this as LOGISTIC and run it.
    {"add_code_with_a_larger_deprecated_byte",
     [](TinyModel& m) { m.SetOpCodeFields(kOpRelu, tfl::kOpAdd, tfl::kOpLogistic); },
     "ADD (operator 3): its code is 0 in builtin_code but 14 in deprecated_builtin_code"},
    {"placeholder_in_both_fields", [](TinyModel& m) { m.SetOpCodeFields(kOpRelu, 127, 127); },
     "BUILTIN_127 (operator 3): operator is not supported"},
    {"hard_swish_without_its_byte",
     [](TinyModel& m) { m.SetOpCodeFields(kOpRelu, tfl::kOpHardSwish, 127); },
     "HARD_SWISH (operator 3): its code is 117 in builtin_code but 127 in deprecated_builtin_code"},
};

class GraphEdit : public ::testing::TestWithParam<EditCase> {};

TEST_P(GraphEdit, RefusedAtLoadWithItsLine) {
  const std::vector<uint8_t> bytes = Fixture(GetParam().edit);
  char error[384] = "";
  EXPECT_FALSE(ModelRunner::Create(bytes.data(), bytes.size(), 1, error, sizeof(error)));
  EXPECT_STREQ(error, GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(Models, GraphEdit, ::testing::ValuesIn(kEdits),
                         [](const ::testing::TestParamInfo<EditCase>& info) {
                           return std::string(info.param.name);
                         });

std::vector<float> RunFixture(const std::vector<uint8_t>& bytes) {
  char error[384] = "";
  std::unique_ptr<ModelRunner> runner =
      ModelRunner::Create(bytes.data(), bytes.size(), 1, error, sizeof(error));
  EXPECT_TRUE(runner) << error;
  if (!runner) return {};
  std::vector<float> in(runner->InputShape().Elements());
  for (size_t i = 0; i < in.size(); ++i) in[i] = 0.125f * static_cast<float>(i % 7) - 0.25f;
  std::vector<float> out(runner->OutputShape().Elements());
  EXPECT_TRUE(runner->Run(in.data(), in.size(), out.data(), out.size(), error, sizeof(error)))
      << error;
  return out;
}

// How the code fields may be written: as converters do, the int32 field alone, the deprecated byte
// alone (older converters), or the int32 field with the placeholder byte for a code above it.
TEST(GraphCheck, CodeFieldsReadAsTheFormatDefinesThem) {
  const std::vector<float> expected = RunFixture(Fixture(nullptr));
  ASSERT_FALSE(expected.empty());
  struct Variant {
    const char* name;
    void (*edit)(TinyModel&);
  };
  const Variant variants[] = {
      {"int32 only",
       [](TinyModel& m) { m.SetOpCodeFields(kOpRelu, tfl::kOpRelu, TinyModel::kAbsentField); }},
      {"byte only",
       [](TinyModel& m) { m.SetOpCodeFields(kOpRelu, TinyModel::kAbsentField, tfl::kOpRelu); }},
      {"int32 placeholder, byte RELU",
       [](TinyModel& m) { m.SetOpCodeFields(kOpRelu, 127, tfl::kOpRelu); }},
      // Both fields zero (ADD), with an absent int32 field read as its default.
      {"ADD in the byte only",
       [](TinyModel& m) { m.SetOpCodeFields(kOpAdd, TinyModel::kAbsentField, 0); }},
  };
  for (const Variant& v : variants) EXPECT_EQ(RunFixture(Fixture(v.edit)), expected) << v.name;
}

}  // namespace
}  // namespace vmx
