// The shipped person-segmentation models: what the reader sees in them and what a run gives.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "adapter/model/model_runner.h"
#include "adapter/model/tflite_reader.h"

namespace vmx {
namespace {

// Under an emulator the rewired-input sweep takes one edit in four (the whole sweep, minutes
// there, runs in every native build).
#if defined(VMX_TESTS_EMULATED)
constexpr int kEditStride = 4;
#else
constexpr int kEditStride = 1;
#endif

struct RealModel {
  const char* file;
  int height, width;
  std::map<std::string, int> opCounts;
};
void PrintTo(const RealModel& m, std::ostream* os) { *os << m.file; }

const RealModel kModels[] = {
    {"selfie_segmentation.tflite",
     256,
     256,
     {{"ADD", 14},
      {"AVERAGE_POOL_2D", 10},
      {"CONV_2D", 43},
      {"Convolution2DTransposeBias", 1},
      {"DEPTHWISE_CONV_2D", 11},
      {"DEQUANTIZE", 110},
      {"HARD_SWISH", 11},
      {"LOGISTIC", 11},
      {"MUL", 10},
      {"RELU", 22},
      {"RESIZE_BILINEAR", 3}}},
    {"selfie_segmentation_landscape.tflite",
     144,
     256,
     {{"ADD", 14},
      {"MEAN", 10},
      {"CONV_2D", 43},
      {"Convolution2DTransposeBias", 1},
      {"DEPTHWISE_CONV_2D", 11},
      {"DEQUANTIZE", 110},
      {"HARD_SWISH", 11},
      {"LOGISTIC", 11},
      {"MUL", 10},
      {"RELU", 22},
      {"RESIZE_BILINEAR", 3}}},
};

class RealModelTest : public ::testing::TestWithParam<RealModel> {
 protected:
  void SetUp() override {
    const char* dir = getenv("VMX_MODEL_DIR");
    const std::string path = std::string(dir ? dir : "third_party/models") + "/" + GetParam().file;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) GTEST_SKIP() << path << " not fetched; run scripts/fetch_models.sh";
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
      bytes_.insert(bytes_.end(), chunk, chunk + n);
    fclose(f);
  }
  std::vector<uint8_t> bytes_;
};

std::vector<int> Dims(const tflite::IntVector* v) { return std::vector<int>(v->begin(), v->end()); }

TEST_P(RealModelTest, ReaderSeesInputsOutputsAndOperators) {
  tflite::Reader reader;
  char error[256] = "";
  ASSERT_TRUE(reader.Open(bytes_.data(), bytes_.size(), error, sizeof(error))) << error;
  EXPECT_EQ(reader.Version(), 3u);
  ASSERT_EQ(reader.Inputs()->size(), 1u);
  ASSERT_EQ(reader.Outputs()->size(), 1u);
  const size_t in = static_cast<size_t>(reader.Inputs()->Get(0));
  const size_t out = static_cast<size_t>(reader.Outputs()->Get(0));
  EXPECT_EQ(Dims(reader.TensorShape(in)),
            (std::vector<int>{1, GetParam().height, GetParam().width, 3}));
  EXPECT_EQ(Dims(reader.TensorShape(out)),
            (std::vector<int>{1, GetParam().height, GetParam().width, 1}));
  EXPECT_EQ(reader.TensorTypeOf(in), tflite::kFloat32);
  EXPECT_EQ(reader.TensorTypeOf(out), tflite::kFloat32);
  EXPECT_EQ(reader.TensorData(in), nullptr);
  std::map<std::string, int> counts;
  char name[64];
  for (size_t i = 0; i < reader.OperatorCount(); ++i)
    counts[reader.OperatorName(i, name, sizeof(name))]++;
  EXPECT_EQ(counts, GetParam().opCounts);
  EXPECT_EQ(reader.OperatorCount(), 246u);
}

TEST_P(RealModelTest, RunGivesAProbabilityMapOnEveryThreadCount) {
  const RealModel& m = GetParam();
  // A light background with a darker, warmer blob in the lower middle: any image will do, the
  // point is a map of the right shape with every value a probability.
  std::vector<float> image(static_cast<size_t>(m.height * m.width * 3));
  for (int y = 0; y < m.height; ++y)
    for (int x = 0; x < m.width; ++x) {
      const float dx = (x - m.width * 0.5f) / (m.width * 0.25f),
                  dy = (y - m.height * 0.6f) / (m.height * 0.35f);
      const bool blob = dx * dx + dy * dy < 1.0f;
      float* p = &image[(static_cast<size_t>(y) * m.width + x) * 3];
      p[0] = blob ? 0.8f : 0.3f + 0.4f * x / m.width;
      p[1] = blob ? 0.55f : 0.6f;
      p[2] = blob ? 0.45f : 0.7f + 0.2f * y / m.height;
    }
  std::vector<float> first;
  for (int threads : {1, 0}) {
    char error[256] = "";
    std::unique_ptr<ModelRunner> runner =
        ModelRunner::Create(bytes_.data(), bytes_.size(), threads, error, sizeof(error));
    ASSERT_TRUE(runner) << error;
    EXPECT_EQ(runner->InputShape().rank, 4);
    EXPECT_EQ(runner->InputShape().dims[1], m.height);
    EXPECT_EQ(runner->InputShape().dims[2], m.width);
    EXPECT_EQ(runner->InputShape().dims[3], 3);
    ASSERT_EQ(runner->OutputShape().Elements(), static_cast<size_t>(m.height * m.width));
    std::vector<float> out(runner->OutputShape().Elements(), NAN), again(out.size(), NAN);
    ASSERT_TRUE(
        runner->Run(image.data(), image.size(), out.data(), out.size(), error, sizeof(error)))
        << error;
    ASSERT_TRUE(
        runner->Run(image.data(), image.size(), again.data(), again.size(), error, sizeof(error)))
        << error;
    EXPECT_EQ(out, again) << "two runs on the same image differ, threads " << threads;
    float lo = 1.0f, hi = 0.0f;
    for (size_t i = 0; i < out.size(); ++i) {
      ASSERT_TRUE(out[i] >= 0.0f && out[i] <= 1.0f) << "value " << out[i] << " at " << i;
      lo = std::min(lo, out[i]);
      hi = std::max(hi, out[i]);
    }
    EXPECT_LT(lo, hi) << "constant map";
    if (first.empty()) {
      first = out;
    } else {
      for (size_t i = 0; i < out.size(); ++i)
        ASSERT_NEAR(out[i], first[i], 1e-4f) << "threads differ at " << i;
    }
  }
}

// The adapter runs the model on the runner's own areas; that gives the copying run's bits.
TEST_P(RealModelTest, RunInPlaceGivesTheCopyingRunsBits) {
  char error[256] = "";
  std::unique_ptr<ModelRunner> runner =
      ModelRunner::Create(bytes_.data(), bytes_.size(), 1, error, sizeof(error));
  ASSERT_TRUE(runner) << error;
  std::vector<float> image(runner->InputShape().Elements());
  uint32_t state = 7;
  for (float& v : image) {
    state = state * 1103515245u + 12345u;
    v = static_cast<float>(state >> 8) / 16777216.0f;
  }
  std::vector<float> copied(runner->OutputShape().Elements(), NAN);
  ASSERT_TRUE(
      runner->Run(image.data(), image.size(), copied.data(), copied.size(), error, sizeof(error)))
      << error;
  // A black picture in between, whose map differs, so that an area the runtime does not read
  // would show.
  memset(runner->InputArea(), 0, image.size() * sizeof(float));
  ASSERT_TRUE(runner->RunInPlace(error, sizeof(error))) << error;
  EXPECT_NE(memcmp(runner->OutputArea(), copied.data(), copied.size() * sizeof(float)), 0);
  memcpy(runner->InputArea(), image.data(), image.size() * sizeof(float));
  ASSERT_TRUE(runner->RunInPlace(error, sizeof(error))) << error;
  EXPECT_EQ(memcmp(runner->OutputArea(), copied.data(), copied.size() * sizeof(float)), 0);
}

// One bit of an operator's input index cleared (tensor 213 -> 209) leaves a RELU's output
// unread, which XNNPACK would abort on when setting up the convolution before it.
TEST(RealModelFlip, LandscapeInputIndexBitIsRefusedWithItsLine) {
  const char* dir = getenv("VMX_MODEL_DIR");
  const std::string path =
      std::string(dir ? dir : "third_party/models") + "/selfie_segmentation_landscape.tflite";
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) GTEST_SKIP() << path << " not fetched; run scripts/fetch_models.sh";
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  fclose(f);
  constexpr size_t kAt = 218884;
  ASSERT_GT(bytes.size(), kAt);
  ASSERT_EQ(bytes[kAt], 0xD5);
  bytes[kAt] = 0xD1;
  char error[384] = "";
  EXPECT_FALSE(ModelRunner::Create(bytes.data(), bytes.size(), 1, error, sizeof(error)));
  EXPECT_STREQ(error,
               "RELU (operator 201): its output 're_lu_16' is read by no later operator and is not "
               "the model output");
}

TEST_P(RealModelTest, DamagedCopiesAreRefused) {
  struct Damage {
    const char* what;
    size_t keep;
    int identifierByte;
  };
  const Damage damages[] = {{"first kilobyte", 1024, -1},
                            {"half", bytes_.size() / 2, -1},
                            {"all but 100 bytes", bytes_.size() - 100, -1},
                            {"identifier changed", bytes_.size(), 7}};
  for (const Damage& d : damages) {
    std::vector<uint8_t> copy(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(d.keep));
    if (d.identifierByte >= 0) copy[static_cast<size_t>(d.identifierByte)] = '4';
    char error[256] = "";
    EXPECT_FALSE(ModelRunner::Create(copy.data(), copy.size(), 1, error, sizeof(error))) << d.what;
    EXPECT_NE(error[0], '\0') << d.what;
  }
}

// Each operator input pointed at the nearest other tensor of the same shape and type, as a
// corrupt or hostile file could: the edit leaves a value unread, reads one before it is written, or
// gives a filter a value, among others. Every one is refused with a line naming an operator or the
// graph's fault, or, where the graph is still sound, loads and runs.
TEST_P(RealModelTest, RewiredInputsAreRefusedOrRun) {
  tflite::Reader reader;
  char error[384] = "";
  ASSERT_TRUE(reader.Open(bytes_.data(), bytes_.size(), error, sizeof(error))) << error;
  auto sameKind = [&](size_t a, size_t b) {
    const tflite::IntVector* sa = reader.TensorShape(a);
    const tflite::IntVector* sb = reader.TensorShape(b);
    return reader.TensorTypeOf(a) == reader.TensorTypeOf(b) && (sa == nullptr) == (sb == nullptr) &&
           (sa == nullptr || Dims(sa) == Dims(sb));
  };
  int refused = 0, loaded = 0, edits = 0;
  for (size_t op = 0; op < reader.OperatorCount(); ++op) {
    const tflite::IntVector* ins = reader.OperatorInputs(op);
    for (flatbuffers::uoffset_t k = 0; ins != nullptr && k < ins->size(); ++k) {
      const int32_t was = ins->Get(k);
      if (was < 0) continue;
      int32_t to = -1;
      for (int32_t d = 1;
           to < 0 && (was - d >= 0 || static_cast<size_t>(was + d) < reader.TensorCount()); ++d) {
        if (was - d >= 0 && sameKind(static_cast<size_t>(was), static_cast<size_t>(was - d)))
          to = was - d;
        else if (static_cast<size_t>(was + d) < reader.TensorCount() &&
                 sameKind(static_cast<size_t>(was), static_cast<size_t>(was + d)))
          to = was + d;
      }
      if (to < 0 || edits++ % kEditStride != 0) continue;
      std::vector<uint8_t> edited(bytes_);
      const size_t at =
          static_cast<size_t>(reinterpret_cast<const uint8_t*>(ins->Data()) - bytes_.data()) +
          4 * k;
      memcpy(&edited[at], &to, sizeof(to));
      const std::string what = "operator " + std::to_string(op) + " input " + std::to_string(k) +
                               ": tensor " + std::to_string(was) + " -> " + std::to_string(to);
      std::unique_ptr<ModelRunner> runner =
          ModelRunner::Create(edited.data(), edited.size(), 1, error, sizeof(error));
      if (!runner) {
        ++refused;
        const std::string line = error;
        const bool namesOperator = line.find(" (operator ") != std::string::npos;
        EXPECT_TRUE(namesOperator || line.rfind("no operator ", 0) == 0) << what << ": " << line;
        continue;
      }
      ++loaded;
      std::vector<float> in(runner->InputShape().Elements(), 0.5f),
          out(runner->OutputShape().Elements());
      EXPECT_TRUE(runner->Run(in.data(), in.size(), out.data(), out.size(), error, sizeof(error)))
          << what << ": " << error;
    }
  }
  // Most edits break the graph; a few (a second reader of a value that has one already) do not.
  EXPECT_GT(refused, 100 / kEditStride);
  printf("%d edits refused, %d loaded and ran\n", refused, loaded);
}

INSTANTIATE_TEST_SUITE_P(Shipped, RealModelTest, ::testing::ValuesIn(kModels),
                         [](const ::testing::TestParamInfo<RealModel>& info) {
                           std::string name = info.param.file;
                           return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace vmx
