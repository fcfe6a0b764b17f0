// Builds small TensorFlow Lite models in memory with the flatbuffers builder, field by field.
#pragma once

#include <flatbuffers/flatbuffers.h>
#include <limits.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "adapter/model/tflite_reader.h"

namespace vmx {
namespace test {

// One scalar field of an options table.
struct OptionField {
  // The field's offset in the table's vtable, in the form AddElement takes, not a running number.
  flatbuffers::voffset_t field;
  int size;  // 1 or 4 bytes
  int32_t value;
};

// Collects tensors, operators and operator codes in plain vectors, and Finish writes them out as
// one model with a single subgraph. The Add methods for tensors return the tensor's index, which
// is what operator inputs and outputs and SetInputOutput expect. Nothing is removed or reordered,
// so an index stays valid. Indexes, shapes and data sizes are not checked against each other,
// which lets a test build a model that is wrong on purpose.
class TinyModel {
 public:
  int AddTensor(std::vector<int32_t> shape, int8_t type = tflite::kFloat32,
                std::vector<uint8_t> data = {}) {
    Tensor t;
    t.shape = std::move(shape);
    t.type = type;
    // A tensor without data keeps buffer 0. The index is taken after the push, so the first
    // constant gets buffer 1, leaving 0 for the empty buffer that Finish writes. An empty list of
    // values therefore gives the same result as no data.
    if (!data.empty()) {
      buffers_.push_back(std::move(data));
      t.buffer = static_cast<uint32_t>(buffers_.size());
    }
    t.name = "t" + std::to_string(tensors_.size());
    tensors_.push_back(std::move(t));
    return static_cast<int>(tensors_.size() - 1);
  }
  int AddFloats(std::vector<int32_t> shape, const std::vector<float>& values) {
    return AddTensor(std::move(shape), tflite::kFloat32,
                     Bytes(values.data(), values.size() * sizeof(float)));
  }
  int AddInts(std::vector<int32_t> shape, const std::vector<int32_t>& values) {
    return AddTensor(std::move(shape), tflite::kInt32,
                     Bytes(values.data(), values.size() * sizeof(int32_t)));
  }
  // The values are raw half-precision bit patterns and are not converted: 0x3C00 stands for 1.0.
  int AddHalves(std::vector<int32_t> shape, const std::vector<uint16_t>& values) {
    return AddTensor(std::move(shape), tflite::kFloat16,
                     Bytes(values.data(), values.size() * sizeof(uint16_t)));
  }

  // Operators are written in the order they are added. The options reach the model only when
  // optionsType is not kOptionsNone; otherwise the fields given are dropped.
  void AddOp(int32_t builtinCode, std::vector<int32_t> inputs, std::vector<int32_t> outputs,
             uint8_t optionsType = tflite::kOptionsNone, std::vector<OptionField> options = {}) {
    Op op;
    op.code = CodeIndex(builtinCode, "");
    op.inputs = std::move(inputs);
    op.outputs = std::move(outputs);
    op.optionsType = optionsType;
    op.options = std::move(options);
    ops_.push_back(std::move(op));
  }
  // The operator is told apart by its string, so two custom operators share a code entry only if
  // their strings match. Empty customOptions leave that field out of the model.
  void AddCustomOp(const std::string& customCode, std::vector<int32_t> inputs,
                   std::vector<int32_t> outputs, std::vector<uint8_t> customOptions) {
    Op op;
    op.code = CodeIndex(tflite::kOpCustom, customCode);
    op.inputs = std::move(inputs);
    op.outputs = std::move(outputs);
    op.customOptions = std::move(customOptions);
    ops_.push_back(std::move(op));
  }
  // Edits of an operator already added, for models that are wrong in one place.
  void SetOpInput(size_t op, size_t k, int32_t tensor) { ops_[op].inputs[k] = tensor; }
  // Changes the first output only; the operator must already have one.
  void SetOpOutput(size_t op, int32_t tensor) { ops_[op].outputs[0] = tensor; }
  // Gives operator |op| a code of its own with the two code fields as given; kAbsentField leaves
  // a field out of the table.
  static constexpr int32_t kAbsentField = INT32_MIN;
  // Appends a new entry and does not change the current one, which other operators of the same
  // kind may share through CodeIndex. The old entry stays in the table. Call it after the
  // operators are added, since a later AddOp with the same builtin value could pick up this entry
  // if no earlier one matches.
  void SetOpCodeFields(size_t op, int32_t builtin, int32_t deprecated) {
    codes_.push_back(
        Code{builtin, "", deprecated, builtin != kAbsentField, deprecated != kAbsentField});
    ops_[op].code = static_cast<uint32_t>(codes_.size() - 1);
  }
  void SetInputOutput(int input, int output) {
    input_ = input;
    output_ = output;
  }

  // Leaves the builder's own state untouched, so a test can edit the model and call it again. The
  // format needs children before parents: vectors, strings and inner tables are finished first,
  // and the model table comes last as the root. The identifier must have four characters; null
  // leaves it out.
  std::vector<uint8_t> Finish(const char* identifier = "TFL3") const {
    flatbuffers::FlatBufferBuilder fbb;
    // Without this, AddElement would skip a value equal to the default of 0 passed with it, and a
    // field set to 0 would be missing from the table.
    fbb.ForceDefaults(true);
    // Buffer 0 is the empty buffer of every tensor without data, as converters write it.
    std::vector<flatbuffers::Offset<tflite::Table>> buffers;
    // Runs one past the stored buffers because of the empty one in front: with two constants it
    // writes three buffers, and buffers_[0] becomes number 1.
    for (size_t i = 0; i <= buffers_.size(); ++i) {
      // Made before StartTable, because the builder does not allow a vector or string to be
      // created while a table is open. The loops below keep the same order.
      flatbuffers::Offset<flatbuffers::Vector<uint8_t>> data;
      if (i > 0) data = fbb.CreateVector(buffers_[i - 1]);
      const auto start = fbb.StartTable();
      if (i > 0) fbb.AddOffset(tflite::buffer::kData, data);
      buffers.push_back(flatbuffers::Offset<tflite::Table>(fbb.EndTable(start)));
    }
    std::vector<flatbuffers::Offset<tflite::Table>> tensors;
    for (const Tensor& t : tensors_) {
      const auto shape = fbb.CreateVector(t.shape);
      const auto name = fbb.CreateString(t.name);
      const auto start = fbb.StartTable();
      fbb.AddOffset(tflite::tensor::kShape, shape);
      fbb.AddElement<int8_t>(tflite::tensor::kType, t.type, 0);
      fbb.AddElement<uint32_t>(tflite::tensor::kBuffer, t.buffer, 0);
      fbb.AddOffset(tflite::tensor::kName, name);
      tensors.push_back(flatbuffers::Offset<tflite::Table>(fbb.EndTable(start)));
    }
    std::vector<flatbuffers::Offset<tflite::Table>> ops;
    for (const Op& op : ops_) {
      const auto inputs = fbb.CreateVector(op.inputs);
      const auto outputs = fbb.CreateVector(op.outputs);
      flatbuffers::Offset<void> options;
      if (op.optionsType != tflite::kOptionsNone) {
        const auto start = fbb.StartTable();
        for (const OptionField& f : op.options) {
          // The file does not record a field's width, so it must match what the reader expects
          // there. A size other than 1 is written as four bytes.
          if (f.size == 1) {
            fbb.AddElement<int8_t>(f.field, static_cast<int8_t>(f.value), 0);
          } else {
            fbb.AddElement<int32_t>(f.field, f.value, 0);
          }
        }
        options = flatbuffers::Offset<void>(fbb.EndTable(start));
      }
      flatbuffers::Offset<flatbuffers::Vector<uint8_t>> custom;
      if (!op.customOptions.empty()) custom = fbb.CreateVector(op.customOptions);
      const auto start = fbb.StartTable();
      // This is a position in the operator code table, not the builtin number itself.
      fbb.AddElement<uint32_t>(tflite::op::kOpcodeIndex, op.code, 0);
      fbb.AddOffset(tflite::op::kInputs, inputs);
      fbb.AddOffset(tflite::op::kOutputs, outputs);
      if (op.optionsType != tflite::kOptionsNone) {
        fbb.AddElement<uint8_t>(tflite::op::kBuiltinOptionsType, op.optionsType, 0);
        fbb.AddOffset(tflite::op::kBuiltinOptions, options);
      }
      if (!op.customOptions.empty()) fbb.AddOffset(tflite::op::kCustomOptions, custom);
      ops.push_back(flatbuffers::Offset<tflite::Table>(fbb.EndTable(start)));
    }
    std::vector<flatbuffers::Offset<tflite::Table>> codes;
    for (const Code& c : codes_) {
      flatbuffers::Offset<flatbuffers::String> custom;
      if (!c.custom.empty()) custom = fbb.CreateString(c.custom);
      const auto start = fbb.StartTable();
      if (c.writeDeprecated) {
        // An entry from CodeIndex has no value of its own here, so the byte is derived: builtin 25
        // gives 25, and 150 gives 127, the largest value a signed byte holds. A field that
        // SetOpCodeFields was told to leave out never gets here, because writeDeprecated is false.
        const int32_t byte =
            c.deprecated != kAbsentField ? c.deprecated : (c.builtin < 127 ? c.builtin : 127);
        fbb.AddElement<int8_t>(tflite::operator_code::kDeprecatedBuiltinCode,
                               static_cast<int8_t>(byte), 0);
      }
      if (c.writeBuiltin)
        fbb.AddElement<int32_t>(tflite::operator_code::kBuiltinCode, c.builtin, 0);
      if (!c.custom.empty()) fbb.AddOffset(tflite::operator_code::kCustomCode, custom);
      codes.push_back(flatbuffers::Offset<tflite::Table>(fbb.EndTable(start)));
    }
    const auto tensorVec = fbb.CreateVector(tensors);
    const auto inputs = fbb.CreateVector(std::vector<int32_t>{input_});
    const auto outputs = fbb.CreateVector(std::vector<int32_t>{output_});
    const auto opVec = fbb.CreateVector(ops);
    auto start = fbb.StartTable();
    fbb.AddOffset(tflite::subgraph::kTensors, tensorVec);
    fbb.AddOffset(tflite::subgraph::kInputs, inputs);
    fbb.AddOffset(tflite::subgraph::kOutputs, outputs);
    fbb.AddOffset(tflite::subgraph::kOperators, opVec);
    const flatbuffers::Offset<tflite::Table> subgraph(fbb.EndTable(start));
    const auto codeVec = fbb.CreateVector(codes);
    const auto subgraphVec =
        fbb.CreateVector(std::vector<flatbuffers::Offset<tflite::Table>>{subgraph});
    const auto bufferVec = fbb.CreateVector(buffers);
    start = fbb.StartTable();
    fbb.AddElement<uint32_t>(tflite::model::kVersion, 3, 0);
    fbb.AddOffset(tflite::model::kOperatorCodes, codeVec);
    fbb.AddOffset(tflite::model::kSubgraphs, subgraphVec);
    fbb.AddOffset(tflite::model::kBuffers, bufferVec);
    const flatbuffers::Offset<tflite::Table> model(fbb.EndTable(start));
    fbb.Finish(model, identifier);
    // The bytes are copied out because the builder owns its buffer and frees it on return.
    return std::vector<uint8_t>(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
  }

 private:
  struct Tensor {
    std::vector<int32_t> shape;
    int8_t type = tflite::kFloat32;
    uint32_t buffer = 0;  // index into the model's buffers; 0 holds no data
    std::string name;
  };
  struct Op {
    uint32_t code = 0;
    std::vector<int32_t> inputs, outputs;
    uint8_t optionsType = tflite::kOptionsNone;
    std::vector<OptionField> options;
    std::vector<uint8_t> customOptions;
  };
  // Entries are built by position in CodeIndex and SetOpCodeFields, so the order of these fields
  // matters.
  struct Code {
    int32_t builtin;
    std::string custom;
    int32_t deprecated = kAbsentField;  // absent: derived from |builtin| as converters write it
    bool writeBuiltin = true;
    bool writeDeprecated = true;
  };

  static std::vector<uint8_t> Bytes(const void* p, size_t n) {
    std::vector<uint8_t> out(n);
    memcpy(out.data(), p, n);
    return out;
  }
  // Returns the first entry with the same builtin and string, or appends one, so two convolutions
  // share a single code. The write flags and the deprecated value play no part in the match.
  uint32_t CodeIndex(int32_t builtin, const std::string& custom) {
    for (size_t i = 0; i < codes_.size(); ++i) {
      if (codes_[i].builtin == builtin && codes_[i].custom == custom)
        return static_cast<uint32_t>(i);
    }
    codes_.push_back(Code{builtin, custom});
    return static_cast<uint32_t>(codes_.size() - 1);
  }

  std::vector<Tensor> tensors_;
  std::vector<std::vector<uint8_t>> buffers_;
  std::vector<Op> ops_;
  std::vector<Code> codes_;
  // Until SetInputOutput is called, tensor 0 is both the model's input and its output.
  int input_ = 0;
  int output_ = 0;
};

// A segmentation model whose probability map is one channel of its input (0 R, 1 G, 2 B) times
// |gain|: a 1 x 1 convolution, [1,height,width,3] -> [1,height,width,1].
inline std::vector<uint8_t> PickChannelModel(int height, int width, int channel,
                                             float gain = 1.0f) {
  TinyModel m;
  const int in = m.AddTensor({1, height, width, 3});
  std::vector<float> weights(3, 0.0f);
  // The other two weights stay 0, so with channel 1 and gain 1 a pixel of 0.2, 0.6, 0.9 gives 0.6.
  // The channel must be 0 to 2, and a gain above 1 can push the result past 1.
  weights[static_cast<size_t>(channel)] = gain;
  // The filter's shape is output channels, height, width, input channels.
  const int f = m.AddFloats({1, 1, 1, 3}, weights);
  const int out = m.AddTensor({1, height, width, 1});
  namespace o = tflite::conv2d_options;
  // Valid padding and strides of 1 keep the height and width, and without an activation the
  // product is not clamped. There is no bias input.
  m.AddOp(tflite::kOpConv2D, {in, f}, {out}, tflite::kOptionsConv2D,
          {{o::kPadding, 1, tflite::kPaddingValid},
           {o::kStrideW, 4, 1},
           {o::kStrideH, 4, 1},
           {o::kActivation, 1, tflite::kActNone},
           {o::kDilationW, 4, 1},
           {o::kDilationH, 4, 1}});
  m.SetInputOutput(in, out);
  return m.Finish();
}

// A model with an operator no runner here knows: SOFTMAX over a [1,4,4,3] picture.
inline std::vector<uint8_t> SoftmaxModel() {
  constexpr int32_t kOpSoftmax = 25;
  TinyModel m;
  const int in = m.AddTensor({1, 4, 4, 3});
  const int out = m.AddTensor({1, 4, 4, 3});
  // Softmax keeps the shape of its input, so both tensors match; no options table is written.
  m.AddOp(kOpSoftmax, {in}, {out});
  m.SetInputOutput(in, out);
  return m.Finish();
}

}  // namespace test
}  // namespace vmx
