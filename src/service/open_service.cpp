// Opening a service by the name Java knows it by.
#include "service.h"

SC_HANDLE openServiceByName(SC_HANDLE manager, const wchar_t* name, DWORD access) {
  SC_HANDLE service = OpenServiceW(manager, name, access);
  if (service != nullptr || GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST) return service;
  WideText stored;
  if (!legacyStoredForm(name, &stored)) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);  // legacyStoredForm may have changed it
    return nullptr;
  }
  return OpenServiceW(manager, stored.get(), access);
}
