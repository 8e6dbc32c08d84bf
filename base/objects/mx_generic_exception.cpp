#include "base/objects/mx_generic_exception.h"

#include "base/threads/mx_platform.h"
#include "base/threads/mx_threads.h"

MxGenericException::MxGenericException(const int32_t& code, const char* text)
    : mCode(code), mMessage(text ? text : "") {}

MxGenericException::~MxGenericException() = default;

const char* MxGenericException::what() const noexcept { return mMessage.c_str(); }

int32_t MxGenericException::GetCode() const noexcept { return mCode; }

void RaiseMxError(const int32_t* code) { throw MxGenericException(*code, "MxError"); }

void InitModuleExchangeStatics() {
  MxSysInitStatics();
  (void)MxGetPreciseTime();
}
