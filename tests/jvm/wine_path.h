// For the Windows programs of the real-VM run, which are handed Linux paths.
#pragma once

#include <string>

// Wine maps the Linux root to drive Z:.
inline std::string windowsPath(const char* path) {
  std::string converted = path;
  if (converted.empty() || converted[0] != '/') return converted;
  for (char& c : converted) {
    if (c == '/') c = '\\';
  }
  return "Z:" + converted;
}
