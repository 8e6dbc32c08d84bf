#pragma once
// Small operations the receivers and their neighbours share: the text form
// of a counted stream description in log lines, and the checked casts of a
// stream description to its kind.
#include "base/objects/counted_object.h"
#include "base/text/string_builder.h"
#include "streaming/endpoint/stream_info.h"

// "(null)" for none; else the describer registered for the object's class,
// else the description's own Print. The object is held during the append.
CStringBuilder& operator<<(CStringBuilder& text, const CCountedPtr<ZPStreamInfoVideo>& stream);
CStringBuilder& operator<<(CStringBuilder& text, const CCountedPtr<ZPStreamInfoAudio>& stream);
CStringBuilder& operator<<(CStringBuilder& text, const CCountedPtr<ZPStreamInfo>& stream);

// The same object as its kind, referenced; a stream of another kind (or
// none) throws E_POINTER.
CCountedPtr<ZPStreamInfoVideo> CastToStreamInfoVideo(const ZPStreamInfoPtr& stream);
CCountedPtr<ZPStreamInfoAudio> CastToStreamInfoAudio(const ZPStreamInfoPtr& stream);
CCountedPtr<ZPStreamInfoLog> CastToStreamInfoLog(const ZPStreamInfoPtr& stream);
