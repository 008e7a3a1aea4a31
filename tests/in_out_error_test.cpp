// The I/O failure's messages and the pending I/O error code.
#include "tool/in_out_error.h"

#include <gtest/gtest.h>

namespace talvirex {
namespace {

// Each code is checked twice: as plain text, and as the exception CheckIO raises once
// SetInOutResult has stored it. A code without a text of its own falls back to its signed number,
// so -7 gives "I/O error -7".
TEST(InOutErrorTest, MessageForEachCode) {
  const struct {
    std::int32_t code;
    const char* want;
  } cases[] = {
      {2, "File not found"},   {3, "Invalid filename"},        {4, "Too many open files"},
      {5, "File access denied"}, {100, "Read beyond end of file"}, {101, "Disk full"},
      {106, "Invalid numeric input"}, {32, "I/O error 32"},   {112, "I/O error 112"},
      {104, "I/O error 104"},  {105, "I/O error 105"},         {-7, "I/O error -7"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InOutErrorMessage(c.code), c.want) << "code " << c.code;
    SetInOutResult(c.code);
    try {
      CheckIO();
      // Needed because the checks below run only in the handler: a CheckIO that returned would
      // otherwise pass.
      ADD_FAILURE() << "CheckIO did not raise for code " << c.code;
    } catch (const EInOutError& failure) {
      EXPECT_EQ(failure.ErrorCode(), c.code);
      EXPECT_EQ(failure.Message(), c.want);
      EXPECT_STREQ(failure.ClassName(), "EInOutError");
      EXPECT_NE(failure.Address(), nullptr);
    }
  }
}

TEST(InOutErrorTest, CheckIOClearsTheCodeAndKeepsTheLastOne) {
  CheckIO();  // nothing pending: no failure
  SetInOutResult(5);
  // Replaces the pending 5, so the one failure carries 112.
  SetInOutResult(112);
  EXPECT_THROW(
      {
        try {
          CheckIO();
        } catch (const EInOutError& failure) {
          EXPECT_EQ(failure.ErrorCode(), 112);
          // Rethrown so that EXPECT_THROW still sees the exception.
          throw;
        }
      },
      EInOutError);
  EXPECT_NO_THROW(CheckIO());
}

}  // namespace
}  // namespace talvirex
