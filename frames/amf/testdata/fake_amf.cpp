// A stand-in AMF runtime for the tests: "AMFQueryVersion" and "AMFInit"
// answer as the test configures them, and the factory records what it is
// asked to make.
#include <cstdint>
#include <cwchar>

#include "frames/amf/amf_interface.h"

namespace {

int32_t sQueryResult = 0;
int32_t sInitResult = 0;
uint64_t sInstalledVersion = 0;
bool sNullFactory = false;
uint64_t sInitVersion = 0;
wchar_t sLastComponentId[64] = {};
char sContext = 0;  // the address stands for a context

class CFakeFactory final : public amf::AMFFactory {
 public:
  AMF_RESULT CreateContext(amf::AMFContext** context) override {
    *context = reinterpret_cast<amf::AMFContext*>(&sContext);
    return 0;
  }
  AMF_RESULT CreateComponent(amf::AMFContext* context, const wchar_t* id,
                             amf::AMFComponent** component) override {
    if (context != reinterpret_cast<amf::AMFContext*>(&sContext)) return 4;  // AMF_INVALID_ARG
    std::wcsncpy(sLastComponentId, id, 63);
    *component = nullptr;
    return 36;  // AMF_ENCODER_NOT_PRESENT
  }
};

CFakeFactory sFactory;

}  // namespace

extern "C" {

void FakeAMFConfigure(int32_t queryResult, int32_t initResult, uint64_t installedVersion,
                      bool nullFactory) {
  sQueryResult = queryResult;
  sInitResult = initResult;
  sInstalledVersion = installedVersion;
  sNullFactory = nullFactory;
  sInitVersion = 0;
}

uint64_t FakeAMFInitVersion() { return sInitVersion; }

const wchar_t* FakeAMFLastComponentId() { return sLastComponentId; }

AMF_RESULT AMFQueryVersion(uint64_t* version) {
  if (sQueryResult != 0) return sQueryResult;
  *version = sInstalledVersion;
  return 0;
}

AMF_RESULT AMFInit(uint64_t version, amf::AMFFactory** factory) {
  sInitVersion = version;
  if (sInitResult != 0) return sInitResult;
  *factory = sNullFactory ? nullptr : &sFactory;
  return 0;
}

}  // extern "C"
