/*
 * Every value is stored as 64 raw bits beside a type tag. Puts append after lastIndex_, and gets
 * read a given index or the read cursor, which advances on each in-range get. One flag records
 * string ownership: when it is set, clear, assignment and destruction free every C-string slot,
 * and copying an owning list duplicates the strings so that each list frees only its own.
 */
#include "engine/param.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace doridoraz {

namespace {

// memcpy moves the bit pattern without numeric conversion, so -1.5f keeps its float bits rather
// than becoming an integer. A float fills only sizeof(float) bytes, and the rest stay zero.
template <typename T>
uint64_t toBits(T value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof(value));
  return bits;
}

template <typename T>
T fromBits(uint64_t bits) {
  T value{};
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

// Pointers pass through uintptr_t so that they fit the 64-bit slot.
char* cString(uint64_t bits) { return reinterpret_cast<char*>(static_cast<uintptr_t>(bits)); }
uint64_t cStringBits(const char* text) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(text)); }

void printOutOfRange(int32_t index) { std::printf("Get index(%d) outof range.\n", index); }

}  // namespace

Param::Param(const Param& other) { copyFrom(other); }

Param& Param::operator=(const Param& other) {
  if (this != &other) {
    // Owned strings are freed before copyFrom overwrites the slots that point to them. The self
    // check stops a list from freeing the strings it is about to copy.
    freeOwnedStrings();
    copyFrom(other);
  }
  return *this;
}

Param::~Param() {
  if (ownsStrings_) {
    std::printf("freeString\n");
  }
  freeOwnedStrings();
}

void Param::copyFrom(const Param& other) {
  std::memcpy(types_, other.types_, sizeof(types_));
  std::memcpy(values_, other.values_, sizeof(values_));
  lastIndex_ = other.lastIndex_;
  readCursor_ = other.readCursor_;
  // Cleared before dupString, which copies only when the list does not yet own. With the flag
  // still true, the copy would keep other's pointers and both lists would free them.
  ownsStrings_ = false;
  if (other.ownsStrings_) {
    dupString();
  }
}

void Param::freeOwnedStrings() {
  if (!ownsStrings_) {
    return;
  }
  // Only C-string slots are freed, because pointer slots are never owned. Zeroing the slot turns a
  // later free of it into a no-op.
  for (int32_t i = 0; i <= lastIndex_; ++i) {
    if (types_[i] == kTypeCString) {
      std::free(cString(values_[i]));
      values_[i] = 0;
    }
  }
}

int32_t Param::clear() {
  freeOwnedStrings();
  lastIndex_ = -1;
  // An emptied list reads from its start again.
  readCursor_ = 0;
  return lastIndex_;
}

bool Param::put(uint32_t type, uint64_t bits) {
  // With 20 values lastIndex_ is 19, and 19 + 1 >= 20, so the put is refused and the list is left
  // unchanged.
  if (lastIndex_ + 1 >= kMaxValues) {
    std::printf("Param is full.\n");
    return false;
  }
  ++lastIndex_;
  types_[lastIndex_] = type;
  values_[lastIndex_] = bits;
  return true;
}

bool Param::putUInt32(uint32_t value) { return put(kTypeUInt32, value); }
bool Param::putUInt64(uint64_t value) { return put(kTypeUInt64, value); }
bool Param::putFloat(float value) { return put(kTypeFloat, toBits(value)); }
bool Param::putDouble(double value) { return put(kTypeDouble, toBits(value)); }
bool Param::putPointer(void* value) {
  return put(kTypePointer, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value)));
}
bool Param::putCString(char* value) { return put(kTypeCString, cStringBits(value)); }

uint64_t Param::get(int32_t index, uint32_t expectedType) {
  if (index < 0) {
    index = readCursor_;
  }
  if (index > lastIndex_) {
    printOutOfRange(index);
    return 0;
  }
  // The cursor moves on even when an index was given.
  ++readCursor_;
  // The message prints the cursor after its increment, so a first get shows 1. The bits are
  // answered even on a mismatch.
  if (types_[index] != expectedType) {
    std::printf("Get type is wrong(mGetIndex%d)! The param is(%d) but get type(%d)\n", readCursor_,
                static_cast<int>(types_[index]), static_cast<int>(expectedType));
  }
  return values_[index];
}

uint32_t Param::getUInt32(int32_t index) { return static_cast<uint32_t>(get(index, kTypeUInt32)); }
uint64_t Param::getUInt64(int32_t index) { return get(index, kTypeUInt64); }
float Param::getFloat(int32_t index) { return fromBits<float>(get(index, kTypeFloat)); }
double Param::getDouble(int32_t index) { return fromBits<double>(get(index, kTypeDouble)); }
void* Param::getPointer(int32_t index) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(get(index, kTypePointer)));
}
char* Param::getCString(int32_t index) { return cString(get(index, kTypeCString)); }

uint64_t Param::getValueAt(int32_t index) const {
  if (index < 0 || index > lastIndex_) {
    printOutOfRange(index);
    return 0;
  }
  return values_[index];
}

uint32_t Param::getTypeAt(int32_t index) const {
  if (index < 0 || index > lastIndex_) {
    printOutOfRange(index);
    return 0;
  }
  return types_[index];
}

int32_t Param::setMalloc(bool owns) {
  ownsStrings_ = owns;
  return 0;
}

void Param::dupString() {
  // Strings the list already owns are its own copies; copying them again would leak the first ones.
  if (!ownsStrings_) {
    for (int32_t i = 0; i <= lastIndex_; ++i) {
      if (types_[i] == kTypeCString && values_[i] != 0) {
        values_[i] = cStringBits(strdup(cString(values_[i])));
      }
    }
  }
  ownsStrings_ = true;
}

}  // namespace doridoraz
