#pragma once
// The DirectX back-end's conversion node factories as data: one record per
// registered factory (its name, the twelve numbers every factory carries and
// the rule its cost follows), the cost rules, the span modifier that offers
// the conversion search BGRA and NV12 as intermediate formats, and the
// registration helpers. Nothing here calls the platform, so the Linux build
// tests the records and rules; the node classes, and with them the factory
// classes that make them, exist in the Windows build only
// (frames/directx/directx_node_factories.h).
//
// Every factory and the span modifier live in a once-only static made on the
// first registration call; later calls change nothing. They are never
// destroyed before the process ends.
#include <cstddef>
#include <cstdint>

#include "base/objects/counted_object.h"
#include "base/objects/once_static.h"
#include "base/objects/safe_new.h"
#include "frames/convert/abstract_frame_conversion_node.h"
#include "frames/frame_kinds.h"
#include "media/image_format.h"
#include "media/image_traits.h"

// How a DirectX factory prices a step.
enum class CDirectXCostRule : int32_t {
  kStored = 0,      // the stored cost
  kDirect3D11 = 1,  // Direct3D11StepCost
  kTraits = 2,      // TraitsStepCost
};

// One registered factory: the CAbstractFrameConversionNodeFactory fields in
// their constructor's order, then the cost rule.
struct CDirectXNodeFactoryRecord {
  const char* mName;
  uint32_t mOpKinds;     // 1 Assign, 2 Construct
  uint32_t mAliasKinds;  // 1 Alias, 2 Blit
  int32_t mSourceType;
  int32_t mDestType;
  int32_t mSourceSubtype;
  int32_t mDestSubtype;
  int32_t mSourceFormat;
  int32_t mDestFormat;
  uint32_t mSourceMapModes;
  uint32_t mDestMapModes;
  uint32_t mCapabilities;
  int32_t mCost;
  CDirectXCostRule mCostRule;
};

// Capability words: a plain copy (scaling None or Auto only), and the shader
// conversion (scaling None, ResampleHorizLow, ResampleVertLow, ResampleLow
// and Auto, colour adjustment, rotation and blending).
inline constexpr uint32_t kDirectXCopyCapabilities = 0x10001;
inline constexpr uint32_t kDirectXShaderCapabilities = 0xE10033;

// The records of the registration groups. Format kFormatInvalid (20) on both
// sides asks for equal formats and plane orders. Rows whose nodes need
// Direct2D are not part of this build.
inline constexpr CDirectXNodeFactoryRecord kD3D9ToD3D9BlitRecord = {
    "D3D9ToD3D9Blit", kOpKindAssign, kAliasKindBlit, kFrameTypeDirect3D9, kFrameTypeDirect3D9,
    kFrameSubtypeAny, kFrameSubtypeAny, kFormatInvalid, kFormatInvalid, kMapModeAny, kMapModeAny,
    kDirectXCopyCapabilities, 50, CDirectXCostRule::kStored};
inline constexpr CDirectXNodeFactoryRecord kD3D11ToD3D11BlitRecord = {
    "D3D11ToD3D11Blit", kOpKindAssign, kAliasKindBlit, kFrameTypeDirect3D11, kFrameTypeDirect3D11,
    kFrameSubtypeAny, kFrameSubtypeAny, kFormatInvalid, kFormatInvalid, kMapModeAny, kMapModeAny,
    kDirectXCopyCapabilities, 40, CDirectXCostRule::kDirect3D11};
// From a BGRA memory frame read into a Direct2D target bitmap.
inline constexpr CDirectXNodeFactoryRecord kMemoryBGRA32ToD2D1BlitRecord = {
    "MemoryBGRA32ToD2D1Blit", kOpKindAssign, kAliasKindBlit, kFrameTypeMemoryBuffer, kFrameTypeDirect2D1,
    kFrameSubtypeDefault, kFrameSubtypeDefault, kFormatBGRA, kFormatBGRA, kMapModeRead, kMapModeTarget,
    kDirectXCopyCapabilities, 50, CDirectXCostRule::kStored};
// Between Direct2D bitmaps (the second into read-write frames), and from
// them into Direct3D 11 textures of BGRA, RGBA64 and P010.
inline constexpr CDirectXNodeFactoryRecord kD2D1ToD2D1BlitRecord = {
    "D2D1ToD2D1Blit", kOpKindAssign, kAliasKindBlit, kFrameTypeDirect2D1, kFrameTypeDirect2D1,
    kFrameSubtypeDefault, kFrameSubtypeDefault, kFormatBGRA, kFormatBGRA, kMapModeAny, kMapModeAny,
    kDirectXCopyCapabilities, 95, CDirectXCostRule::kStored};
inline constexpr CDirectXNodeFactoryRecord kD2D1ToD2D1ReadWriteBlitRecord = {
    "D2D1ToD2D1Blit", kOpKindAssign, kAliasKindBlit, kFrameTypeDirect2D1, kFrameTypeDirect2D1,
    kFrameSubtypeDefault, kFrameSubtypeDefault, kFormatBGRA, kFormatBGRA, kMapModeAny, kMapModeReadWrite,
    kDirectXCopyCapabilities, 95, CDirectXCostRule::kStored};
inline constexpr CDirectXNodeFactoryRecord kD2D1ToD3D11BlitRecord = {
    "D2D1ToD3D11Blit", kOpKindAssign, kAliasKindBlit, kFrameTypeDirect2D1, kFrameTypeDirect3D11,
    kFrameSubtypeDefault, kFrameSubtypeDefault, kFormatBGRA, kFormatBGRA, kMapModeAny, kMapModeAny,
    kDirectXCopyCapabilities, 45, CDirectXCostRule::kStored};
inline constexpr CDirectXNodeFactoryRecord kD2D1ToD3D11RGBA64BlitRecord = {
    "D2D1ToD3D11Blit", kOpKindAssign, kAliasKindBlit, kFrameTypeDirect2D1, kFrameTypeDirect3D11,
    kFrameSubtypeDefault, kFrameSubtypeDefault, kFormatRGBA64, kFormatRGBA64, kMapModeAny, kMapModeAny,
    kDirectXCopyCapabilities, 45, CDirectXCostRule::kStored};
inline constexpr CDirectXNodeFactoryRecord kD2D1ToD3D11P010BlitRecord = {
    "D2D1ToD3D11Blit", kOpKindAssign, kAliasKindBlit, kFrameTypeDirect2D1, kFrameTypeDirect3D11,
    kFrameSubtypeDefault, kFrameSubtypeDefault, kFormatP010, kFormatP010, kMapModeAny, kMapModeAny,
    kDirectXCopyCapabilities, 45, CDirectXCostRule::kStored};
inline constexpr CDirectXNodeFactoryRecord kD3D11ToD3D11ShaderBlitRecord = {
    "D3D11ToD3D11ShaderBlit", kOpKindAssign, kAliasKindBlit, kFrameTypeDirect3D11,
    kFrameTypeDirect3D11, kFrameSubtypeAny, kFrameSubtypeAny, kFormatAny, kFormatAny, kMapModeAny,
    kMapModeTarget, kDirectXShaderCapabilities, 50, CDirectXCostRule::kDirect3D11};
// From a Default and from a video-processor surface. Each a variable of its
// own: a record is a template argument of RegisterDirectXNodeFactory, and an
// array element is not one for every compiler.
// Between Direct2D bitmaps and Direct3D 9 surfaces (from a Default and from a
// video-processor surface).
inline constexpr CDirectXNodeFactoryRecord kD2D1ToD3D9Record = {
    "D2D1ToD3D9", kOpKindAssign, kAliasKindBlit, kFrameTypeDirect2D1, kFrameTypeDirect3D9,
    kFrameSubtypeDefault, kFrameSubtypeDefault, kFormatBGRA, kFormatBGRA, kMapModeAny, kMapModeAny,
    kDirectXCopyCapabilities, 40, CDirectXCostRule::kStored};
inline constexpr CDirectXNodeFactoryRecord kD3D9ProcessorToD2D1Record = {
    "D3D9ToD2D1", kOpKindAssign, kAliasKindBlit, kFrameTypeDirect3D9, kFrameTypeDirect2D1,
    kFrameSubtypeD3D9VideoProcessor, kFrameSubtypeDefault, kFormatBGRA, kFormatBGRA, kMapModeAny, kMapModeAny,
    kDirectXCopyCapabilities, 40, CDirectXCostRule::kStored};
inline constexpr CDirectXNodeFactoryRecord kD3D9ToD2D1Record = {
    "D3D9ToD2D1", kOpKindAssign, kAliasKindBlit, kFrameTypeDirect3D9, kFrameTypeDirect2D1,
    kFrameSubtypeDefault, kFrameSubtypeDefault, kFormatBGRA, kFormatBGRA, kMapModeAny, kMapModeAny,
    kDirectXCopyCapabilities, 40, CDirectXCostRule::kStored};
inline constexpr CDirectXNodeFactoryRecord kD3D9ToD3D11AliasRecord = {
    "D3D9ToD3D11Alias", kOpKindConstruct, kAliasKindAlias, kFrameTypeDirect3D9,
    kFrameTypeDirect3D11, kFrameSubtypeDefault, kFrameSubtypeDefault, kFormatInvalid,
    kFormatInvalid, kMapModeAny, kMapModeAny, kDirectXCopyCapabilities, 3,
    CDirectXCostRule::kTraits};
inline constexpr CDirectXNodeFactoryRecord kD3D9ProcessorToD3D11AliasRecord = {
    "D3D9ToD3D11Alias", kOpKindConstruct, kAliasKindAlias, kFrameTypeDirect3D9,
    kFrameTypeDirect3D11, kFrameSubtypeD3D9VideoProcessor, kFrameSubtypeDefault, kFormatInvalid,
    kFormatInvalid, kMapModeAny, kMapModeAny, kDirectXCopyCapabilities, 3,
    CDirectXCostRule::kTraits};

// How the Direct3D 9 nodes and the traits rule compare two pictures: format,
// size and plane allocation each equal or unset on either side.
inline constexpr CImageTraitsMatchRules kDirectXTraitsMatchRules{
    MatchEqualOrEitherUnset, MatchEqualOrEitherUnset, MatchEqualOrEitherUnset};

// Direct3D 11 rule: -1 unless both specs carry traits, both picture formats
// are Direct3D 11 blit formats and the conversion transform of the two
// traits under the step's parameters fits (scaling other than
// kScalingImpossible); else storedCost.
int32_t Direct3D11StepCost(const CAbstractFrameConversion& conversion, int32_t storedCost);
// Traits rule: -1 unless both specs carry traits and the source traits match
// the destination traits with every rule MatchEqualOrEitherUnset; else
// storedCost.
int32_t TraitsStepCost(const CAbstractFrameConversion& conversion, int32_t storedCost);

// The base of every DirectX factory: the record's fields and its cost rule.
class CDirectXNodeFactory : public CAbstractFrameConversionNodeFactory {
 public:
  explicit CDirectXNodeFactory(const CDirectXNodeFactoryRecord& record);

  int32_t GetCost(const CAbstractFrameConversion& conversion,
                  CAbstractFrameConverter* converter) const override;

  CDirectXCostRule GetCostRule() const { return mCostRule; }

 private:
  CDirectXCostRule mCostRule;
};

// The factory of one node class: MakeNode makes a Node from (build context,
// this factory) on the heap; out stays empty when construction fails.
template <class Node>
class TDirectXNodeFactory final : public CDirectXNodeFactory {
 public:
  using CDirectXNodeFactory::CDirectXNodeFactory;

  void MakeNode(CAbstractFrameConversionNodePtr& out,
                const CAbstractFrameConversionBuildContext& context) override {
    Node* node = nullptr;
    if (SafeNewRaw(&node, context, static_cast<CAbstractFrameConversionNodeFactory*>(this)) ==
        kResultSuccess) {
      out = node;
    }
  }
};

// Registers the factory of record once per process (one static per Factory
// and record); later calls return the same factory.
template <class Factory, const CDirectXNodeFactoryRecord& Record>
Factory& RegisterDirectXNodeFactory() {
  static TOnceStatic<Factory> sFactory;
  return sFactory.Get(Record);
}

// Offers BGRA and NV12 (normal plane order, in that order) as intermediate
// formats to every search whose source and destination formats differ.
class DirectXSpanModifiers final : public CAbstractFrameConversionSpanModifier {
 public:
  void ModifySpan(CAbstractFrameConversionSpan& span) override { Modify(span); }
  static void Modify(CAbstractFrameConversionSpan& span);
};

// The span group: DirectXSpanModifiers, once per process.
void RegisterDirectXSpanModifiers();

// Which registration groups the loaded DirectX libraries call for.
inline constexpr uint32_t kDirectXSpanGroup = 0x1;      // Direct3D 9, DXGI or Direct3D 11
inline constexpr uint32_t kDirect3D9Group = 0x2;        // Direct3D 9
inline constexpr uint32_t kDirect3D11Group = 0x4;       // DXGI and Direct3D 11
inline constexpr uint32_t kDirectXCrossGroup = 0x8;     // all three
uint32_t DirectXConversionGroupsFor(bool direct3D9, bool dxgi, bool direct3D11);

// The CPU-mappable frame kinds of the back-end, registered once each in this
// order: Direct2D1, Direct3D11 and Direct3D9, any subtype, read and write.
void RegisterDirectXMappableFrameKinds();
