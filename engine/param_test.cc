/*
 * Tests Param's reading order, type tags, capacity, range messages and string ownership, capturing
 * standard output to check the exact messages. The ownership tests rely on the destructor's
 * "freeString" line and on a sanitizer build to show that each owned string is freed once.
 */
#include "engine/param.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace doridoraz {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Heap text that setMalloc lets the list free with free().
char* heapString(const char* text) { return strdup(text); }

TEST(ParamTest, ReadsValuesInPutOrderWithTheCursor) {
  char text[] = "hello";
  Param param;
  ASSERT_TRUE(param.putUInt32(7));
  ASSERT_TRUE(param.putCString(text));
  ASSERT_TRUE(param.putUInt64(9));
  EXPECT_EQ(3, param.getParamCount());

  CaptureStdout();
  EXPECT_EQ(7u, param.getUInt32(-1));
  EXPECT_EQ(text, param.getCString(-1));
  EXPECT_EQ(9u, param.getUInt64(-1));
  // Reads in put order print nothing. The fourth read goes past the last value and prints index 3,
  // the cursor's value.
  EXPECT_EQ("", GetCapturedStdout());

  CaptureStdout();
  EXPECT_EQ(0u, param.getUInt32(-1));
  EXPECT_EQ("Get index(3) outof range.\n", GetCapturedStdout());
}

TEST(ParamTest, TypeMismatchIsReportedAndTheBitsAnsweredAnyway) {
  Param param;
  ASSERT_TRUE(param.putUInt32(0x1234));
  CaptureStdout();
  // Index 0 is given, yet the cursor moves from 0 to 1, hence "mGetIndex1". Tag 1 is the UInt32
  // stored, and tag 6 is the CString asked for.
  char* asString = param.getCString(0);
  EXPECT_EQ("Get type is wrong(mGetIndex1)! The param is(1) but get type(6)\n", GetCapturedStdout());
  // The 0x1234 bits come back as a pointer that is only compared, never dereferenced.
  EXPECT_EQ(reinterpret_cast<char*>(uintptr_t{0x1234}), asString);
}

TEST(ParamTest, ExplicitIndexAlsoMovesTheCursor) {
  Param param;
  ASSERT_TRUE(param.putUInt32(1));
  ASSERT_TRUE(param.putUInt32(2));
  EXPECT_EQ(2u, param.getUInt32(1));
  // The cursor moved from 0 to 1, so the next cursor read is the second value again.
  EXPECT_EQ(2u, param.getUInt32(-1));
}

TEST(ParamTest, EveryTypeComesBackAsPut) {
  int target = 0;
  char text[] = "t";
  Param param;
  ASSERT_TRUE(param.putUInt32(0xFFFFFFFFu));
  ASSERT_TRUE(param.putUInt64(0xFFFFFFFFFFFFFFFFull));
  ASSERT_TRUE(param.putFloat(-1.5f));
  ASSERT_TRUE(param.putDouble(3.25e100));
  ASSERT_TRUE(param.putPointer(&target));
  ASSERT_TRUE(param.putCString(text));
  for (int32_t i = 0; i < 6; ++i) {
    // Tags run from 1 to 6 in the order of the puts, kTypeUInt32 through kTypeCString.
    EXPECT_EQ(static_cast<uint32_t>(i + 1), param.getTypeAt(i));
  }
  EXPECT_EQ(0xFFFFFFFFu, param.getUInt32());
  EXPECT_EQ(0xFFFFFFFFFFFFFFFFull, param.getUInt64());
  EXPECT_EQ(-1.5f, param.getFloat());
  EXPECT_EQ(3.25e100, param.getDouble());
  EXPECT_EQ(&target, param.getPointer());
  EXPECT_EQ(text, param.getCString());
}

TEST(ParamTest, TwentyFirstPutIsRefusedAndChangesNothing) {
  Param param;
  for (uint32_t i = 0; i < Param::kMaxValues; ++i) {
    ASSERT_TRUE(param.putUInt32(i));
  }
  CaptureStdout();
  EXPECT_FALSE(param.putDouble(1.0));
  EXPECT_EQ("Param is full.\n", GetCapturedStdout());
  // The refused double leaves the count at 20 and the last slot still holding the UInt32 19.
  EXPECT_EQ(Param::kMaxValues, param.getParamCount());
  EXPECT_EQ(Param::kTypeUInt32, param.getTypeAt(Param::kMaxValues - 1));
  EXPECT_EQ(uint64_t{Param::kMaxValues - 1}, param.getValueAt(Param::kMaxValues - 1));
}

TEST(ParamTest, RawReadsOutsideTheListAnswerZero) {
  Param param;
  ASSERT_TRUE(param.putUInt32(5));
  for (int32_t index : {-1, 1, 20}) {
    SCOPED_TRACE(index);
    CaptureStdout();
    EXPECT_EQ(0u, param.getValueAt(index));
    EXPECT_EQ(0u, param.getTypeAt(index));
    const std::string message = "Get index(" + std::to_string(index) + ") outof range.\n";
    // getValueAt and getTypeAt each print once, hence the message twice. Here -1 is out of range,
    // not the cursor.
    EXPECT_EQ(message + message, GetCapturedStdout());
  }
}

TEST(ParamTest, ClearEmptiesTheListAndReadsStartOver) {
  Param param;
  ASSERT_TRUE(param.putUInt32(1));
  EXPECT_EQ(1u, param.getUInt32());
  EXPECT_EQ(-1, param.clear());
  EXPECT_EQ(0, param.getParamCount());
  ASSERT_TRUE(param.putUInt32(2));
  EXPECT_EQ(2u, param.getUInt32());
}

TEST(ParamTest, CopyOfAnOwningListOwnsCopiesOfItsOwn) {
  char source[] = "channel-1";
  auto event = std::make_unique<Param>();
  {
    Param original;
    ASSERT_TRUE(original.putCString(source));
    ASSERT_TRUE(original.putCString(nullptr));
    original.dupString();
    // dupString replaced the pointer with its copy; the null slot stays null because dupString
    // skips 0.
    EXPECT_NE(source, original.getCString(0));
    EXPECT_EQ(nullptr, original.getCString(1));

    *event = original;
    EXPECT_NE(original.getCString(0), event->getCString(0));
    // Changing the source after the copies shows that neither list reads through it. Capture
    // starts inside the scope to catch the original's destructor output.
    std::strcpy(source, "changed!!");
    CaptureStdout();
  }
  // The original printed and freed its strings; the event's copies live on.
  EXPECT_EQ("freeString\n", GetCapturedStdout());
  EXPECT_STREQ("channel-1", event->getCString(0));
  EXPECT_EQ(nullptr, event->getCString(1));
  CaptureStdout();
  event.reset();
  // The event's own destructor frees its copies and prints again.
  EXPECT_EQ("freeString\n", GetCapturedStdout());
}

TEST(ParamTest, CopyOfANonOwningListSharesThePointers) {
  char text[] = "shared";
  Param original;
  ASSERT_TRUE(original.putCString(text));
  Param copy(original);
  EXPECT_EQ(text, copy.getCString(0));
  CaptureStdout();
  { Param scoped(copy); }
  EXPECT_EQ("", GetCapturedStdout());
}

TEST(ParamTest, OwnedStringsAreFreedOnceWhateverHappensToThem) {
  // Run under AddressSanitizer: a leak or a double free fails the test.
  Param owner;
  ASSERT_TRUE(owner.putCString(heapString("a")));
  EXPECT_EQ(0, owner.setMalloc(true));
  owner.dupString();  // Already owned: no second copy.
  Param assigned;
  ASSERT_TRUE(assigned.putCString(heapString("b")));
  assigned.setMalloc(true);
  assigned = owner;  // Frees "b", owns a copy of "a".
  Param& alias = assigned;  // self-assignment on purpose, through a name the compiler does not flag
  assigned = alias;
  EXPECT_STREQ("a", assigned.getCString(0));
  // Clearing owner frees only its own copy; assigned still reads its own.
  owner.clear();
  EXPECT_STREQ("a", assigned.getCString(0));
}

}  // namespace
}  // namespace doridoraz
