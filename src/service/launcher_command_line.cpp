// The launcher's command line, for the service control manager and for
// RunServices alike.
#include <stdlib.h>
#include <string.h>

#include "service.h"

LauncherCommandLine::LauncherCommandLine(const char* launcherPath, const char* argument) {
  size_t pathLength = strlen(launcherPath);
  size_t argumentLength = argument == nullptr ? 0 : strlen(argument);
  // Two quotes, the blank before an argument, the terminating zero.
  size_t total = pathLength + 2 + (argument == nullptr ? 0 : 1 + argumentLength) + 1;
  char* text = static_cast<char*>(malloc(total));
  if (text == nullptr) return;

  char* end = text;
  *end++ = '"';
  memcpy(end, launcherPath, pathLength);
  end += pathLength;
  *end++ = '"';
  if (argument != nullptr) {
    *end++ = ' ';
    memcpy(end, argument, argumentLength);
    end += argumentLength;
  }
  *end = '\0';
  text_ = text;
  size_ = total;
}

LauncherCommandLine::~LauncherCommandLine() { free(text_); }
