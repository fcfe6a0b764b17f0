// The library's log formats, one named constant each, used by the code that logs a line and by the
// tests that expect it. Each begins with its priority letter and the "%s : %d " that the log
// macros fill with the function's name and the source line; log.h checks the letter against the
// priority when the line is compiled. The texts stay as callers' log parsers know them, with
// their misspellings ("Mallloc", "Sucess", "absulate", "formate", "Qaunt"): see
// docs/compatibility.md.
#pragma once

namespace vmx {

// interface: seg_init.cc
inline constexpr char kLogMallocBuffNV12ResizedFailed[] =
    "[E] %s : %d %s Malloc buffNV12Resized failed!";
// The log macros fill only the first %s and the %d. The second %s must be passed by the call,
// since a missing argument is undefined behaviour in a printf-style function.
inline constexpr char kLogMalllocBuffRgbRotatedFailed[] =
    "[E] %s : %d %s Mallloc buffRgbRotated failed";
inline constexpr char kLogMalllocNetInputDirectFloatFailed[] =
    "[E] %s : %d %s Mallloc netInputDirectFloat failed";
inline constexpr char kLogMalllocNetOutDirectU8Failed[] =
    "[E] %s : %d %s Mallloc netOutDirectU8 failed";
inline constexpr char kLogMalllocNetOutRotateFloatFailed[] =
    "[E] %s : %d %s Mallloc netOutRotateFloat failed";
// The text to show travels as an argument, so a percent sign inside it is printed as it stands.
inline constexpr char kLogVersion[] = "[I] %s : %d %s";
// The one [W] text here, so VLOGW is the macro that accepts it; with VLOGE the static_assert on
// the letter would stop the build.
inline constexpr char kLogBypassVelmorandix[] = "[W] %s : %d Bypass Velmorandix.";
// Two pointers, then two sizes as unsigned long. That is the type of size_t on 64-bit Android; a
// value of another width needs a cast, because variadic arguments are not converted to fit the
// format.
inline constexpr char kLogInitInputError[] =
    "[E] %s : %d input error!, segHandle(%p), initParam(%p),sizeofInitParams(%lu), paramSize:%lu";
inline constexpr char kLogModelInfoIsNullptr[] = "[E] %s : %d modelInfo is nullptr";
inline constexpr char kLogHandleMallocError[] = "[E] %s : %d %s algoHandle malloc error!\n";
inline constexpr char kLogInitNNFail[] = "[E] %s : %d InitNN Fail";
inline constexpr char kLogMallocAllBufFailure[] = "[E] %s : %d MallocAllBuf Failure\n";
// Nine pointers, in the same order as in kLogDestroyEnter, so the addresses in the two lines can
// be matched. A swapped pair of arguments still compiles and only mislabels two addresses.
inline constexpr char kLogInitSuccess[] =
    "[I] %s : %d VelmorandixInit Success. algoHandle=%p, "
    "modelManager:%p,inputTensor:%p,outputTensor:%p,buffNV12Resized:%p,buffRgbRotated:%p, "
    "netInputDirectFloat:%p, netOutDirectFloat:%p, netOutRotateFloat:%p";
// Takes no argument beyond the two the macros supply, while kLogHandleIsNullptr needs one more
// string; changing a call from one to the other means changing its arguments too.
inline constexpr char kLogSegHandleIsNullptr[] = "[E] %s : %d segHandle is nullptr";
inline constexpr char kLogHandleIsNullptr[] = "[E] %s : %d %s algoHandle is nullptr!\n";
inline constexpr char kLogDestroyEnter[] =
    "[I] %s : %d VelmorandixDestroy Enter. algoHandle=%p, "
    "modelManager:%p,inputTensor:%p,outputTensor:%p,buffNV12Resized:%p,buffRgbRotated:%p, "
    "netInputDirectFloat:%p, netOutDirectFloat:%p, netOutRotateFloat:%p";
inline constexpr char kLogSegDestroySucess[] = "[I] %s : %d SegDestroy Sucess.";

// interface: seg_process.cc
inline constexpr char kLogInvalidAngle[] =
    "[E] %s : %d invalid angle(%d), expect 0, 90, 180 or 270";
// All four values print as unsigned, so a negative int would show up as a huge number: -1 reads
// 4294967295.
inline constexpr char kLogInvalidFrameWidthHeightStride[] =
    "[E] %s : %d invalid frame: width(%u), height(%u), stride(%u), scanline(%u)";
inline constexpr char kLogInvalidInBufferSizeNeed[] =
    "[E] %s : %d invalid inBuffer(%p), size:%lu, need:%lu";
inline constexpr char kLogInvalidPOut1Buffer[] = "[E] %s : %d invalid pOut1Buffer(%p)";
inline constexpr char kLogInvalidPOut1BufferSize[] =
    "[E] %s : %d invalid pOut1Buffer(%p), size:%lu";
inline constexpr char kLogInvalidPOut2BufferSize[] =
    "[E] %s : %d invalid pOut2Buffer(%p), size:%lu";
inline constexpr char kLogStartProcess[] = "[D] %s : %d Start Process...";
// Adjacent literals join into one string, so the blank that ends the first piece is what separates
// the last two fields.
inline constexpr char kLogProcessInputError[] =
    "[E] %s : %d input error!, segHandle(%p), processParam(%p), sizeofProcessParams(%lu), "
    "paramSize(%lu)";
inline constexpr char kLogSegHandleIsInUseBy[] =
    "[E] %s : %d segHandle(%p) is in use by another call";
inline constexpr char kLogInvalidInOutImages[] =
    "[E] %s : %d invalid inImg&outImg: processParam->inImg(%p), processParam->outImg(%p), "
    "outImgCnt(%d)";
inline constexpr char kLogInvalidOutImgCnt[] = "[E] %s : %d invalid outImgCnt:%d";
inline constexpr char kLogYuvInputFormateError[] = "[E] %s : %d %s yuv input formate error!";
inline constexpr char kLogInvalidInBuffer[] = "[E] %s : %d invalid inBuffer(%p)";
inline constexpr char kLogCompactNV12Error[] = "[E] %s : %d %s CompactNV12 error!";
inline constexpr char kLogResizeNV12Error[] = "[E] %s : %d %s ResizeNV12 error!";
inline constexpr char kLogConvertNV12ToRGBError[] = "[E] %s : %d %s ConvertNV12ToRGB error!";
// The number fits an int32_t result such as that of memcpy_s, where 162 is a count larger than the
// destination and 182 an overlap.
inline constexpr char kLogRgbRotatedMemcpyFailed[] =
    "[E] %s : %d %s algoHandle->buffRgbRotated memcpy failed, err = %d\n";
inline constexpr char kLogResizeNV12ToRGBError[] = "[E] %s : %d %s ResizeNV12ToRGB error!";
inline constexpr char kLogNnVersionErrorNnVersion[] =
    "[E] %s : %d %s nnVersion error, nnVersion = %d\n";
inline constexpr char kLogInputDataIsNullptr[] = "[E] %s : %d [%s] inputData is nullptr!\n";
inline constexpr char kLogFloatToTfNError[] = "[E] %s : %d FloatToTfN error";
inline constexpr char kLogOutputDataIsNullptr[] = "[E] %s : %d [%s] outputData is nullptr!\n";
inline constexpr char kLogGetQauntParamFail[] = "[E] %s : %d GetQauntParam fail";
// The bracketed pair comes on top of the name and line from the macros: the call has to pass a
// second string and an int for it.
inline constexpr char kLogConnectionFilterInputError[] =
    "[E] %s : %d [%s][%d]ConnectionFilter:input error!\n";
inline constexpr char kLogProcessSucess[] = "[D] %s : %d Process Sucess";

// interface: stage_calls.cc
inline constexpr char kLogInvalidMaskOutputHandle[] =
    "[E] %s : %d %s invalid mask output: algoHandle(%p), pOut1Buffer(%p)";
// %zu takes a size_t on every ABI, whereas the %lu of the other size texts wants an unsigned long;
// the argument has to follow the constant chosen.
inline constexpr char kLogInvalidMaskOutputPOut1BufferSize[] =
    "[E] %s : %d %s invalid mask output: pOut1Buffer(%p), size:%zu";
inline constexpr char kLogRotateFloatMemcpyFailed[] =
    "[E] %s : %d %s algoHandle->netOutRotateFloat memcpy failed, err = %d\n";
// The cast expression is literal text without any conversion in it; the call passes just one
// string and one int.
inline constexpr char kLogMaskMemcpyFailed[] =
    "[E] %s : %d %s static_cast<float*>(out1->imageBuffer.ptr) memcpy failed, err = %d\n";
inline constexpr char kLogInvalidMaskOutputConnMaskPOut1Buffer[] =
    "[E] %s : %d %s invalid mask output: connMask(%p), pOut1Buffer(%p)";

// inference: nn_binding.cc
inline constexpr char kLogModelFileHasBytesMore[] =
    "[E] %s : %d model file %s has %lld bytes, more than %lld";
inline constexpr char kLogModelPathNnVersion[] = "[I] %s : %d Model Path:%s, nnVersion:%d";
inline constexpr char kLogModelLoadHandleMallocError[] =
    "[E] %s : %d [%s] algoHandle malloc error!";
// GetFileSize returns 0 both for an empty file and for one it cannot query, and logs neither, so
// its result does not say which of the two happened.
inline constexpr char kLogGetFileSizeFail[] = "[E] %s : %d GetFileSize fail";
inline constexpr char kLogMallocModelDataFail[] = "[E] %s : %d Malloc modelData fail";
// ReadFile logs its own reason before each false return, so the cause of a failed read stands in
// an earlier line under that function's name.
inline constexpr char kLogReadFileFail[] = "[E] %s : %d ReadFile fail";
inline constexpr char kLogNNModelLoadFromBufferErrorNcErrorRet[] =
    "[E] %s : %d [%s] NNModelLoadFromBuffer error!  ncErrorRet = %d";
inline constexpr char kLogNNTensorBufferDescCreateFailed[] =
    "[E] %s : %d %s NNTensorBufferDesc_create failed! \n";
inline constexpr char kLogModelUnloadFailedNNErrorCode[] =
    "[E] %s : %d %s Model Unload failed! NNErrorCode=%d\n";
inline constexpr char kLogRunModelFailRet[] = "[E] %s : %d [%s] runModel Fail! ret=%d,  \n";
inline constexpr char kLogNNGETQUANTIZEPARAMFail[] =
    "[E] %s : %d NN_GET_QUANTIZE_PARAM fail. ret=%d";
// %f keeps six decimals, so the printed scale is rounded: 0.0039215686 appears as 0.003922. Don't
// copy it from the log as the exact value.
inline constexpr char kLogGetQuantParamOffsetScale[] =
    "[I] %s : %d GetQuantParam offset=%d, scale=%f";

// preprocess: fused.cc
inline constexpr char kLogInvalidParamMaxByteDstWidthDstHeight[] =
    "[E] %s : %d %s() Invalid param: maxByte(%p), dstWidth(%d) dstHeight(%d)";
// The second %s is a function name passed by the call, ahead of three pointers and five ints. The
// ints share one type, so the compiler cannot notice a wrong order among them.
inline constexpr char kLogInvalidParamRgbPlanesTableOut[] =
    "[E] %s : %d %s() Invalid param: rgbPlanes(%p), table(%p), out(%p), angle(%d) nnVersion(%d) "
    "srcWidth(%d) srcHeight(%d) srcStride(%d)";

// preprocess: net_input.cc
inline constexpr char kLogInvalidParamOutInBitWidth[] =
    "[E] %s : %d Invalid param: out(%p), in(%p), bitWidth(%d)";
// The required minimum comes first and the actual range second. A float argument is promoted to
// double, which is what %lf reads.
inline constexpr char kLogExpectTheEncodingRangeTo[] =
    "[E] %s : %d Expect the encoding range to be larger than %lf Got %lf \n";

// preprocess: nv12_resize.cc
inline constexpr char kLogInvalidParamFrameWidthHeight[] =
    "[E] %s : %d %s() Invalid param: frame(%p), width(%u) height(%u) stride(%u) scanline(%u)";
// The source pointer comes before the destination here, the reverse of kLogPDstOrPSrcIsNull.
inline constexpr char kLogInvalidParamSrcDstSrcWidth[] =
    "[E] %s : %d %s() Invalid param: src(%p), dst(%p), srcWidth(%d) srcHeight(%d) srcStride(%d) "
    "dstWidth(%d) dstHeight(%d)";

// preprocess: rgb_convert.cc
inline constexpr char kLogInvalidParamInFrameOutFrameHeight[] =
    "[E] %s : %d %s() Invalid param: inFrame(%p), outFrame(%p), height(%d) width(%d)";

// preprocess: rotate.cc
inline constexpr char kLogPDstOrPSrcIsNull[] = "[E] %s : %d pDst %p or pSrc %p is null.";
// The angle itself is not printed; the extra %s takes a string from the call.
inline constexpr char kLogTheAngleIsNotSupport[] = "[E] %s : %d %s the angle is not support";

// postprocess: connected_components.cc
inline constexpr char kLogLabelingNewFailed[] =
    "[E] %s : %d ConnectedComponentsLabeling new failed!";
inline constexpr char kLogLabelingInputErrorImageResult[] =
    "[E] %s : %d ConnectedComponentsLabeling input error, image(%p), result(%p), width(%d), "
    "height(%d)";
inline constexpr char kLogLabelingNewLabelFailed[] =
    "[E] %s : %d ConnectedComponentsLabeling NewLabel failed";
// The digit is the only difference among the four NewLabel texts, so it tells which of them was
// logged even where the source line has moved.
inline constexpr char kLogLabeling2NewLabelFailed[] =
    "[E] %s : %d ConnectedComponentsLabeling 2NewLabel failed";
inline constexpr char kLogLabeling3NewLabelFailed[] =
    "[E] %s : %d ConnectedComponentsLabeling 3NewLabel failed";
inline constexpr char kLogLabeling4NewLabelFailed[] =
    "[E] %s : %d ConnectedComponentsLabeling 4NewLabel failed";
inline constexpr char kLogLabelingLabelImageFailed[] =
    "[E] %s : %d ConnectedComponentsLabeling LabelImage failed";

// postprocess: connection_filter.cc
inline constexpr char kLogConnectionFilterInputErrorConnMaskWidth[] =
    "[E] %s : %d ConnectionFilter:input error, connMask(%p), width(%d), height(%d)";
inline constexpr char kLogLabelingMemoryError[] =
    "[E] %s : %d ConnectedComponentsLabeling:memory error!\n";
inline constexpr char kLogLabelingInitFailed[] =
    "[E] %s : %d ConnectedComponentsLabeling Init failed";
inline constexpr char kLogConnectionFilterResultMallocFailed[] =
    "[E] %s : %d ConnectionFilter:result malloc failed\n";
inline constexpr char kLogConnectionFilterConnNumIsError[] =
    "[E] %s : %d ConnectionFilter:connNum is error\n";
inline constexpr char kLogAreaIsNullError[] = "[E] %s : %d area is null,error\n";
// The result code is not part of this text, so 22, 34 and 162 from memset_s would all read alike.
inline constexpr char kLogMemsetAreaFailed[] = "[E] %s : %d memset_s area failed";
// Like kLogInputError below, this names no cause: the bracketed string and number are all that a
// call can add.
inline constexpr char kLogError[] = "[E] %s : %d [%s][%d] error!\n";
inline constexpr char kLogInputError[] = "[E] %s : %d [%s][%d]input error!\n";
// The label comes first, then the pixel as an unsigned long index, then the component count; a
// size_t index matches %lu where both are 64 bits wide.
inline constexpr char kLogLabelOfPixelIsOutside[] =
    "[E] %s : %d label %d of pixel %lu is outside the %d components";

// support: file_utils.cc
inline constexpr char kLogItIsNotAbsulatePath[] = "[E] %s : %d it is not absulate path";
// ReadFile logs this after the line from IsRelativePath, so one refused path gives two error
// lines. For a null path it passes the text "(null)", because %s needs a valid string.
inline constexpr char kLogFileIsRelativePath[] = "[E] %s : %d file %s is Relative path";
// Pointer, length, path. A null buffer is refused only when the length is above 0, so a line with
// a null buffer and length 0 does not occur.
inline constexpr char kLogInvalidBufferOrLengthFor[] =
    "[E] %s : %d invalid buffer(%p) or length(%d) for %s";
inline constexpr char kLogOpenFileError[] = "[E] %s : %d open file Error:%s!";
// Also covers a file that is too short: asking for 200 bytes of a 100-byte file opens it without
// trouble, then ends here.
inline constexpr char kLogReadFileError[] = "[E] %s : %d read file Error:%s!";
inline constexpr char kLogReadSuccess[] = "[D] %s : %d read %s success.";
// DumpImageYuv passes its own __func__ for the second %s, so the function's name appears twice and
// the path not at all.
inline constexpr char kLogOpenOutputFileFailed[] = "[E] %s : %d %s open output file failed!";

// support: log.cc
inline constexpr char kLogTimeCost[] = "[D] %s : %d [TIMECOST]===%-35s=== cost: %lf ms\n";

}  // namespace vmx
