#include "video/video_conversion_sockets.h"

#include <algorithm>

#include "media/color_packing.h"
#include "media/image_buffer_spec.h"
#include "sockets/buffers/data_buffer_traits.h"

namespace {

template <class Ptr>
const Ptr& CheckedSocket(const Ptr& socket) {
  if (socket == nullptr) ThrowIfFailed(kResultPointer);
  return socket;
}

const char* TextOrNull(const CStringBuilder& name) { return name.IsEmpty() ? nullptr : name.GetText(); }

// Whether a descriptor describes something worth making a frame for.
template <class Part>
bool Describes(const Part& part) {
  return part.mKind != 0 && part.mSpec != GetDefaultConversionSpec();
}

// The pull conversions' answer: what the conversion produces, completed by
// the last wish and by what the source offers for it.
CAbstractFrameConversionSource AnswerPullSource(const CAbstractFrameConversion& conversion, CVideoPullSocket& source,
                                                const CAbstractFrameConversionDest* wanted,
                                                CAbstractFrameConversionDest& lastWanted,
                                                CAbstractFrameConversionSource& lastSource) {
  CAbstractFrameConversion copy(conversion);
  if (wanted != nullptr) lastWanted = *wanted;
  copy.mDest.MergeFrom(lastWanted);
  const CAbstractFrameConversionDest asked(kOpKindAssignOrConstruct, copy.mDest.mSpec);
  lastSource = source.GetVideoPullSource(&asked);
  copy.CompleteFromFrames(lastSource.mKind != kAliasKindNone ? &lastSource.mSpec : nullptr, nullptr);
  return CAbstractFrameConversionSource(kAliasKindAliasOrBlit, copy.mDest.mSpec);
}

CAbstractFrameConversionDest AnswerPushDest(const CAbstractFrameConversion& conversion,
                                            const CAbstractFrameConversionSource* wanted) {
  CAbstractFrameConversionDest answer(conversion.mDest);
  if (wanted != nullptr) answer.mSpec.MergeFrom(wanted->mSpec);
  return answer;
}

// Reads count frames from source into scratch frames and converts them into
// the request's frames.
int64_t ConvertingRead(CVideoPullSocket& self, CVideoPullSocket& source, CDataSocketRequest& request,
                       const CAbstractFrameConverterPtr& converter, const CAbstractFrameConversion& conversion,
                       const char* name, bool stopOnError) {
  const int64_t n = request.requested > 0 ? request.requested : 0;
  if (n > 0 && !IsVideoFrameArray(request.frames)) return request.Complete(kResultPointer, 0);
  CVideoConversionHelper helper(n, &self);
  if (helper.GetCapacity() < n) return request.Complete(kResultOutOfMemory, 0);
  CDataSocketRequest inner(request, helper.GetFrames(), n, request.position,
                           CDataSocketRequest::ParentSidebandTarget());
  const int64_t got = std::clamp<int64_t>(source.Read(inner), 0, n);
  const UlqResult code = helper.ConvertTo(request.frames, converter, conversion, got, name);
  if (code < 0 && stopOnError) {
    request.SetResult(code, 0);
  } else {
    request.MergeSubRequest(inner, got);
  }
  return request.Finish();
}

// Converts the request's frames into scratch frames and writes those to target.
int64_t ConvertingWrite(CVideoPushSocket& self, CVideoPushSocket& target, CDataSocketRequest& request,
                        const CAbstractFrameConverterPtr& converter, const CAbstractFrameConversion& conversion,
                        const char* name, bool stopOnError) {
  const int64_t n = request.requested > 0 ? request.requested : 0;
  CVideoConversionHelper helper(n, &self);
  const UlqResult code = helper.ConvertFrom(converter, conversion, request.frames, n, name);
  // Frames of another kind cannot be written on whatever the flag says.
  if (code == kResultPointer && n > 0 && !IsVideoFrameArray(request.frames)) return request.Complete(code, 0);
  // Without the scratch slots there is nothing to write on.
  if ((code < 0 && stopOnError) || helper.GetCapacity() < n)
    return request.Complete(code < 0 ? code : kResultOutOfMemory, 0);
  CDataSocketRequest inner(request, helper.GetFrames(), n, request.position,
                           CDataSocketRequest::ParentSidebandTarget());
  inner.flags |= CDataSocketRequest::kSubRequest;
  const int64_t written = target.Write(inner);
  request.MergeSubRequest(inner, std::clamp<int64_t>(written, 0, n));
  return request.Finish();
}

}  // namespace

bool ClearFrameToBlack(CAbstractFrame& frame) {
  CFrameMapLock map;
  UlqResult mapped = kResultSuccess;
  frame.Map(map, kMapModeWrite, 0, &mapped);
  if (mapped < 0) return false;
  CImageBufferSpec& buffer = map.GetMapping();
  const CImageFormat format = buffer.mFormat;
  const uint64_t black = PackColorComponents(format, CColor4F(0, 0, 0, 1), GetPackedComponentBits(format),
                                             buffer.mColorSpec, CColorAdjustment(), true);
  return buffer.FillPlanes(black, 0, 0);
}

// ---- CVideoConversionHelper

CVideoConversionHelper::CVideoConversionHelper(int64_t capacity, CVideoPullSocket* source)
    : mFrames(MakeVideoFrameTraits()), mCapacity(1), mSource(source) {
  Reserve(capacity, false);
}

CVideoConversionHelper::CVideoConversionHelper(int64_t capacity, CVideoPushSocket* destination)
    : mFrames(MakeVideoFrameTraits()), mCapacity(1), mDestination(destination) {
  Reserve(capacity, false);
}

CVideoConversionHelper::~CVideoConversionHelper() = default;

CFramePointer CVideoConversionHelper::GetFrames() {
  if (mCapacity < 2) return ViewOfPointer(mSingle, MakeVideoFrameTraits());
  return mFrames;
}

UlqResult CVideoConversionHelper::Reserve(int64_t count, bool keep) {
  if (count <= mCapacity) return kResultSuccess;
  // One-frame calls use the inline slot and allocate nothing.
  if (count < 2) {
    mCapacity = count;
    return kResultSuccess;
  }
  CFrameArray grown(MakeVideoFrameTraits());
  const CFramePointer model(MakeVideoFrameTraits(), nullptr);
  try {
    CFrameArray::Allocate(grown, model, count, true);
  } catch (...) {
    return kResultOutOfMemory;
  }
  if (keep) {
    CFramePointer after;
    const CFramePointer old = GetFrames();
    grown.traits.GetOps().Copy(after, grown, old, mCapacity);
  }
  mSingle = nullptr;
  mFrames = std::move(grown);
  mCapacity = count;
  return kResultSuccess;
}

void CVideoConversionHelper::MakeReplacement(const CAbstractFrameConverterPtr& converter, CAbstractFramePtr& out) {
  out = nullptr;
  if (converter == nullptr) return;
  if (mSource != nullptr) {
    const CAbstractFrameConversionSource answer = mSource->GetVideoPullSource(nullptr);
    if (Describes(answer)) converter->MakeFrame(out, answer.mSpec);
  }
  if (out == nullptr && mDestination != nullptr) {
    const CAbstractFrameConversionDest answer = mDestination->GetVideoPushDest(nullptr);
    if (Describes(answer)) converter->MakeFrame(out, answer.mSpec);
  }
  // A new frame may come from a pool and still show an earlier picture: it
  // goes out black, or not at all.
  if (out != nullptr && !ClearFrameToBlack(*out)) out = nullptr;
}

UlqResult CVideoConversionHelper::ConvertOne(const CAbstractFrameConverterPtr& converter,
                                             const CAbstractFrameConversion& conversion, const CAbstractFramePtr& in,
                                             CAbstractFramePtr& out, const char* name, const char* function) {
  UlqResult code;
  CAbstractFramePtr converted;
  if (mSource != nullptr) {
    code = mSource->RunConversion(converter, in, conversion, converted, name);
  } else if (mDestination != nullptr) {
    code = mDestination->RunConversion(converter, in, conversion, converted, name);
  } else if (converter == nullptr) {
    code = kResultPointer;
  } else {
    CAbstractFramePtr handedBack;
    code = converter->Convert(in, CAbstractFramePtr(), conversion, &converted, name, &handedBack,
                              CFrameConversionNodeDebugHelperPtr());
  }
  if (code >= 0) {
    out = converted;
    return code;
  }
  {
    CLogLine line(converter != nullptr ? converter->GetLogger().Get() : nullptr, kLogError, function);
    line.Text().AppendFormat(80, "Error %08X (%s) converting frame.", static_cast<unsigned>(code), ResultName(code));
  }
  MakeReplacement(converter, out);
  return code;
}

UlqResult CVideoConversionHelper::ConvertEach(const CAbstractFrameConverterPtr& converter,
                                              const CAbstractFrameConversion& conversion, const CFramePointer& frames,
                                              int64_t count, const char* name, bool toFrames,
                                              const char* function) {
  if (count <= 0) return kResultSuccess;
  if (const UlqResult grown = Reserve(count, toFrames); grown < 0) return grown;
  if (!IsVideoFrameArray(frames)) return kResultPointer;
  const CFramePointer scratch = GetFrames();
  UlqResult result = kResultSuccess;
  for (int64_t i = 0; i < count; ++i) {
    const UlqResult code =
        toFrames ? ConvertOne(converter, conversion, VideoFrameSlot(scratch, i), VideoFrameSlot(frames, i), name,
                              function)
                 : ConvertOne(converter, conversion, VideoFrameSlot(frames, i), VideoFrameSlot(scratch, i), name,
                              function);
    if (code < 0 && result >= 0) result = code;
  }
  return result;
}

UlqResult CVideoConversionHelper::ConvertFrom(const CAbstractFrameConverterPtr& converter,
                                              const CAbstractFrameConversion& conversion, const CFramePointer& frames,
                                              int64_t count, const char* name) {
  // Fixed log tag: tests and log readers match it.
  return ConvertEach(converter, conversion, frames, count, name, false, "CVideoConversionHelper::ConvertFrom");
}

UlqResult CVideoConversionHelper::ConvertFrom(const CManagedFrameConversion& conversion, const CFramePointer& frames,
                                              int64_t count, const char* name) {
  return ConvertFrom(conversion.GetConverter(), conversion, frames, count, name);
}

UlqResult CVideoConversionHelper::ConvertTo(const CFramePointer& frames, const CAbstractFrameConverterPtr& converter,
                                            const CAbstractFrameConversion& conversion, int64_t count,
                                            const char* name) {
  // Fixed log tag: tests and log readers match it.
  return ConvertEach(converter, conversion, frames, count, name, true, "CVideoConversionHelper::ConvertTo");
}

UlqResult CVideoConversionHelper::ConvertTo(const CFramePointer& frames, const CManagedFrameConversion& conversion,
                                            int64_t count, const char* name) {
  return ConvertTo(frames, conversion.GetConverter(), conversion, count, name);
}

// ---- CVideoPullConversion

CVideoPullConversion::CVideoPullConversion(const CVideoPullSocketPtr& source,
                                           const CAbstractFrameConverterPtr& converter,
                                           const CAbstractFrameConversion& conversion, const char* name,
                                           bool stopOnError)
    : CVideoPullSocket(CheckedSocket(source)->GetLogger()),
      CAbstractFrameConversion(conversion),
      mSourceSocket(source),
      mConverter(converter),
      mName(name),
      mStopOnError(stopOnError) {}

CVideoPullConversion::~CVideoPullConversion() = default;

CAbstractFrameConversionSource CVideoPullConversion::GetVideoPullSource(const CAbstractFrameConversionDest* wanted) {
  return AnswerPullSource(*this, *mSourceSocket, wanted, mLastWanted, mLastSource);
}

int64_t CVideoPullConversion::DoRead(CDataSocketRequest& request) {
  return ConvertingRead(*this, *mSourceSocket, request, mConverter, *this, TextOrNull(mName), mStopOnError);
}

int64_t CVideoPullConversion::DoGetLength() { return mSourceSocket->GetLength(); }

// ---- CVideoPullManagedConversion

CVideoPullManagedConversion::CVideoPullManagedConversion(const CVideoPullSocketPtr& source,
                                                         const CManagedFrameConversion& conversion, const char* name,
                                                         bool stopOnError)
    : CVideoPullSocket(CheckedSocket(source)->GetLogger()),
      CManagedFrameConversion(conversion.GetHub(), static_cast<const CAbstractFrameConversion&>(conversion),
                              conversion.GetConverter()),
      mSourceSocket(source),
      mName(name),
      mStopOnError(stopOnError) {}

CVideoPullManagedConversion::~CVideoPullManagedConversion() = default;

CAbstractFrameConversionSource CVideoPullManagedConversion::GetVideoPullSource(
    const CAbstractFrameConversionDest* wanted) {
  return AnswerPullSource(*this, *mSourceSocket, wanted, mLastWanted, mLastSource);
}

int64_t CVideoPullManagedConversion::DoRead(CDataSocketRequest& request) {
  return ConvertingRead(*this, *mSourceSocket, request, GetConverter(), *this, TextOrNull(mName), mStopOnError);
}

int64_t CVideoPullManagedConversion::DoGetLength() { return mSourceSocket->GetLength(); }

// ---- CVideoPushConversion

CVideoPushConversion::CVideoPushConversion(const CVideoPushSocketPtr& target,
                                           const CAbstractFrameConverterPtr& converter,
                                           const CAbstractFrameConversion& conversion, const char* name,
                                           bool stopOnError)
    : CVideoPushSocket(CheckedSocket(target)->GetLogger()),
      CAbstractFrameConversion(conversion),
      mTargetSocket(target),
      mConverter(converter),
      mName(name),
      mStopOnError(stopOnError) {}

CVideoPushConversion::~CVideoPushConversion() = default;

CAbstractFrameConversionDest CVideoPushConversion::GetVideoPushDest(const CAbstractFrameConversionSource* wanted) {
  return AnswerPushDest(*this, wanted);
}

int64_t CVideoPushConversion::DoWrite(CDataSocketRequest& request) {
  return ConvertingWrite(*this, *mTargetSocket, request, mConverter, *this, TextOrNull(mName), mStopOnError);
}

int32_t CVideoPushConversion::DoFlush(bool complete) {
  mTargetSocket->Flush(complete);
  return kResultSuccess;
}

// ---- CVideoPushManagedConversion

CVideoPushManagedConversion::CVideoPushManagedConversion(const CVideoPushSocketPtr& target,
                                                         const CManagedFrameConversion& conversion, const char* name,
                                                         bool stopOnError)
    : CVideoPushSocket(CheckedSocket(target)->GetLogger()),
      CManagedFrameConversion(conversion.GetHub(), static_cast<const CAbstractFrameConversion&>(conversion),
                              conversion.GetConverter()),
      mTargetSocket(target),
      mName(name),
      mStopOnError(stopOnError) {
  const bool sourceDescribed = mSource.mSpec != GetDefaultConversionSpec();
  const CAbstractFrameConversionDest answer = mTargetSocket->GetVideoPushDest(sourceDescribed ? &mSource : nullptr);
  if (answer.mKind != kOpKindNone) mDest.MergeFrom(answer);
}

CVideoPushManagedConversion::~CVideoPushManagedConversion() = default;

CAbstractFrameConversionDest CVideoPushManagedConversion::GetVideoPushDest(
    const CAbstractFrameConversionSource* wanted) {
  return AnswerPushDest(*this, wanted);
}

int64_t CVideoPushManagedConversion::DoWrite(CDataSocketRequest& request) {
  return ConvertingWrite(*this, *mTargetSocket, request, GetConverter(), *this, TextOrNull(mName), mStopOnError);
}

int32_t CVideoPushManagedConversion::DoFlush(bool complete) {
  mTargetSocket->Flush(complete);
  return kResultSuccess;
}
