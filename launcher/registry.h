// Reading the registry: string values, through the key guard the library
// uses too.
#pragma once

#include <windows.h>

#include <string>

#include "registry_key.h"

namespace vokel {

// The data of a REG_SZ or REG_EXPAND_SZ value (the latter expanded), without
// its terminating zeros, as stored (see storedText for text of earlier
// versions). False when the value is missing or of another type.
bool readString(HKEY key, const wchar_t* name, std::wstring* text);

struct StoredValue;
// Any value, for the optional settings: false when it is missing.
bool readStoredValue(HKEY key, const wchar_t* name, StoredValue* value);

}  // namespace vokel
