#include "adapter/model/model_runner.h"

#include <pthreadpool.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <xnnpack.h>

#include "adapter/model/graph_builder.h"
#include "adapter/model/graph_check.h"
#include "adapter/model/tflite_reader.h"
#include "support/alloc.h"

namespace vmx {

namespace {

void Format(char* error, size_t errorSize, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void Format(char* error, size_t errorSize, const char* format, ...) {
  if (error == nullptr || errorSize == 0) return;
  va_list args;
  va_start(args, format);
  vsnprintf(error, errorSize, format, args);
  va_end(args);
}

}  // namespace

struct ModelRunner::Impl {
  pthreadpool_t pool = nullptr;
  BuiltGraph graph;
  xnn_runtime_t runtime = nullptr;
  // The areas the runtime's external values are bound to, each with XNNPACK's slack at the end.
  float* input = nullptr;
  size_t inputCount = 0;
  float* output = nullptr;
  size_t outputCount = 0;

  // The runtime goes first: it reads the graph's weights to the end of its life.
  ~Impl() {
    if (runtime != nullptr) xnn_delete_runtime(runtime);
    if (pool != nullptr) pthreadpool_destroy(pool);
    delete[] input;
    delete[] output;
  }
};

std::unique_ptr<ModelRunner> ModelRunner::Create(const uint8_t* bytes, size_t size, int threads,
                                                 char* error, size_t errorSize) {
  Format(error, errorSize, "%s", "");
  if (threads < 0) {
    Format(error, errorSize, "thread count %d is negative", threads);
    return nullptr;
  }
  // The flatbuffer accessors load scalars in place, so they need the bytes 8-byte aligned.
  std::unique_ptr<uint64_t[]> aligned;
  if (bytes != nullptr && reinterpret_cast<uintptr_t>(bytes) % alignof(uint64_t) != 0) {
    aligned.reset(NewArray<uint64_t>(size / sizeof(uint64_t) + 1));
    if (!aligned) {
      Format(error, errorSize, "out of memory for an aligned copy of %lu model bytes",
             static_cast<unsigned long>(size));
      return nullptr;
    }
    memcpy(aligned.get(), bytes, size);
    bytes = reinterpret_cast<const uint8_t*>(aligned.get());
  }
  tflite::Reader reader;
  if (!reader.Open(bytes, size, error, errorSize) || !CheckGraph(reader, error, errorSize))
    return nullptr;
  // Initialising again is cheap and harmless; XNNPACK does its set-up once per process.
  if (xnn_initialize(nullptr) != xnn_status_success) {
    Format(error, errorSize, "XNNPACK cannot run on this processor");
    return nullptr;
  }
  std::unique_ptr<ModelRunner> runner(NewObject<ModelRunner>(PrivateTag{}));
  Impl* impl = NewObject<Impl>();
  if (!runner || impl == nullptr) {
    delete impl;
    Format(error, errorSize, "out of memory");
    return nullptr;
  }
  runner->impl_ = impl;
  {
    GraphBuilder builder(reader, impl->graph, error, errorSize);
    if (!builder.Build(&runner->inputShape_, &runner->outputShape_)) return nullptr;
  }
  if (threads != 1) {
    impl->pool = pthreadpool_create(static_cast<size_t>(threads));
    if (impl->pool == nullptr) {
      Format(error, errorSize, "thread pool of %d threads not created", threads);
      return nullptr;
    }
  }
  // The pool's workers yield to the scheduler once a run ends instead of spinning for the next:
  // between two camera frames they would otherwise hold their cores from everything else.
  xnn_status status = xnn_create_runtime_v2(impl->graph.subgraph, impl->pool,
                                            XNN_FLAG_YIELD_WORKERS, &impl->runtime);
  if (status != xnn_status_success) {
    Format(error, errorSize, "XNNPACK runtime not created (status %d)", static_cast<int>(status));
    return nullptr;
  }
  xnn_delete_subgraph(impl->graph.subgraph);
  impl->graph.subgraph = nullptr;
  // XNNPACK may read a little past the end of its inputs.
  impl->inputCount = runner->inputShape_.Elements();
  impl->outputCount = runner->outputShape_.Elements();
  const size_t inputFloats = impl->inputCount + XNN_EXTRA_BYTES / sizeof(float);
  const size_t outputFloats = impl->outputCount + XNN_EXTRA_BYTES / sizeof(float);
  impl->input = NewArray<float>(inputFloats);
  impl->output = NewArray<float>(outputFloats);
  if (impl->input == nullptr || impl->output == nullptr) {
    Format(error, errorSize, "out of memory for the input and output");
    return nullptr;
  }
  memset(impl->input, 0, inputFloats * sizeof(float));
  memset(impl->output, 0, outputFloats * sizeof(float));
  // Bound once: every run reads and writes these same areas, so a run sets nothing up.
  const xnn_external_value externals[2] = {{kInputExternalId, impl->input},
                                           {kOutputExternalId, impl->output}};
  status = xnn_setup_runtime(impl->runtime, 2, externals);
  if (status != xnn_status_success) {
    Format(error, errorSize, "XNNPACK runtime not set up (status %d)", static_cast<int>(status));
    return nullptr;
  }
  return runner;
}

ModelRunner::~ModelRunner() { delete impl_; }

float* ModelRunner::InputArea() { return impl_->input; }

const float* ModelRunner::OutputArea() const { return impl_->output; }

bool ModelRunner::RunInPlace(char* error, size_t errorSize) {
  const xnn_status status = xnn_invoke_runtime(impl_->runtime);
  if (status != xnn_status_success) {
    Format(error, errorSize, "XNNPACK run failed (status %d)", static_cast<int>(status));
    return false;
  }
  return true;
}

bool ModelRunner::Run(const float* input, size_t inputCount, float* output, size_t outputCount,
                      char* error, size_t errorSize) {
  if (input == nullptr || output == nullptr || inputCount != impl_->inputCount ||
      outputCount < impl_->outputCount) {
    Format(error, errorSize, "run needs %lu input and %lu output floats, got %lu and %lu",
           static_cast<unsigned long>(impl_->inputCount),
           static_cast<unsigned long>(impl_->outputCount), static_cast<unsigned long>(inputCount),
           static_cast<unsigned long>(outputCount));
    return false;
  }
  memcpy(impl_->input, input, inputCount * sizeof(float));
  if (!RunInPlace(error, errorSize)) return false;
  memcpy(output, impl_->output, impl_->outputCount * sizeof(float));
  return true;
}

}  // namespace vmx
