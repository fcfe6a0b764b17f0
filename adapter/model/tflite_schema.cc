/*
 * Turns numeric codes from a model into names for messages by using each code as an index into a
 * constant table of strings. The order of the strings is therefore the mapping itself. A code
 * without a name gives null, and the caller chooses the fallback, as Reader::OperatorName does
 * with "BUILTIN_<code>". The strings are literals, so the returned pointers stay valid and must
 * not be freed.
 */
#include "adapter/model/tflite_schema.h"

namespace vmx {
namespace tflite {

const char* BuiltinOperatorName(int32_t code) {
  // The position is the code: ADD is 0, CUSTOM 32, MEAN 40 and LOG_SOFTMAX, the last, 50.
  // Inserting or removing a name would shift the ones after it, so new names may only go at the
  // end, in code order.
  static const char* const kNames[] = {"ADD",
                                       "AVERAGE_POOL_2D",
                                       "CONCATENATION",
                                       "CONV_2D",
                                       "DEPTHWISE_CONV_2D",
                                       "DEPTH_TO_SPACE",
                                       "DEQUANTIZE",
                                       "EMBEDDING_LOOKUP",
                                       "FLOOR",
                                       "FULLY_CONNECTED",
                                       "HASHTABLE_LOOKUP",
                                       "L2_NORMALIZATION",
                                       "L2_POOL_2D",
                                       "LOCAL_RESPONSE_NORMALIZATION",
                                       "LOGISTIC",
                                       "LSH_PROJECTION",
                                       "LSTM",
                                       "MAX_POOL_2D",
                                       "MUL",
                                       "RELU",
                                       "RELU_N1_TO_1",
                                       "RELU6",
                                       "RESHAPE",
                                       "RESIZE_BILINEAR",
                                       "RNN",
                                       "SOFTMAX",
                                       "SPACE_TO_DEPTH",
                                       "SVDF",
                                       "TANH",
                                       "CONCAT_EMBEDDINGS",
                                       "SKIP_GRAM",
                                       "CALL",
                                       "CUSTOM",
                                       "EMBEDDING_LOOKUP_SPARSE",
                                       "PAD",
                                       "UNIDIRECTIONAL_SEQUENCE_RNN",
                                       "GATHER",
                                       "BATCH_TO_SPACE_ND",
                                       "SPACE_TO_BATCH_ND",
                                       "TRANSPOSE",
                                       "MEAN",
                                       "SUB",
                                       "DIV",
                                       "SQUEEZE",
                                       "UNIDIRECTIONAL_SEQUENCE_LSTM",
                                       "STRIDED_SLICE",
                                       "BIDIRECTIONAL_SEQUENCE_RNN",
                                       "EXP",
                                       "TOPK_V2",
                                       "SPLIT",
                                       "LOG_SOFTMAX"};
  if (code >= 0 && static_cast<size_t>(code) < sizeof(kNames) / sizeof(kNames[0]))
    return kNames[code];
  // HARD_SWISH is 117, far past the end of the table, so it is matched alone instead of filling
  // the gap with empty entries.
  if (code == kOpHardSwish) return "HARD_SWISH";
  return nullptr;
}

const char* TensorTypeName(int8_t type) {
  // Also indexed by code. It names types that the TensorType enum leaves out, such as STRING at 5
  // and BOOL at 6, so a message can still say what a model holds.
  static const char* const kNames[] = {"FLOAT32",   "FLOAT16", "INT32",  "UINT8",
                                       "INT64",     "STRING",  "BOOL",   "INT16",
                                       "COMPLEX64", "INT8",    "FLOAT64"};
  if (type >= 0 && static_cast<size_t>(type) < sizeof(kNames) / sizeof(kNames[0]))
    return kNames[type];
  return nullptr;
}

}  // namespace tflite
}  // namespace vmx
