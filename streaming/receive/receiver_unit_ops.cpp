/*
 * Gives log text for counted stream descriptions and narrows them to one kind. The stream
 * operators all pass a base-class handle to one helper, so the text does not depend on the
 * pointer's static type, and the casts share one template that checks at run time.
 */
#include "streaming/receive/receiver_unit_ops.h"

#include "base/objects/result.h"
#include "streaming/endpoint/link/endpoint.h"

namespace {

template <class Kind>
CCountedPtr<Kind> CastStreamInfo(const ZPStreamInfoPtr& stream) {
  // dynamic_cast gives null for a null input as well as for another kind, so the single check
  // below covers both. The new handle takes its own reference.
  CCountedPtr<Kind> kind(dynamic_cast<Kind*>(stream.Get()));
  return ThrowIfNull(kind);
}

CStringBuilder& AppendHeldStream(CStringBuilder& text, const ZPStreamInfoPtr& held) {
  AppendStreamInfoText(text, held.Get());
  return text;
}

}  // namespace

CStringBuilder& operator<<(CStringBuilder& text, const CCountedPtr<ZPStreamInfoVideo>& stream) {
  return AppendHeldStream(text, ZPStreamInfoPtr(stream.Get()));
}

CStringBuilder& operator<<(CStringBuilder& text, const CCountedPtr<ZPStreamInfoAudio>& stream) {
  return AppendHeldStream(text, ZPStreamInfoPtr(stream.Get()));
}

CStringBuilder& operator<<(CStringBuilder& text, const CCountedPtr<ZPStreamInfo>& stream) {
  return AppendHeldStream(text, stream);
}

CCountedPtr<ZPStreamInfoVideo> CastToStreamInfoVideo(const ZPStreamInfoPtr& stream) {
  return CastStreamInfo<ZPStreamInfoVideo>(stream);
}

CCountedPtr<ZPStreamInfoAudio> CastToStreamInfoAudio(const ZPStreamInfoPtr& stream) {
  return CastStreamInfo<ZPStreamInfoAudio>(stream);
}

CCountedPtr<ZPStreamInfoLog> CastToStreamInfoLog(const ZPStreamInfoPtr& stream) {
  return CastStreamInfo<ZPStreamInfoLog>(stream);
}
