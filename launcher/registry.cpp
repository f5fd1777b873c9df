// Reading string values of the registry.
#include "registry.h"

#include <cstring>

#include "launcher.h"

namespace vokel {

namespace {

// RegQueryValueEx for any character type; the data may grow between the
// size query and the read, so it is read until it fits.
template <class Char, class Query>
bool readValue(Query query, std::basic_string<Char>* text, DWORD* type) {
  DWORD bytes = 0;
  if (query(type, nullptr, &bytes) != ERROR_SUCCESS) return false;
  std::basic_string<Char> data;
  for (;;) {
    data.assign(bytes / sizeof(Char) + 1, Char());
    DWORD size = static_cast<DWORD>(data.size() * sizeof(Char));
    const LONG status = query(type, reinterpret_cast<BYTE*>(data.data()), &size);
    if (status == ERROR_MORE_DATA) {
      bytes = size;
      continue;
    }
    if (status != ERROR_SUCCESS) return false;
    data.resize(size / sizeof(Char));
    break;
  }
  if (*type != REG_SZ && *type != REG_EXPAND_SZ) return false;
  // Stored data need not end in exactly one zero.
  while (!data.empty() && data.back() == Char()) data.pop_back();
  *text = std::move(data);
  return true;
}

}  // namespace

bool readString(HKEY key, const wchar_t* name, std::wstring* text) {
  DWORD type = REG_NONE;
  auto query = [&](DWORD* t, BYTE* data, DWORD* size) { return RegQueryValueExW(key, name, nullptr, t, data, size); };
  if (!readValue(query, text, &type)) return false;
  if (type != REG_EXPAND_SZ) return true;
  const DWORD length = ExpandEnvironmentStringsW(text->c_str(), nullptr, 0);
  if (length == 0) return true;
  std::wstring expanded(length, L'\0');
  ExpandEnvironmentStringsW(text->c_str(), expanded.data(), length);
  expanded.resize(std::char_traits<wchar_t>::length(expanded.c_str()));
  *text = std::move(expanded);
  return true;
}

namespace {

std::wstring expanded(const std::wstring& text) {
  const DWORD length = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
  if (length == 0) return text;
  std::wstring result(length, L'\0');
  ExpandEnvironmentStringsW(text.c_str(), result.data(), length);
  result.resize(std::char_traits<wchar_t>::length(result.c_str()));
  return result;
}

}  // namespace

bool readStoredValue(HKEY key, const wchar_t* name, StoredValue* value) {
  DWORD type = REG_NONE;
  DWORD bytes = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) return false;
  std::wstring data;
  for (;;) {
    data.assign(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    const LONG status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    if (status == ERROR_MORE_DATA) {
      bytes = size;
      continue;
    }
    if (status != ERROR_SUCCESS) return false;
    bytes = size;
    break;
  }
  value->type = type;
  if (type == REG_DWORD) {
    value->sizeOk = bytes == sizeof(DWORD);
    if (value->sizeOk) memcpy(&value->number, data.data(), sizeof(DWORD));
    return true;
  }
  data.resize(bytes / sizeof(wchar_t));
  if (type == REG_MULTI_SZ) {
    // Items end at each zero; the list ends at an empty one.
    size_t start = 0;
    while (start < data.size() && data[start] != L'\0') {
      size_t end = data.find(L'\0', start);
      if (end == std::wstring::npos) end = data.size();
      value->items.push_back(storedText(data.substr(start, end - start)));
      start = end + 1;
    }
    return true;
  }
  while (!data.empty() && data.back() == L'\0') data.pop_back();
  if (type == REG_EXPAND_SZ) data = expanded(data);
  value->text = storedText(data);
  return true;
}

}  // namespace vokel
