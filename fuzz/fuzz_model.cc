// The model loader on hostile model files: any bytes must end in a refusal with a reason or in a
// runner that runs, never in an abort inside XNNPACK or an access outside the bytes. Byte flips
// alone seldom get past the flatbuffer verifier into the graph, so the mutator mostly edits a
// model that still verifies where a graph can be wrong: it points an operator's input or output
// at another tensor (often one of the same shape), changes an operator's code or code index, one
// of its options, a tensor's dimension, type or buffer, or the model's input or output. Seeded with the
// shipped models (scripts/fuzz.sh copies them in) and the small ones in fuzz/corpus/fuzz_model.
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <random>
#include <vector>

#include "adapter/model/model_runner.h"
#include "adapter/model/tflite_reader.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

namespace tfl = vmx::tflite;

// Codes worth landing on: the runner's own, their neighbours, the placeholder, one beyond all.
constexpr int32_t kCodes[] = {0, 1, 3, 4, 6, 14, 18, 19, 20, 21, 23, 25, 32, 40, 117, 127, 200};

class Editor {
 public:
  Editor(uint8_t* data, const tfl::Reader& reader, unsigned seed)
      : data_(data), r_(reader), rng_(seed) {}

  bool Edit() {
    switch (Pick(9)) {
      case 0:
      case 1:
      case 2:
        return RewireInput();
      case 3:
        return RewireOutput();
      case 4:
        return ChangeCode();
      case 5:
        return ChangeDimension();
      case 6:
        return ChangeTensorField();
      case 7:
        return ChangeOption();
      default:
        return ChangeGraphEnds();
    }
  }

 private:
  size_t Pick(size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng_);
  }

  // The mutable bytes behind a verified view.
  static uint8_t* At(const void* p) { return const_cast<uint8_t*>(static_cast<const uint8_t*>(p)); }
  void PutInt(const tfl::IntVector* v, size_t k, int32_t value) {
    memcpy(At(v->Data()) + 4 * k, &value, sizeof(value));
  }

  bool SameShape(size_t a, size_t b) const {
    const tfl::IntVector* sa = r_.TensorShape(a);
    const tfl::IntVector* sb = r_.TensorShape(b);
    if (sa == nullptr || sb == nullptr) return sa == sb;
    if (sa->size() != sb->size()) return false;
    for (flatbuffers::uoffset_t i = 0; i < sa->size(); ++i) {
      if (sa->Get(i) != sb->Get(i)) return false;
    }
    return true;
  }

  // Mostly another tensor of |was|'s shape; sometimes any tensor, an absent input or one past the end.
  int32_t Target(int32_t was) {
    const size_t n = r_.TensorCount();
    const size_t how = Pick(8);
    if (how == 0) return -1;
    if (how == 1) return static_cast<int32_t>(n);
    if (how == 2 || was < 0) return static_cast<int32_t>(Pick(n));
    std::vector<int32_t> same;
    for (size_t t = 0; t < n; ++t) {
      if (static_cast<int32_t>(t) != was && SameShape(static_cast<size_t>(was), t))
        same.push_back(static_cast<int32_t>(t));
    }
    return same.empty() ? static_cast<int32_t>(Pick(n)) : same[Pick(same.size())];
  }

  bool RewireInput() {
    if (r_.OperatorCount() == 0) return false;
    const tfl::IntVector* ins = r_.OperatorInputs(Pick(r_.OperatorCount()));
    if (ins == nullptr || ins->size() == 0) return false;
    const size_t k = Pick(ins->size());
    PutInt(ins, k, Target(ins->Get(static_cast<flatbuffers::uoffset_t>(k))));
    return true;
  }

  bool RewireOutput() {
    if (r_.OperatorCount() == 0) return false;
    const tfl::IntVector* outs = r_.OperatorOutputs(Pick(r_.OperatorCount()));
    if (outs == nullptr || outs->size() == 0) return false;
    const size_t k = Pick(outs->size());
    PutInt(outs, k, Target(outs->Get(static_cast<flatbuffers::uoffset_t>(k))));
    return true;
  }

  const tfl::Table* Root() const { return flatbuffers::GetRoot<tfl::Table>(data_); }

  bool ChangeCode() {
    const tfl::TableVector* codes =
        Root()->GetPointer<const tfl::TableVector*>(tfl::model::kOperatorCodes);
    if (Pick(2) == 0) {
      // Another operator's code index.
      const tfl::TableVector* graphs =
          Root()->GetPointer<const tfl::TableVector*>(tfl::model::kSubgraphs);
      const tfl::TableVector* ops =
          graphs->Get(0)->GetPointer<const tfl::TableVector*>(tfl::subgraph::kOperators);
      if (ops == nullptr || ops->size() == 0 || codes == nullptr) return false;
      const uint8_t* field = ops->Get(static_cast<flatbuffers::uoffset_t>(Pick(ops->size())))
                                 ->GetAddressOf(tfl::op::kOpcodeIndex);
      if (field == nullptr) return false;
      const uint32_t index = static_cast<uint32_t>(Pick(codes->size() + 1));
      memcpy(At(field), &index, sizeof(index));
      return true;
    }
    // One of a code's two fields.
    if (codes == nullptr || codes->size() == 0) return false;
    const tfl::Table* code = codes->Get(static_cast<flatbuffers::uoffset_t>(Pick(codes->size())));
    const int32_t value = kCodes[Pick(sizeof(kCodes) / sizeof(kCodes[0]))];
    if (Pick(2) == 0) {
      const uint8_t* field = code->GetAddressOf(tfl::operator_code::kBuiltinCode);
      if (field == nullptr) return false;
      memcpy(At(field), &value, sizeof(value));
    } else {
      const uint8_t* field = code->GetAddressOf(tfl::operator_code::kDeprecatedBuiltinCode);
      if (field == nullptr) return false;
      *At(field) = static_cast<uint8_t>(value < 127 ? value : 127);
    }
    return true;
  }

  // A dimension set to one, halved, doubled, off by one, or taken from another tensor.
  bool ChangeDimension() {
    if (r_.TensorCount() == 0) return false;
    const size_t t = Pick(r_.TensorCount());
    const tfl::IntVector* shape = r_.TensorShape(t);
    if (shape == nullptr || shape->size() == 0) return false;
    const size_t k = Pick(shape->size());
    const int32_t d = shape->Get(static_cast<flatbuffers::uoffset_t>(k));
    int32_t to;
    switch (Pick(5)) {
      case 0:
        to = 1;
        break;
      case 1:
        to = d / 2;
        break;
      case 2:  // doubled, wrapping as the stored 32 bits would: the reader must refuse it
        to = static_cast<int32_t>(static_cast<uint32_t>(d) * 2u);
        break;
      case 3:
        to = static_cast<int32_t>(static_cast<uint32_t>(d) + (Pick(2) ? 1u : ~0u));
        break;
      default: {
        const tfl::IntVector* other = r_.TensorShape(Pick(r_.TensorCount()));
        to = (other != nullptr && other->size() > 0)
                 ? other->Get(static_cast<flatbuffers::uoffset_t>(Pick(other->size())))
                 : 0;
        break;
      }
    }
    PutInt(shape, k, to);
    return true;
  }

  // A tensor's element type or buffer index.
  bool ChangeTensorField() {
    const tfl::TableVector* graphs =
        Root()->GetPointer<const tfl::TableVector*>(tfl::model::kSubgraphs);
    const tfl::TableVector* tensors =
        graphs->Get(0)->GetPointer<const tfl::TableVector*>(tfl::subgraph::kTensors);
    if (tensors == nullptr || tensors->size() == 0) return false;
    const tfl::Table* t = tensors->Get(static_cast<flatbuffers::uoffset_t>(Pick(tensors->size())));
    if (Pick(2) == 0) {
      const uint8_t* field = t->GetAddressOf(tfl::tensor::kType);
      if (field == nullptr) return false;
      *At(field) = static_cast<uint8_t>(Pick(11));
    } else {
      const uint8_t* field = t->GetAddressOf(tfl::tensor::kBuffer);
      if (field == nullptr) return false;
      const uint32_t buffer = static_cast<uint32_t>(Pick(r_.BufferCount() + 1));
      memcpy(At(field), &buffer, sizeof(buffer));
    }
    return true;
  }

  // One field of an operator's options (padding, a stride, a filter size, a dilation, the
  // activation, keep_dims, the resize modes) or one int32 of its custom options.
  bool ChangeOption() {
    const tfl::TableVector* graphs =
        Root()->GetPointer<const tfl::TableVector*>(tfl::model::kSubgraphs);
    const tfl::TableVector* ops =
        graphs->Get(0)->GetPointer<const tfl::TableVector*>(tfl::subgraph::kOperators);
    if (ops == nullptr || ops->size() == 0) return false;
    const tfl::Table* op = ops->Get(static_cast<flatbuffers::uoffset_t>(Pick(ops->size())));
    static const int32_t kValues[] = {-1, 0, 1, 2, 3, 4, 5, 7, 64, 65537};
    const int32_t value = kValues[Pick(sizeof(kValues) / sizeof(kValues[0]))];
    const tfl::ByteVector* custom = op->GetPointer<const tfl::ByteVector*>(tfl::op::kCustomOptions);
    if (custom != nullptr && custom->size() >= 4) {
      memcpy(At(custom->data()) + 4 * Pick(custom->size() / 4), &value, sizeof(value));
      return true;
    }
    const tfl::Table* options = op->GetPointer<const tfl::Table*>(tfl::op::kBuiltinOptions);
    if (options == nullptr) return false;
    // The fields of each options type the runner reads, one or four bytes wide.
    struct FieldWidth {
      flatbuffers::voffset_t field;
      int width;
    };
    namespace c = tfl::conv2d_options;
    namespace d = tfl::depthwise_options;
    namespace p = tfl::pool2d_options;
    static const FieldWidth kConv[] = {{c::kPadding, 1},    {c::kStrideW, 4},   {c::kStrideH, 4},
                                       {c::kActivation, 1}, {c::kDilationW, 4}, {c::kDilationH, 4}};
    static const FieldWidth kDepthwise[] = {
        {d::kPadding, 1},    {d::kStrideW, 4},   {d::kStrideH, 4},  {d::kDepthMultiplier, 4},
        {d::kActivation, 1}, {d::kDilationW, 4}, {d::kDilationH, 4}};
    static const FieldWidth kPool[] = {{p::kPadding, 1}, {p::kStrideW, 4}, {p::kStrideH, 4},
                                       {p::kFilterW, 4}, {p::kFilterH, 4}, {p::kActivation, 1}};
    static const FieldWidth kArithmetic[] = {{tfl::arithmetic_options::kActivation, 1}};
    static const FieldWidth kReducer[] = {{tfl::reducer_options::kKeepDims, 1}};
    static const FieldWidth kResize[] = {{tfl::resize_bilinear_options::kAlignCorners, 1},
                                         {tfl::resize_bilinear_options::kHalfPixelCenters, 1}};
    const FieldWidth* fields;
    size_t count;
    switch (op->GetField<uint8_t>(tfl::op::kBuiltinOptionsType, 0)) {
      case tfl::kOptionsConv2D:
        fields = kConv, count = sizeof(kConv) / sizeof(kConv[0]);
        break;
      case tfl::kOptionsDepthwiseConv2D:
        fields = kDepthwise, count = sizeof(kDepthwise) / sizeof(kDepthwise[0]);
        break;
      case tfl::kOptionsPool2D:
        fields = kPool, count = sizeof(kPool) / sizeof(kPool[0]);
        break;
      case tfl::kOptionsAdd:
      case tfl::kOptionsMul:
        fields = kArithmetic, count = 1;
        break;
      case tfl::kOptionsReducer:
        fields = kReducer, count = 1;
        break;
      case tfl::kOptionsResizeBilinear:
        fields = kResize, count = 2;
        break;
      default:
        return false;
    }
    const FieldWidth& f = fields[Pick(count)];
    const uint8_t* at = options->GetAddressOf(f.field);
    if (at == nullptr) return false;
    if (f.width == 1) {
      *At(at) = static_cast<uint8_t>(value);
    } else {
      memcpy(At(at), &value, sizeof(value));
    }
    return true;
  }

  bool ChangeGraphEnds() {
    const tfl::IntVector* ends = Pick(2) ? r_.Inputs() : r_.Outputs();
    if (ends == nullptr || ends->size() == 0) return false;
    const size_t k = Pick(ends->size());
    PutInt(ends, k, Target(ends->Get(static_cast<flatbuffers::uoffset_t>(k))));
    return true;
  }

  uint8_t* data_;
  const tfl::Reader& r_;
  std::minstd_rand rng_;
};

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned seed) {
  // One mutation in five, or whenever the bytes no longer verify, is libFuzzer's own.
  tfl::Reader reader;
  const bool aligned = reinterpret_cast<uintptr_t>(data) % alignof(uint64_t) == 0;
  if (seed % 5 != 0 && aligned && reader.Open(data, size, nullptr, 0)) {
    Editor editor(data, reader, seed);
    for (int tries = 0; tries < 4; ++tries) {
      if (editor.Edit()) return size;
    }
  }
  return LLVMFuzzerMutate(data, size, maxSize);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char error[384] = "";
  std::unique_ptr<vmx::ModelRunner> runner =
      vmx::ModelRunner::Create(data, size, 1, error, sizeof(error));
  if (!runner) {
    if (error[0] == '\0') abort();  // every refusal says why
    return 0;
  }
  std::vector<float> in(runner->InputShape().Elements(), 0.5f),
      out(runner->OutputShape().Elements());
  if (!runner->Run(in.data(), in.size(), out.data(), out.size(), error, sizeof(error))) abort();
  return 0;
}
