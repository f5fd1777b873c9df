// Reading string values of the registry.
#include "registry.h"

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

}  // namespace vokel
