// The launcher's command line, for the service control manager and for
// RunServices alike.
#include <wchar.h>

#include "service.h"

LauncherCommandLine::LauncherCommandLine(const wchar_t* launcherPath, const wchar_t* argument) {
  const size_t pathLength = wcslen(launcherPath);
  const size_t argumentLength = argument == nullptr ? 0 : wcslen(argument);
  // Two quotes and, before an argument, one blank.
  const size_t length = pathLength + 2 + (argument == nullptr ? 0 : 1 + argumentLength);
  if (!text_.allocate(length)) return;

  wchar_t* end = text_.data();
  *end++ = L'"';
  wmemcpy(end, launcherPath, pathLength);  // NOLINT(bugprone-not-null-terminated-result) // allocate() set the zero after the text
  end += pathLength;
  *end++ = L'"';
  if (argument != nullptr) {
    *end++ = L' ';
    wmemcpy(end, argument, argumentLength);  // NOLINT(bugprone-not-null-terminated-result) // allocate() set the zero after the text
  }
}
