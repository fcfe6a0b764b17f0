/*
 * Pins the exact text, priority and tag of the library's log lines. LogCapture collects what
 * LogTimeCost and the VLOG macros emit, and the tests compare it in full, down to padding, digits
 * and line numbers. ElapsedMs is also tested directly, for large and negative spans, and the last
 * test holds the format constants against literal copies.
 */
#include "support/log.h"

#include <gtest/gtest.h>

#include "support/log_texts.h"
#include "tests/common/log_capture.h"

namespace vmx {
namespace {

// Fills the fields as given without normalising, so micros should stay below 1000000.
timeval Sample(long seconds, long micros) {
  timeval tv;
  tv.tv_sec = seconds;
  tv.tv_usec = micros;
  return tv;
}

struct TimeCostCase {
  const char* label;
  timeval start;
  timeval end;
  // The whole line including its trailing newline; the name and the 77 come from the call in
  // ExactLine.
  const char* text;
};

void PrintTo(const TimeCostCase& c, std::ostream* os) { *os << c.label; }

class TimeCostTest : public ::testing::TestWithParam<TimeCostCase> {};

TEST_P(TimeCostTest, ExactLine) {
  const TimeCostCase& c = GetParam();
  LogCapture log;
  LogTimeCost("SegProcess", 77, c.label, c.start, c.end);
  // Fatal on purpose: the checks below index the first line, which must exist.
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0].prio, 3);
  EXPECT_EQ(log.Lines()[0].tag, "Velmorandix_V0.0.1");
  EXPECT_EQ(log.Lines()[0].text, c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TimeCostTest,
    ::testing::Values(
        // The float quotient widened to double shows its single-precision digits.
        TimeCostCase{"SegProcess", Sample(10, 0), Sample(11, 234567),
                     "[D] SegProcess : 77 [TIMECOST]===SegProcess                         === "
                     "cost: 1234.567017 ms\n"},
        TimeCostCase{"NN_RUN", Sample(5, 999999), Sample(5, 999999),
                     "[D] SegProcess : 77 [TIMECOST]===NN_RUN                             === "
                     "cost: 0.000000 ms\n"},
        // Microseconds borrow across the seconds boundary.
        TimeCostCase{"preprocess", Sample(3, 900000), Sample(4, 100500),
                     "[D] SegProcess : 77 [TIMECOST]===preprocess                         === "
                     "cost: 200.500000 ms\n"}));

TEST(TimeCostTest, LabelPaddedTo35) {
  LogCapture log;
  LogTimeCost("SegProcess", 1, "NN_RUN", Sample(0, 0), Sample(0, 0));
  // "NN_RUN" has 6 characters, so 29 spaces fill the field of 35.
  EXPECT_NE(log.Texts()[0].find("===NN_RUN" + std::string(29, ' ') + "==="), std::string::npos);
}

TEST(ElapsedMsTest, LargeSpansStayInSinglePrecision) {
  // 2^31 microseconds does not fit 32 bits; the sum is 64-bit before the conversion to float.
  EXPECT_EQ(ElapsedMs(Sample(0, 0), Sample(2147, 483648)), 2147483648.0f / 1000.0f);
  // An end before the start gives a negative result and is not clamped: 99.5 s less 100 s is -500
  // ms.
  EXPECT_EQ(ElapsedMs(Sample(100, 0), Sample(99, 500000)), -500.0f);
}

TEST(LogMacrosTest, EachPriorityCarriesItsLetterNameAndLine) {
  LogCapture log;
  // The five macro calls must follow directly, one per line, because the expected numbers are
  // counted from here. A blank line or a comment between them, or a call wrapped onto two lines,
  // breaks the test.
  const int line = __LINE__ + 1;
  VLOGE("[E] %s : %d value %d", 6);
  VLOGW("[W] %s : %d value %d", 5);
  VLOGI("[I] %s : %d value %d", 4);
  VLOGD("[D] %s : %d value %d", 3);
  VLOGE_AS("Other", "[E] %s : %d %s twice", "Other");
  const std::vector<LogLine> lines = log.Lines();
  ASSERT_EQ(lines.size(), 5u);
  // gtest puts the body of a TEST into a method of this name, and the macros log the enclosing
  // function.
  const char* func = "TestBody";
  const char letters[] = {'E', 'W', 'I', 'D'};
  for (int i = 0; i < 4; ++i) {
    // The calls go from priority 6 for E down to 3 for D, in the order of letters, and each passes
    // its own priority as the value.
    EXPECT_EQ(lines[i].prio, 6 - i);
    EXPECT_EQ(lines[i].tag, "Velmorandix_V0.0.1");
    EXPECT_EQ(lines[i].text, std::string("[") + letters[i] + "] " + func + " : " +
                                 std::to_string(line + i) + " value " + std::to_string(6 - i));
  }
  // VLOGE_AS logs the name it is given in place of TestBody, while the line number is still that
  // of the call.
  EXPECT_EQ(lines[4].text, "[E] Other : " + std::to_string(line + 4) + " Other twice");
}

// The code and the tests expect these lines through the same constants, so a changed constant
// would pass both: the texts callers' log parsers match are pinned here, letter for letter.
TEST(KeptLogTextsTest, StayAsCallersParseThem) {
  const struct {
    const char* constant;
    const char* text;
  } kKept[] = {
      {kLogMallocBuffNV12ResizedFailed, "[E] %s : %d %s Malloc buffNV12Resized failed!"},
      {kLogMalllocBuffRgbRotatedFailed, "[E] %s : %d %s Mallloc buffRgbRotated failed"},
      {kLogMalllocNetInputDirectFloatFailed, "[E] %s : %d %s Mallloc netInputDirectFloat failed"},
      {kLogMalllocNetOutDirectU8Failed, "[E] %s : %d %s Mallloc netOutDirectU8 failed"},
      {kLogMalllocNetOutRotateFloatFailed, "[E] %s : %d %s Mallloc netOutRotateFloat failed"},
      {kLogProcessSucess, "[D] %s : %d Process Sucess"},
      {kLogSegDestroySucess, "[I] %s : %d SegDestroy Sucess."},
      {kLogGetQauntParamFail, "[E] %s : %d GetQauntParam fail"},
      {kLogItIsNotAbsulatePath, "[E] %s : %d it is not absulate path"},
      {kLogYuvInputFormateError, "[E] %s : %d %s yuv input formate error!"},
      {kLogNNModelLoadFromBufferErrorNcErrorRet,
       "[E] %s : %d [%s] NNModelLoadFromBuffer error!  ncErrorRet = %d"},
      {kLogRunModelFailRet, "[E] %s : %d [%s] runModel Fail! ret=%d,  \n"},
      {kLogTimeCost, "[D] %s : %d [TIMECOST]===%-35s=== cost: %lf ms\n"},
  };
  // Compares characters and not pointers. These are the raw formats, so changing a placeholder or
  // a width such as %-35s fails here too.
  for (const auto& kept : kKept) EXPECT_STREQ(kept.constant, kept.text);
}

}  // namespace
}  // namespace vmx
