// Models the runner must refuse at load, each with a reason naming what it cannot run.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "adapter/model/model_runner.h"
#include "tests/adapter/tiny_model.h"

namespace vmx {
namespace {

using test::TinyModel;
namespace tfl = vmx::tflite;

// input [1,5,6,3] -> CONV_2D 3x3 same -> [1,5,6,4], the base that most cases spoil in one place.
TinyModel ConvModel(int8_t act = tfl::kActNone, std::vector<int32_t> outShape = {1, 5, 6, 4},
                    bool withOptions = true) {
  TinyModel m;
  const int in = m.AddTensor({1, 5, 6, 3});
  const int f = m.AddFloats({4, 3, 3, 3}, std::vector<float>(4 * 3 * 3 * 3, 0.25f));
  const int b = m.AddFloats({4}, {0.0f, 1.0f, 2.0f, 3.0f});
  const int out = m.AddTensor(outShape);
  namespace o = tfl::conv2d_options;
  if (withOptions) {
    m.AddOp(tfl::kOpConv2D, {in, f, b}, {out}, tfl::kOptionsConv2D,
            {{o::kPadding, 1, tfl::kPaddingSame},
             {o::kStrideW, 4, 1},
             {o::kStrideH, 4, 1},
             {o::kActivation, 1, act},
             {o::kDilationW, 4, 1},
             {o::kDilationH, 4, 1}});
  } else {
    m.AddOp(tfl::kOpConv2D, {in, f, b}, {out});
  }
  m.SetInputOutput(in, out);
  return m;
}

TinyModel OneOp(int32_t code, std::vector<int32_t> inShape, std::vector<int32_t> outShape,
                int8_t inType = tfl::kFloat32) {
  TinyModel m;
  const int in = m.AddTensor(inShape, inType);
  const int out = m.AddTensor(outShape);
  m.AddOp(code, {in}, {out});
  m.SetInputOutput(in, out);
  return m;
}

std::vector<uint8_t> ReluModel() {
  return OneOp(tfl::kOpRelu, {1, 2, 2, 1}, {1, 2, 2, 1}).Finish();
}

struct RefusalCase {
  const char* name;
  std::vector<uint8_t> (*build)();
  const char* reason;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

const RefusalCase kRefusals[] = {
    {"empty", [] { return std::vector<uint8_t>(); }, "too short"},
    {"seven_bytes", [] { return std::vector<uint8_t>(7, 0); }, "too short"},
    {"wrong_identifier",
     [] {
       return OneOp(tfl::kOpRelu, {1, 2, 2, 1}, {1, 2, 2, 1}).Finish("TFL2");
     },
     "identifier"},
    {"root_offset_past_end",
     [] {
       std::vector<uint8_t> b = ReluModel();
       const uint32_t past = static_cast<uint32_t>(b.size());
       memcpy(b.data(), &past, sizeof(past));
       return b;
     },
     "root table lies outside"},
    {"unknown_builtin",
     [] {
       return OneOp(25 /* SOFTMAX */, {1, 1, 1, 4}, {1, 1, 1, 4}).Finish();
     },
     "SOFTMAX (operator 0): operator is not supported"},
    {"builtin_beyond_names",
     [] {
       return OneOp(200, {1, 1, 1, 4}, {1, 1, 1, 4}).Finish();
     },
     "BUILTIN_200 (operator 0)"},
    {"unknown_custom",
     [] {
       TinyModel m;
       const int in = m.AddTensor({1, 4, 4, 2});
       const int out = m.AddTensor({1, 2, 2, 2});
       m.AddCustomOp("MaxPoolingWithArgmax2D", {in}, {out}, {1, 2, 3});
       m.SetInputOutput(in, out);
       return m.Finish();
     },
     "MaxPoolingWithArgmax2D (operator 0): custom operator is not supported"},
    {"int8_input",
     [] {
       return OneOp(tfl::kOpRelu, {1, 2, 2, 1}, {1, 2, 2, 1}, tfl::kInt8).Finish();
     },
     "has type INT8"},
    {"five_dimensions",
     [] {
       return OneOp(tfl::kOpRelu, {1, 1, 2, 2, 1}, {1, 1, 2, 2, 1}).Finish();
     },
     "5 dimensions"},
    {"huge_dimension",
     [] {
       return OneOp(tfl::kOpRelu, {1, 70000, 1, 1}, {1, 70000, 1, 1}).Finish();
     },
     "of size 70000"},
    {"too_many_elements",
     [] {
       return OneOp(tfl::kOpRelu, {1, 65536, 65536, 65536}, {1, 2, 2, 1}).Finish();
     },
     "more than"},
    {"unary_shape_mismatch",
     [] {
       return OneOp(tfl::kOpRelu, {1, 2, 2, 1}, {1, 2, 3, 1}).Finish();
     },
     "declared [1, 2, 3, 1] but the operator computes [1, 2, 2, 1]"},
    {"conv_tanh_activation", [] { return ConvModel(tfl::kActTanh).Finish(); },
     "CONV_2D (operator 0): fused activation 4"},
    {"conv_wrong_output_shape",
     [] {
       return ConvModel(tfl::kActNone, {1, 5, 6, 3}).Finish();
     },
     "is declared"},
    {"conv_without_options",
     [] {
       return ConvModel(tfl::kActNone, {1, 5, 6, 4}, false).Finish();
     },
     "options are missing"},
    {"conv_filter_not_constant",
     [] {
       TinyModel m;
       const int in = m.AddTensor({1, 3, 3, 1});
       const int f = m.AddTensor({1, 1, 1, 1});
       const int out = m.AddTensor({1, 3, 3, 1});
       m.AddOp(tfl::kOpConv2D, {in, f}, {out}, tfl::kOptionsConv2D,
               {{tfl::conv2d_options::kStrideW, 4, 1}, {tfl::conv2d_options::kStrideH, 4, 1}});
       m.SetInputOutput(in, out);
       return m.Finish();
     },
     "must be a constant"},
    {"weights_shorter_than_shape",
     [] {
       TinyModel m;
       const int in = m.AddTensor({1, 2, 2, 3});
       const int k = m.AddFloats({3}, {1.0f, 2.0f});
       const int out = m.AddTensor({1, 2, 2, 3});
       m.AddOp(tfl::kOpAdd, {in, k}, {out}, tfl::kOptionsAdd, {});
       m.SetInputOutput(in, out);
       return m.Finish();
     },
     "holds 8 bytes, its shape needs 12"},
    {"add_shapes_do_not_broadcast",
     [] {
       TinyModel m;
       const int in = m.AddTensor({1, 2, 2, 3});
       const int k = m.AddFloats({2}, {1.0f, 2.0f});
       const int out = m.AddTensor({1, 2, 2, 3});
       m.AddOp(tfl::kOpMul, {in, k}, {out}, tfl::kOptionsMul, {});
       m.SetInputOutput(in, out);
       return m.Finish();
     },
     "do not broadcast"},
    {"resize_both_modes",
     [] {
       TinyModel m;
       const int in = m.AddTensor({1, 2, 2, 1});
       const int size = m.AddInts({2}, {4, 4});
       const int out = m.AddTensor({1, 4, 4, 1});
       namespace o = tfl::resize_bilinear_options;
       m.AddOp(tfl::kOpResizeBilinear, {in, size}, {out}, tfl::kOptionsResizeBilinear,
               {{o::kAlignCorners, 1, 1}, {o::kHalfPixelCenters, 1, 1}});
       m.SetInputOutput(in, out);
       return m.Finish();
     },
     "cannot both be set"},
    {"mean_over_channels",
     [] {
       TinyModel m;
       const int in = m.AddTensor({1, 2, 2, 3});
       const int axes = m.AddInts({1}, {3});
       const int out = m.AddTensor({1, 2, 2, 1});
       m.AddOp(tfl::kOpMean, {in, axes}, {out}, tfl::kOptionsReducer,
               {{tfl::reducer_options::kKeepDims, 1, 1}});
       m.SetInputOutput(in, out);
       return m.Finish();
     },
     "only the mean over height and width"},
    {"transpose_conv_short_options",
     [] {
       TinyModel m;
       const int in = m.AddTensor({1, 2, 2, 1});
       const int f = m.AddFloats({1, 2, 2, 1}, {1, 1, 1, 1});
       const int b = m.AddFloats({1}, {0});
       const int out = m.AddTensor({1, 4, 4, 1});
       m.AddCustomOp("Convolution2DTransposeBias", {in, f, b}, {out}, {1, 0, 0, 0, 2, 0, 0, 0});
       m.SetInputOutput(in, out);
       return m.Finish();
     },
     "custom options must be 12 bytes"},
    {"dequantize_without_data",
     [] {
       TinyModel m;
       const int in = m.AddTensor({1, 2, 2, 1});
       const int half = m.AddTensor({1}, tfl::kFloat16);
       const int weight = m.AddTensor({1});
       const int out = m.AddTensor({1, 2, 2, 1});
       m.AddOp(tfl::kOpDequantize, {half}, {weight});
       m.AddOp(tfl::kOpMul, {in, weight}, {out}, tfl::kOptionsMul, {});
       m.SetInputOutput(in, out);
       return m.Finish();
     },
     "DEQUANTIZE (operator 0): only constant FLOAT16"},
    {"output_never_written",
     [] {
       TinyModel m;
       const int in = m.AddTensor({1, 2, 2, 1});
       const int mid = m.AddTensor({1, 2, 2, 1});
       const int out = m.AddTensor({1, 2, 2, 1});
       m.AddOp(tfl::kOpRelu, {in}, {mid});
       m.SetInputOutput(in, out);
       return m.Finish();
     },
     "no operator writes the model output"},
    {"reads_unwritten_tensor",
     [] {
       TinyModel m;
       const int in = m.AddTensor({1, 2, 2, 1});
       const int other = m.AddTensor({1, 2, 2, 1});
       const int out = m.AddTensor({1, 2, 2, 1});
       m.AddOp(tfl::kOpAdd, {in, other}, {out}, tfl::kOptionsAdd, {});
       m.SetInputOutput(in, out);
       return m.Finish();
     },
     "is read before any operator writes it"},
};

class ModelRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ModelRefusal, RefusedAtLoadWithReason) {
  const std::vector<uint8_t> bytes = GetParam().build();
  char error[256] = "";
  EXPECT_FALSE(ModelRunner::Create(bytes.data(), bytes.size(), 1, error, sizeof(error)));
  EXPECT_NE(std::string(error).find(GetParam().reason), std::string::npos)
      << "error was: " << error;
}

INSTANTIATE_TEST_SUITE_P(Models, ModelRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                           return std::string(info.param.name);
                         });

// Cut anywhere before its last few bytes of alignment padding, a model no longer verifies.
TEST(ModelRunnerLoad, TruncatedModelsAreRefused) {
  const std::vector<uint8_t> whole = ConvModel().Finish();
  for (size_t size = 0; size + 8 < whole.size(); ++size) {
    std::vector<uint8_t> prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    char error[256] = "";
    EXPECT_FALSE(ModelRunner::Create(prefix.data(), prefix.size(), 1, error, sizeof(error)))
        << "size " << size;
    EXPECT_NE(error[0], '\0') << "size " << size;
  }
}

// A damaged byte anywhere must end in a refusal or a runnable model, never an access outside
// the bytes (the sanitizer build watches for that).
TEST(ModelRunnerLoad, CorruptBytesNeverReadOutOfBounds) {
  const std::vector<uint8_t> whole = ConvModel().Finish();
  const std::vector<float> input(5 * 6 * 3, 0.5f);
  for (size_t i = 0; i < whole.size(); ++i) {
    for (uint8_t flip : {0xffu, 0x80u, 0x01u}) {
      std::vector<uint8_t> bytes(whole);
      bytes[i] ^= flip;
      char error[256] = "";
      std::unique_ptr<ModelRunner> runner =
          ModelRunner::Create(bytes.data(), bytes.size(), 1, error, sizeof(error));
      if (!runner) {
        EXPECT_NE(error[0], '\0') << "byte " << i;
        continue;
      }
      std::vector<float> out(runner->OutputShape().Elements());
      if (runner->InputShape().Elements() == input.size()) {
        EXPECT_TRUE(
            runner->Run(input.data(), input.size(), out.data(), out.size(), error, sizeof(error)))
            << error;
      }
    }
  }
}

TEST(ModelRunnerLoad, NegativeThreadCountIsRefused) {
  const std::vector<uint8_t> bytes = ReluModel();
  char error[256] = "";
  EXPECT_FALSE(ModelRunner::Create(bytes.data(), bytes.size(), -1, error, sizeof(error)));
  EXPECT_NE(std::string(error).find("thread count -1"), std::string::npos) << error;
}

TEST(ModelRunnerRun, WrongBufferSizesAreRefused) {
  const std::vector<uint8_t> bytes = ReluModel();
  char error[256] = "";
  std::unique_ptr<ModelRunner> runner =
      ModelRunner::Create(bytes.data(), bytes.size(), 1, error, sizeof(error));
  ASSERT_TRUE(runner) << error;
  std::vector<float> in(4, -1.0f), out(4, 7.0f);
  EXPECT_FALSE(runner->Run(in.data(), 3, out.data(), out.size(), error, sizeof(error)));
  EXPECT_NE(std::string(error).find("needs 4 input and 4 output floats, got 3 and 4"),
            std::string::npos)
      << error;
  EXPECT_FALSE(runner->Run(in.data(), in.size(), out.data(), 3, error, sizeof(error)));
  EXPECT_FALSE(runner->Run(nullptr, in.size(), out.data(), out.size(), error, sizeof(error)));
  EXPECT_EQ(out, std::vector<float>(4, 7.0f));
  EXPECT_TRUE(runner->Run(in.data(), in.size(), out.data(), out.size(), error, sizeof(error)))
      << error;
  EXPECT_EQ(out, std::vector<float>(4, 0.0f));
}

// Model bytes at an odd address load and run like aligned ones.
TEST(ModelRunnerLoad, MisalignedBytesLoad) {
  const std::vector<uint8_t> model = ConvModel().Finish();
  std::vector<uint8_t> shifted(model.size() + 1);
  memcpy(shifted.data() + 1, model.data(), model.size());
  char error[256] = "";
  std::unique_ptr<ModelRunner> runner =
      ModelRunner::Create(shifted.data() + 1, model.size(), 1, error, sizeof(error));
  ASSERT_TRUE(runner) << error;
  const std::vector<float> in(5 * 6 * 3, 1.0f);
  std::vector<float> out(5 * 6 * 4);
  ASSERT_TRUE(runner->Run(in.data(), in.size(), out.data(), out.size(), error, sizeof(error)))
      << error;
  // Centre pixel: nine taps of three channels at 0.25 each, plus the bias of the channel.
  const size_t centre = (2 * 6 + 3) * 4;
  for (int o = 0; o < 4; ++o) EXPECT_FLOAT_EQ(out[centre + o], 27 * 0.25f + o);
}

// A failing allocation anywhere in the load ends in a refusal, not a crash or a leak.
TEST(ModelRunnerLoad, AllocationFailuresAreReported) {
  const std::vector<uint8_t> bytes = ConvModel().Finish();
  static int countdown;
  for (int failAt = 0;; ++failAt) {
    countdown = failAt;
    SetAllocFailHook([](size_t, const AllocSite&) { return countdown-- == 0; });
    char error[256] = "";
    std::unique_ptr<ModelRunner> runner =
        ModelRunner::Create(bytes.data(), bytes.size(), 1, error, sizeof(error));
    SetAllocFailHook(nullptr);
    if (runner) {
      ASSERT_GT(failAt, 3) << "expected several allocations";
      break;
    }
    EXPECT_NE(std::string(error).find("out of memory"), std::string::npos)
        << "allocation " << failAt << ": " << error;
  }
}

}  // namespace
}  // namespace vmx
