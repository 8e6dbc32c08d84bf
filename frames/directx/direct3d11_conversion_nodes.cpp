// The Direct3D 11 conversion nodes: the shader conversion and the plain copy,
// and the device unification they share.
#include <algorithm>
#include <exception>
#include <utility>

#include "base/objects/counted_ptr_array.h"
#include "base/logging/relay_logger.h"
#include "base/objects/signature_id.h"
#include "base/text/string_builder.h"
#include "base/time/time_base.h"
#include "frames/abstract_frame_completion_marker.h"
#include "frames/directx/common/direct3d11_conversion_shader_config.h"
#include "frames/directx/common/directx_conversion_rules.h"
#include "frames/directx/direct3d11_device.h"
#include "frames/directx/direct3d11_frame.h"
#include "frames/directx/direct3d11_shader_modules.h"
#include "frames/directx/directx_conversion_nodes.h"
#include "frames/directx/directx_signatures.h"
#include "frames/directx/directx_unify_devices.h"
#include "frames/frame_results.h"

namespace {

using CAbstractFramePtr = CCountedPtr<CAbstractFrame>;

// Fixed log tag: tests and log readers match it.
constexpr const char kShaderBlitTag[] = "D3D11ToD3D11ShaderBlit::Perform";

// The step's transform between the two frames' pictures.
CImageConversionTransform TransformOf(const CAbstractFramePtr& source, const CAbstractFramePtr& dest,
                                      const CAbstractFrameConversion& conversion) {
  // Only the specs' traits and the step's mTransform go in. Both nodes can therefore build it from
  // the frames as passed, whatever UnifyDevices has put in their aliases.
  CImageConversionTransform transform;
  BuildConversionTransform(&transform, source->GetSpec().GetTraits(), dest->GetSpec().GetTraits(),
                           conversion.mTransform);
  return transform;
}

// True (after logging the reason at level 5) when the transform cannot be used.
bool RefuseTransform(const CImageConversionTransform& transform, const CRelayLoggerPtr& logger,
                     const char* tag) {
  CStringBuilder message;
  if (!CheckConversionTransform(transform, &message)) return false;
  LogPrintf(logger, tag, kLogError, "%s", message.GetText());
  return true;
}

// The copy of the area S to the truncated destination position, cut to what
// both textures hold (the runtime does not check a copy's bounds); false
// when nothing is left to copy or a texture is missing.
bool CopyBoxWithinTextures(D3D11_BOX& box, UINT& x, UINT& y, const CImageRect& area, const CImageRect& destRect,
                           const CDirect3D11Frame& source, const CDirect3D11Frame& dest) {
  if (source.GetTexture() == nullptr || dest.GetTexture() == nullptr) return false;
  D3D11_TEXTURE2D_DESC from = {}, to = {};
  source.GetTexture()->GetDesc(&from);
  dest.GetTexture()->GetDesc(&to);
  // Signed 64-bit values keep the sums below from wrapping in unsigned UINT arithmetic. Positions
  // are cut toward zero, so a start of 5.9 becomes 5.
  const int64_t left = std::max<int64_t>(int64_t(area.left), 0), top = std::max<int64_t>(int64_t(area.top), 0);
  const int64_t dx = int64_t(destRect.left), dy = int64_t(destRect.top);
  if (dx < 0 || dy < 0 || dx >= int64_t(to.Width) || dy >= int64_t(to.Height)) return false;
  // With a full 1920 x 1080 area going to (1000, 0) in a 1280 x 720 texture, right is min(1920,
  // 1920, 0 + 1280 - 1000) = 280 and bottom is min(1080, 1080, 720) = 720, so a 280 x 720 part is
  // copied.
  const int64_t right = std::min({int64_t(area.right), int64_t(from.Width), left + int64_t(to.Width) - dx});
  const int64_t bottom = std::min({int64_t(area.bottom), int64_t(from.Height), top + int64_t(to.Height) - dy});
  if (right <= left || bottom <= top) return false;
  // Front 0 and back 1 name the single depth layer of a 2D texture; equal values would make the
  // box empty and the copy would do nothing.
  box = {UINT(left), UINT(top), 0, UINT(right), UINT(bottom), 1};
  x = UINT(dx);
  y = UINT(dy);
  return true;
}

// One output plane of the shader conversion, under the device's context lock.
class CShaderPlanePass {
 public:
  // Keeps references, not copies, apart from the two settings, so the device, guard, frames and
  // transform must outlive the pass. One pass serves all planes of a conversion.
  CShaderPlanePass(CDirect3D11Device& device, CDeviceContextGuard& guard, CDirect3D11Frame& source,
                   CDirect3D11Frame& dest, const CImageConversionTransform& transform, bool compute,
                   int32_t blend)
      : mDevice(device), mGuard(guard), mSource(source), mDest(dest), mTransform(transform),
        mCompute(compute), mBlend(blend) {}

  // Collects constants, source views and shaders before Draw or Dispatch binds anything, so an
  // early return leaves no bindings to undo. A missing constant buffer or shader gives E_POINTER,
  // a view count outside 1 to 4 gives E_FAIL.
  HRESULT Run(int32_t plane) {
    const CDirect3D11ConversionShaderConfig config(mTransform, plane);
    const CImageConversionPlanePars& planePars = config.GetPlanePars();

    // The constants depend on the plane number through config, so the buffer is filled again on
    // each call.
    const CDirect3D11CommonTransformPtr constants = mDevice.GetCommonTransform(0);
    if (!constants) return E_POINTER;
    ID3D11Buffer* buffer = constants->Update(mGuard, config.GetConstantData());
    if (buffer == nullptr) return E_POINTER;

    const int32_t viewCount = planePars.mSourcePlaneCount;
    if (viewCount < 1 || viewCount > 4) return E_FAIL;
    ID3D11ShaderResourceView* views[4] = {};
    HRESULT hr = mSource.GetShaderResourceViews(views, viewCount, planePars.mSourcePlanes);
    if (FAILED(hr)) return hr;

    // Bit 0 asks for sampling and bit 1 for a colour transform, so flags of 2 give a colour
    // transform with no sampler bound. Both go into the shader lookup together with the formats,
    // layout code, plane and blend.
    const bool sampling = (planePars.mFlags & 0x1u) != 0;
    const bool colorTransform = (planePars.mFlags & 0x2u) != 0;
    const CImageFormat& outputFormat = mDest.GetSpec().GetTraits().GetImageFormat();
    const CImageFormat& inputFormat = mSource.GetSpec().GetTraits().GetImageFormat();
    if (mCompute) {
      const CDirect3D11ComputeShaderPtr shader =
          mDevice.GetComputeShader(outputFormat, plane, planePars.mSourceLayoutCode, inputFormat, sampling,
                                   colorTransform, mBlend, 0);
      if (!shader) return E_POINTER;
      return Dispatch(*shader, buffer, views, viewCount, sampling, config, plane);
    }
    const CDirect3D11RenderShadersPtr shaders =
        mDevice.GetRenderShaders(outputFormat, plane, planePars.mSourceLayoutCode, inputFormat, sampling,
                                 colorTransform, mBlend, 0);
    if (!shaders) return E_POINTER;
    return Draw(*shaders, buffer, views, viewCount, sampling, outputFormat, plane);
  }

 private:
  HRESULT Draw(const CDirect3D11RenderShaders& shaders, ID3D11Buffer* buffer,
               ID3D11ShaderResourceView* const* views, int32_t viewCount, bool sampling,
               const CImageFormat& outputFormat, int32_t plane) {
    ID3D11RenderTargetView* target = nullptr;
    const HRESULT hr = mDest.GetRenderTargetView(&target, plane);
    if (FAILED(hr)) return hr;
    const CImageRect rect = PlaneRect(mTransform.mRect, outputFormat, plane);
    const double corners[4] = {rect.left, rect.top, rect.right, rect.bottom};
    const D3D11_VIEWPORT viewport = ViewportFromRect(corners);
    ID3D11DeviceContext* context = mDevice.GetImmediateContext();
    ID3D11Buffer* vertexBuffer = shaders.GetVertexBuffer();
    // A vertex takes 12 bytes, so the six vertices drawn read 72 bytes; as a triangle list they
    // form two triangles.
    const UINT stride = 12, offset = 0;
    ID3D11SamplerState* sampler = shaders.GetSampler();
    context->RSSetViewports(1, &viewport);
    context->OMSetRenderTargets(1, &target, nullptr);
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    context->IASetVertexBuffers(0, 1, &vertexBuffer, &stride, &offset);
    context->IASetInputLayout(shaders.GetInputLayout());
    context->VSSetShader(shaders.GetVertexShader(), nullptr, 0);
    context->PSSetConstantBuffers(0, 1, &buffer);
    context->PSSetShader(shaders.GetPixelShader(), nullptr, 0);
    context->PSSetShaderResources(0, UINT(viewCount), views);
    if (sampling) context->PSSetSamplers(0, 1, &sampler);
    context->Draw(6, 0);

    // The shaders and resources bound above are cleared again, since Direct3D 11 does not let a
    // texture be an input and an output at once: a later pass that reads this target would
    // otherwise find it still bound. Viewport and topology stay, as they hold no resource.
    ID3D11SamplerState* noSampler = nullptr;
    ID3D11ShaderResourceView* noViews[4] = {};
    ID3D11Buffer* noBuffer = nullptr;
    ID3D11RenderTargetView* noTarget = nullptr;
    const UINT noStride = 0, noOffset = 0;
    if (sampling) context->PSSetSamplers(0, 1, &noSampler);
    context->PSSetShaderResources(0, UINT(viewCount), noViews);
    context->PSSetShader(nullptr, nullptr, 0);
    context->PSSetConstantBuffers(0, 1, &noBuffer);
    context->VSSetShader(nullptr, nullptr, 0);
    context->IASetInputLayout(nullptr);
    context->IASetVertexBuffers(0, 1, &noBuffer, &noStride, &noOffset);
    context->OMSetRenderTargets(1, &noTarget, nullptr);
    return S_OK;
  }

  HRESULT Dispatch(const CDirect3D11ComputeShader& shader, ID3D11Buffer* buffer,
                   ID3D11ShaderResourceView* const* views, int32_t viewCount, bool sampling,
                   const CDirect3D11ConversionShaderConfig& config, int32_t plane) {
    ID3D11UnorderedAccessView* target = nullptr;
    const HRESULT hr = mDest.GetUnorderedAccessView(&target, plane);
    if (FAILED(hr)) return hr;
    ID3D11DeviceContext* context = mDevice.GetImmediateContext();
    ID3D11SamplerState* sampler = shader.GetSampler();
    context->CSSetConstantBuffers(0, 1, &buffer);
    context->CSSetShader(shader.GetShader(), nullptr, 0);
    context->CSSetShaderResources(0, UINT(viewCount), views);
    context->CSSetUnorderedAccessViews(0, 1, &target, nullptr);
    if (sampling) context->CSSetSamplers(0, 1, &sampler);
    // A compute pass has no viewport, so the amount of work is set by config's thread group
    // counts, with a depth of one group.
    context->Dispatch(config.GetThreadGroupsX(), config.GetThreadGroupsY(), 1);

    ID3D11SamplerState* noSampler = nullptr;
    ID3D11UnorderedAccessView* noTarget = nullptr;
    ID3D11ShaderResourceView* noViews[4] = {};
    ID3D11Buffer* noBuffer = nullptr;
    if (sampling) context->CSSetSamplers(0, 1, &noSampler);
    context->CSSetUnorderedAccessViews(0, 1, &noTarget, nullptr);
    context->CSSetShaderResources(0, UINT(viewCount), noViews);
    context->CSSetShader(nullptr, nullptr, 0);
    context->CSSetConstantBuffers(0, 1, &noBuffer);
    return S_OK;
  }

  CDirect3D11Device& mDevice;
  CDeviceContextGuard& mGuard;
  CDirect3D11Frame& mSource;
  CDirect3D11Frame& mDest;
  const CImageConversionTransform& mTransform;
  bool mCompute;
  int32_t mBlend;
};

// A plane's work, with what it throws turned into its code.
HRESULT RunPlane(CShaderPlanePass& pass, int32_t plane) {
  // Nothing thrown may pass this point, because ConvertPlanes still has to unlock the guard and
  // report debug messages after a failure.
  try {
    return pass.Run(plane);
  } catch (int code) {
    // A thrown 0 would read as S_OK and let the plane loop go on, so it becomes E_UNEXPECTED;
    // other numbers are returned as the result code.
    return code != 0 ? HRESULT(code) : E_UNEXPECTED;
  } catch (long code) {
    return code != 0 ? HRESULT(code) : E_UNEXPECTED;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// The shader conversion once the frames share device.
HRESULT ConvertPlanes(const CDirect3D11DevicePtr& device, CDirect3D11Frame& source, CDirect3D11Frame& dest,
                      const CImageConversionTransform& transform, bool compute, int32_t blend,
                      const CRelayLoggerPtr& logger, int32_t& site) {
  // site is written only on failure, with numbers from the caller's own list: 5 for a missing
  // immediate context, 6 for a failed plane.
  CDeviceContextGuard guard{CAbstractFrameDevicePtr(device.Get())};
  HRESULT hr = S_OK;
  if (device->GetImmediateContext() == nullptr) {
    hr = E_POINTER;
    site = 5;
  } else {
    CShaderPlanePass pass(*device, guard, source, dest, transform, compute, blend);
    const int32_t planes = dest.GetSpec().GetTraits().GetPlaneCount();
    // Stops at the first plane that fails. Planes finished before it stay written, so after an
    // error the destination can hold a mix of new and old planes.
    for (int32_t plane = 0; plane < planes && SUCCEEDED(hr); ++plane) hr = RunPlane(pass, plane);
    if (FAILED(hr)) site = 6;
  }
  // The lock is given up first, so debug messages are reported outside it, after failures as well
  // as successes.
  guard.Unlock();
  device->ReportDebugMessages(logger);
  return hr;
}

}  // namespace

// All three pointers are passed by reference: device is the result, and a frame can be replaced by
// one opened on the shared device. Callers therefore hand in copies of their own frame pointers.
UlqResult UnifyDevices(CDirect3D11DevicePtr& device, CAbstractFramePtr& source, CAbstractFramePtr& dest,
                       const CAbstractFrameConversion& conversion) {
  // The opener reads the NT-handle sharing setting as it is now.
  return UnifyFrameDevices<CDirect3D11Device, CDirect3D11Frame, CDirect3D11FrameOpenedCreator>(
      device, source, dest, conversion);
}

// After the two entry checks there is a single way out: hr holds the first failure and site its
// number, and the steps that follow run only while hr is a success. A new step must set both.
UlqResult D3D11ToD3D11ShaderBlit::Perform(CAbstractFrameConversionExecContext& context, CAbstractFramePtr& source,
                                          CAbstractFramePtr& dest, uint32_t) {
  const CRelayLoggerPtr& logger = context.mConverter->GetLogger();
  if (!dest) return LogConversionError(kAFIncongruentParameters, logger, kShaderBlitTag, "Line", 1);
  if (!SignatureDynamicCast<CDirect3D11Frame>(source) || !SignatureDynamicCast<CDirect3D11Frame>(dest))
    return LogConversionError(E_POINTER, logger, kShaderBlitTag, "Line", 2);
  CAbstractFramePtr from = source, to = dest;  // aliases replace them for this call only
  HRESULT hr = S_OK;
  int32_t site = 0;
  D3D11_TEXTURE2D_DESC desc = {};
  // A frame without a texture leaves desc zeroed, so its bind flags are 0 and it fails with site
  // 3, like a texture that allows neither drawing nor unordered access.
  if (ID3D11Texture2D* texture = SignatureDynamicCast<CDirect3D11Frame>(to)->GetTexture()) {
    texture->GetDesc(&desc);
  }
  const uint32_t bindFlags = desc.BindFlags;
  if ((bindFlags & (D3D11_BIND_RENDER_TARGET | D3D11_BIND_UNORDERED_ACCESS)) == 0) {
    hr = E_FAIL;
    site = 3;
  }
  CDirect3D11DevicePtr device;
  if (SUCCEEDED(hr)) {
    hr = UnifyDevices(device, from, to, GetConversion());
    if (FAILED(hr)) site = 4;
  }
  // Built from the caller's frames, not the aliases. The && keeps RefuseTransform from logging a
  // second reason when an earlier step has failed.
  const CImageConversionTransform transform = TransformOf(source, dest, GetConversion());
  if (SUCCEEDED(hr) && RefuseTransform(transform, logger, kShaderBlitTag)) {
    hr = E_FAIL;
    site = 7;
  }
  if (SUCCEEDED(hr)) {
    const int32_t blend = GetConversion().mTransform.GetBlend();
    // A destination with only unordered access goes to the compute shader, and one with only
    // render target binding is drawn. Where both are allowed, drawing is used unless blend is
    // above kBlendOpaque.
    const bool compute = (bindFlags & D3D11_BIND_UNORDERED_ACCESS) != 0 &&
                         ((bindFlags & D3D11_BIND_RENDER_TARGET) == 0 || blend > kBlendOpaque);
    const CDirect3D11FramePtr sourceFrame = SignatureDynamicCast<CDirect3D11Frame>(from);
    const CDirect3D11FramePtr destFrame = SignatureDynamicCast<CDirect3D11Frame>(to);
    hr = ConvertPlanes(device, *sourceFrame, *destFrame, transform, compute, blend, logger, site);
  }
  if (SUCCEEDED(hr)) {
    // Markers go to the aliases, since those are the frames the work ran on, and only after
    // ConvertPlanes has released its lock.
    TCountedPtrArray<CAbstractFrame> sources, destinations;
    sources.Append(from.Get());
    destinations.Append(to.Get());
    hr = IssueFrameCompletionMarkers(sources, destinations);
    if (FAILED(hr)) site = 8;
  }
  if (FAILED(hr)) {
    LogPrintf(logger, kShaderBlitTag, kLogError, "Error %ld (%s) processing D3D11 shader conversion.",
              static_cast<long>(hr), ResultName(hr));
  }
  return LogConversionError(hr, logger, kShaderBlitTag, "Line", site);
}

// A plain copy neither scales nor converts, so IsUnfitForCopy has to rule such steps out; unlike
// the shader node it asks for no bind flags. Unification comes first, so its failure is the one
// reported when the transform is bad too.
UlqResult D3D11ToD3D11Blit::Perform(CAbstractFrameConversionExecContext& context, CAbstractFramePtr& source,
                                    CAbstractFramePtr& dest, uint32_t) {
  const CRelayLoggerPtr& logger = context.mConverter->GetLogger();
  if (!dest) return LogConversionError(kAFIncongruentParameters, logger, TARNIX_FUNCTION_NAME, "Line", 1);
  if (!SignatureDynamicCast<CDirect3D11Frame>(source) || !SignatureDynamicCast<CDirect3D11Frame>(dest))
    return LogConversionError(E_POINTER, logger, TARNIX_FUNCTION_NAME, "Line", 2);
  CAbstractFramePtr from = source, to = dest;
  CDirect3D11DevicePtr device;
  HRESULT hr = UnifyDevices(device, from, to, GetConversion());
  if (FAILED(hr)) return LogConversionError(hr, logger, TARNIX_FUNCTION_NAME, "Line", 3);
  const CImageConversionTransform transform = TransformOf(source, dest, GetConversion());
  if (RefuseTransform(transform, logger, TARNIX_FUNCTION_NAME)) return LogConversionError(E_FAIL, logger, TARNIX_FUNCTION_NAME, "Line", 4);
  if (IsUnfitForCopy(transform)) return LogConversionError(E_UNEXPECTED, logger, TARNIX_FUNCTION_NAME, "Line", 5);

  // Cast again after UnifyDevices, because from and to may now be other frames than the ones
  // checked at the top.
  const CDirect3D11FramePtr sourceFrame = SignatureDynamicCast<CDirect3D11Frame>(from);
  const CDirect3D11FramePtr destFrame = SignatureDynamicCast<CDirect3D11Frame>(to);
  D3D11_BOX box = {};
  UINT x = 0, y = 0;
  if (!CopyBoxWithinTextures(box, x, y, SourceVisibleArea(transform), transform.mRect, *sourceFrame, *destFrame))
    return LogConversionError(E_UNEXPECTED, logger, TARNIX_FUNCTION_NAME, "Line", 6);
  {
    CDeviceContextGuard guard{CAbstractFrameDevicePtr(device.Get())};
    ID3D11DeviceContext* immediate = device->GetImmediateContext();
    if (immediate == nullptr) return LogConversionError(E_POINTER, logger, TARNIX_FUNCTION_NAME, "Line", 7);
    // CopySubresourceRegion returns nothing, so a failed copy would go unreported here; that is
    // why the textures, box and context are checked before the call.
    immediate->CopySubresourceRegion(destFrame->GetTexture(), destFrame->GetSubresource(), x, y, 0,
                                     sourceFrame->GetTexture(), sourceFrame->GetSubresource(), &box);
  }
  TCountedPtrArray<CAbstractFrame> sources, destinations;
  sources.Append(from.Get());
  destinations.Append(to.Get());
  return LogConversionError(IssueFrameCompletionMarkers(sources, destinations), logger, TARNIX_FUNCTION_NAME, "Line", 8);
}
