/*
 * Loads the AMF runtime, resolves its two entry points and starts it, leaving a factory that the
 * create calls go straight through to. The constructors choose the module and share Initialize,
 * which asks for the installed version before initialising and throws unless it ends up with a
 * factory. IsSupportedD3D11Device uses the create calls to probe a device with a throwaway H.264
 * encoder.
 */
#include "frames/amf/amf_library.h"

#include "base/text/string_builder.h"
#include "frames/amf/amf_printers.h"
#include "frames/amf/amf_results.h"

namespace {

constexpr const char* kAMFFileName = "amfrt64.dll";
// Fixed log tag: tests and log readers match it.
constexpr const char* kConstructor = "CAMFLibrary::CAMFLibrary";

}  // namespace

CAMFLibrary::CAMFLibrary(const CRelayLoggerPtr& logger)
    : CAbstractFrameLibrary(kAMFFileName, true, false, logger) {
  // An exception from here destroys the base that is already built, and with it the loaded module.
  Initialize();
}

CAMFLibrary::CAMFLibrary(OwnedPath, const char* absolutePath, const CRelayLoggerPtr& logger)
    : CAbstractFrameLibrary(kOwnedPath, absolutePath, false, logger) {
  Initialize();
}

void CAMFLibrary::Initialize() {
  initFunction = reinterpret_cast<AMFInit_Fn>(FindFunction("AMFInit", false));
  queryVersionFunction =
      reinterpret_cast<AMFQueryVersion_Fn>(FindFunction("AMFQueryVersion", false));
  if (initFunction == nullptr || queryVersionFunction == nullptr) {
    throw static_cast<int>(kResultCallNotImplemented);  // only where throwing is disabled
  }
  factory = nullptr;
  installedVersion = 0;

  // An older runtime is only reported: it answers AMFInit for itself.
  AMF_RESULT result = queryVersionFunction(&installedVersion);
  // When the version query fails, AMFInit is not called and the query's own result goes into the
  // error below.
  if (result == kAMFOk) {
    CStringBuilder text;
    text << "AMF version: Built for ";
    PrintAMFVersion(text, kAMFBuiltVersion) << ", ";
    PrintAMFVersion(text, installedVersion) << " is installed.";
    LogText(mLogger, kConstructor, kLogInfo, text);
    result = initFunction(kAMFBuiltVersion, &factory);
    // A runtime that reports success without a factory could not serve a
    // single call.
    if (result == kAMFOk && factory == nullptr) result = kAMFFail;
  }
  if (result != kAMFOk) {
    const char* name = AMFResultName(result);
    LogPrintf(mLogger, kConstructor, kLogError, "Cannot initialize AMF library - AMF error %d (%s)",
              result, name != nullptr ? name : "unknown");
    factory = nullptr;
    // The AMF result stays readable in the thrown code: 10 becomes 0x8BF6000A.
    ThrowIfFailed(MakeAMFResult(result));
    throw static_cast<int>(MakeAMFResult(result));  // only where throwing is disabled
  }
  LogPrintf(mLogger, kConstructor, kLogInfo, "AMF library successfully initialized.");
}

// The subtype has to be a concrete one: kFrameSubtypeAny is refused.
bool CAMFLibrary::IsKind(CAbstractFrameType type, CAbstractFrameSubtype subtype) const {
  return type == kFrameTypeAMF &&
         (subtype == kFrameSubtypeDefault || subtype == kFrameSubtypeAMFD3D9Aliased ||
          subtype == kFrameSubtypeAMFD3D11Aliased);
}

// Needs no null check on factory, since construction fails without one.
AMF_RESULT CAMFLibrary::CreateContext(amf::AMFContext** context) const {
  return factory->CreateContext(context);
}

AMF_RESULT CAMFLibrary::CreateComponent(amf::AMFContext* context, const wchar_t* id,
                                        amf::AMFComponent** component) const {
  return factory->CreateComponent(context, id, component);
}

// Each step runs only while result is kAMFOk, so the first failure falls through with its own code
// to the log and the releases. The pointers start as null so that the releases can tell how far
// the walk came.
AMF_RESULT CAMFLibrary::IsSupportedD3D11Device(void* device) const {
  amf::AMFContext* context = nullptr;
  amf::AMFComponent* component = nullptr;
  amf::AMFCaps* caps = nullptr;
  AMF_RESULT result = CreateContext(&context);
  // The next step calls through this pointer, so a success that hands out nothing has to count as
  // a failure.
  if (result == kAMFOk && context == nullptr) result = kAMFFail;
  if (result == kAMFOk) result = context->InitDX11(device, kAMFDX11Level);
  if (result == kAMFOk) result = CreateComponent(context, L"AMFVideoEncoderVCE_AVC", &component);
  if (result == kAMFOk && component == nullptr) result = kAMFFail;
  if (result == kAMFOk) result = component->GetCaps(&caps);
  if (result == kAMFOk && caps == nullptr) result = kAMFFail;
  // The answer is settled here. A side of the caps that cannot be read shows up as an error inside
  // the printed text and leaves the result at 0.
  if (result == kAMFOk) {
    CStringBuilder text;
    text << "AMF VCE H.264 encoder caps: [";
    PrintAMFCaps(text, caps) << " ]";
    LogText(mLogger, "CAMFLibrary::IsSupportedD3D11Device", kLogInfo, text);
  } else {
    const char* name = AMFResultName(result);
    LogPrintf(mLogger, "CAMFLibrary::IsSupportedD3D11Device", kLogError, "AMF error %d (%s) checking for GPU support.",
              result, name != nullptr ? name : "(unknown)");
  }
  // Released without terminating: the component was never initialised.
  if (caps != nullptr) caps->Release();
  if (component != nullptr) component->Release();
  if (context != nullptr) context->Release();
  return result;
}
