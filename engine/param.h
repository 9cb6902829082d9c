#pragma once

#include <cstdint>

namespace doridoraz {

// A small typed list of up to 20 values, packed by the bridge's manager for each engine callback that it posts
// to its event loop, and read back by the event handler in the same order.
// Holds unsigned 32- and 64-bit integers, floats, doubles, pointers and C strings. A list may own its C strings
// (setMalloc, dupString); an owning list frees them with free() when it is cleared or destroyed, and a copy of
// an owning list owns copies of its own. Messages go to standard output, not to the engine log.
// No lock: filled on one thread and handed to another only by copy.
class Param {
 public:
  static constexpr int kMaxValues = 20;

  // Type tags of the values.
  static constexpr uint32_t kTypeUInt32 = 1;
  static constexpr uint32_t kTypeUInt64 = 2;
  static constexpr uint32_t kTypeFloat = 3;
  static constexpr uint32_t kTypeDouble = 4;
  static constexpr uint32_t kTypePointer = 5;
  static constexpr uint32_t kTypeCString = 6;

  Param() = default;
  Param(const Param& other);
  Param& operator=(const Param& other);
  // An owning list prints "freeString" and frees its C strings.
  virtual ~Param();

  // Frees owned strings and empties the list; returns -1, the new last index.
  int32_t clear();

  // Each put appends the value with its tag and answers true; a full list keeps its 20 values, prints
  // "Param is full." and answers false. putCString keeps the pointer, not a copy.
  bool putUInt32(uint32_t value);
  bool putUInt64(uint64_t value);
  bool putFloat(float value);
  bool putDouble(double value);
  bool putPointer(void* value);
  bool putCString(char* value);

  // Each get reads the value at index, or at the read cursor when index is negative, and moves the cursor on.
  // Past the last value: prints "Get index(%d) outof range." and answers 0 without moving the cursor. A value of
  // another type is printed as a type mismatch and its bits are answered anyway.
  uint32_t getUInt32(int32_t index = -1);
  uint64_t getUInt64(int32_t index = -1);
  float getFloat(int32_t index = -1);
  double getDouble(int32_t index = -1);
  void* getPointer(int32_t index = -1);
  char* getCString(int32_t index = -1);

  int32_t getParamCount() const { return lastIndex_ + 1; }
  // The raw slot at index, or 0 (with the range message) outside the list.
  uint64_t getValueAt(int32_t index) const;
  // The tag at index, or 0 (with the range message) outside the list.
  uint32_t getTypeAt(int32_t index) const;

  // Marks the list as owning its C strings, which the caller allocated with malloc. Returns 0.
  int32_t setMalloc(bool owns);
  // Replaces every non-null C string by its own strdup copy and marks the list as owning.
  void dupString();

 private:
  bool put(uint32_t type, uint64_t bits);
  // The slot's bits for a get expecting type, after the checks and messages; 0 out of range.
  uint64_t get(int32_t index, uint32_t expectedType);
  void freeOwnedStrings();
  void copyFrom(const Param& other);

  uint32_t types_[kMaxValues] = {};
  uint64_t values_[kMaxValues] = {};
  int32_t lastIndex_ = -1;
  int32_t readCursor_ = 0;
  bool ownsStrings_ = false;
};

}  // namespace doridoraz
