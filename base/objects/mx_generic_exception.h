#pragma once
// The exception object of the platform layer under the framework: a numeric
// code and a text. The thread start raises it (code -1, "MxError") when the
// operating system refuses a thread; the Mx thread procedure catches it by
// type and drops it.
#include <cstdint>
#include <exception>
#include <string>

class MxGenericException : public std::exception {
 public:
  // A null text is kept as the empty text.
  MxGenericException(const int32_t& code, const char* text);
  MxGenericException(const MxGenericException&) = default;
  MxGenericException& operator=(const MxGenericException&) = default;
  ~MxGenericException() override;

  const char* what() const noexcept override;
  virtual int32_t GetCode() const noexcept;

 private:
  int32_t mCode;
  std::string mMessage;
};

// Throws an MxGenericException with *code and the text "MxError".
[[noreturn]] void RaiseMxError(const int32_t* code);

// Forces the layer's once-only statics (the system-entry look-ups and
// counters of the platform layer), so they exist before threads race for
// them. Step of the module initialisation list.
void InitModuleExchangeStatics();
