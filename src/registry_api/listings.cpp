// RegistryKey's natives that list a key's subkeys and its values with their
// types, each in one call: the names go to Java packed into one string,
// whatever their number, so a listing costs one Java string however long
// it is and holds one local reference.
//
// Packing, in UTF-16 units: for each subkey, its name's length then the
// name; for each value, its type (low unit, high unit), its name's length,
// then the name. Names may hold any unit, zeros included.
#include <stdlib.h>
#include <string.h>

#include "registry_api.h"
#include "zav_natives.h"

namespace {

// The registry's limits for names, in characters.
constexpr DWORD kLongestKeyName = 255;
constexpr DWORD kLongestValueName = 16383;

enum class Listing { kSubkeys, kValues };

// The units that come before each name.
size_t headerUnits(Listing listing) { return listing == Listing::kValues ? 3 : 1; }

// The packed listing, grown as names arrive.
class Packed {
 public:
  Packed() = default;
  ~Packed() { free(units_); }
  Packed(const Packed&) = delete;
  Packed& operator=(const Packed&) = delete;

  const wchar_t* get() const { return units_; }
  size_t length() const { return length_; }

  // Room for `more` units after those held. False for want of memory.
  bool reserve(size_t more) {
    if (length_ + more <= capacity_) return true;
    size_t capacity = capacity_ == 0 ? 256 : capacity_;
    while (capacity < length_ + more) capacity *= 2;
    void* grown = realloc(units_, capacity * sizeof(wchar_t));
    if (grown == nullptr) return false;
    units_ = static_cast<wchar_t*>(grown);
    capacity_ = capacity;
    return true;
  }
  // After reserve.
  void add(wchar_t unit) { units_[length_++] = unit; }  // NOLINT(clang-analyzer-core.NullDereference) // reserve() gave room first
  void add(const wchar_t* units, size_t count) {
    memcpy(units_ + length_, units, count * sizeof(wchar_t));
    length_ += count;
  }

 private:
  wchar_t* units_ = nullptr;
  size_t length_ = 0;
  size_t capacity_ = 0;
};

LONG readName(Listing listing, HKEY key, DWORD index, wchar_t* name, DWORD* length, DWORD* type) {
  if (listing == Listing::kValues) return RegEnumValueW(key, index, name, length, nullptr, type, nullptr, nullptr);
  return RegEnumKeyExW(key, index, name, length, nullptr, nullptr, nullptr, nullptr);
}

// Reads every name of `key` into `packed`; the registry's status.
LONG packNames(Listing listing, HKEY key, Packed& packed) {
  DWORD subkeys = 0;
  DWORD values = 0;
  LONG status = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                                 nullptr, nullptr);
  if (status != ERROR_SUCCESS) return status;
  const DWORD count = listing == Listing::kValues ? values : subkeys;
  const DWORD limit = listing == Listing::kValues ? kLongestValueName : kLongestKeyName;

  // One name buffer of the registry's limit (32 KiB for a value name), and
  // a listing that grows with the names read: memory reserved from the
  // longest name times the count would come to hundreds of megabytes for
  // a key of many values and one long name.
  WideText name;
  if (!name.allocate(limit)) return ERROR_NOT_ENOUGH_MEMORY;
  // The listing is of the names the key had when counted: one that
  // arrives later may be missed or not, as with any enumeration, and
  // stopping at the count saves the call that would say there are no more.
  for (DWORD index = 0; index < count; ++index) {
    DWORD type = REG_NONE;
    DWORD length = limit + 1;
    status = readName(listing, key, index, name.data(), &length, &type);
    // Fewer names than counted: some were deleted meanwhile.
    if (status == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (status != ERROR_SUCCESS) return status;
    if (!packed.reserve(headerUnits(listing) + length)) return ERROR_NOT_ENOUGH_MEMORY;
    if (listing == Listing::kValues) {
      packed.add(static_cast<wchar_t>(type & 0xFFFF));
      packed.add(static_cast<wchar_t>(type >> 16));
    }
    packed.add(static_cast<wchar_t>(length));
    packed.add(name.get(), length);
  }
  return ERROR_SUCCESS;
}

jstring list(JNIEnv* env, jlong handle, jintArray status, Listing listing) {
  Packed packed;
  const LONG result = packNames(listing, keyOfHandle(handle), packed);
  if (!setStatus(env, status, result) || result != ERROR_SUCCESS) return nullptr;
  return newJavaString(env, packed.length() == 0 ? L"" : packed.get(), packed.length());
}

}  // namespace

JNIEXPORT jstring JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1subkeys(JNIEnv* env, jclass, jlong handle,
                                                                           jintArray status) {
  return list(env, handle, status, Listing::kSubkeys);
}

JNIEXPORT jstring JNICALL Java_com_tobrinel_zav_win32_RegistryKey__1values(JNIEnv* env, jclass, jlong handle,
                                                                          jintArray status) {
  return list(env, handle, status, Listing::kValues);
}
