#pragma once
// Builders of the session layer's value records in the argument order the
// client's callers use, and the live reframing options shared by the
// callbacks and every reframer socket.
//
//   ZPModuleSpec spec = ZPConstructModuleSpec(kZPModuleTypeEndpoint,
//       kZPModuleSubtypeStandardSendEndpoint, id, broadcast, 0,
//       "com.calder.StandardSendEndpoint");
#include <cstdint>

#include "base/objects/counted_object.h"
#include "base/system/module_origin.h"
#include "streaming/session/module_spec.h"
#include "streaming/session/peer_descriptions.h"

// The argument order differs from the field order; a null name gives an
// empty Name.
ZPModuleSpec ZPConstructModuleSpec(ZPModuleType type, ZPModuleSubtype subtype, const CAtomUUID& id,
                                   const CAtomUUID& broadcast, uint64_t flags, const char* name);

// The update date comes seventh among the arguments but is a field after the
// three texts; null texts are empty. The origin fills the record's origin
// words and hop counts.
ZPSourceDescription ZPConstructSourceDescription(ZPSignalKind signal, ZPHardwareKind hardware,
                                                 uint64_t subgroup, uint64_t modelID,
                                                 uint64_t signature, uint64_t manufacturer,
                                                 uint64_t updateDate, const char* sourceType,
                                                 const char* source, const char* version,
                                                 const CModuleOrigin& origin);

// The origin a source description carries.
CModuleOrigin ZPSourceOriginOf(const ZPSourceDescription& source);

// Read by a reframer socket at every picture it writes; written by no one
// after construction.
class ZPReframerLiveOptions : public virtual CCountedObject {
 public:
  // No override: every builder in the system passes this.
  static constexpr int32_t kNoRotationOverride = 8;

  // brightness, contrast and saturation all 0 mean no colour adjustment.
  ZPReframerLiveOptions(double fillFactor, double brightness, double contrast, double saturation,
                        int32_t rotationOverride);

  double GetBrightness() const { return mColourAdjustment[0]; }
  double GetContrast() const { return mColourAdjustment[1]; }
  double GetSaturation() const { return mColourAdjustment[2]; }
  // 0 fits the whole picture into its target, 1 fills the target.
  double GetZoom() const { return mFillFactor; }
  int32_t GetRotationOverride() const { return mRotationOverride; }
  // The rotation a reframer uses: the override when it is 0-7 (a
  // CImageRotation), else the socket's own rotation.
  int32_t EffectiveRotation(int32_t socketRotation) const;

 private:
  double mColourAdjustment[3];
  double mFillFactor;
  int32_t mRotationOverride;
};

using ZPReframerLiveOptionsPtr = CCountedPtr<ZPReframerLiveOptions>;
