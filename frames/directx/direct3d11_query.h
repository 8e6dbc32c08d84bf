#pragma once
// A Direct3D 11 query as a cached device module ("@QU"): the device's module
// cache hands queries out exclusively, so each user has its own. The query
// is used through its device's immediate context, with the context locked by
// the caller. Windows only.
#include <cstdint>

#include "frames/abstract_frame_device.h"
#include "frames/directx/directx_platform.h"

class CDirect3D11Query : public CAbstractFrameDeviceModule, public virtual CCountedObject {
 public:
  enum State : int32_t { kIdle = 0, kBegun = 1, kEnded = 2 };

  // Creates the query that pars describes: the D3D11_QUERY in bits 32-47 of
  // its key, the misc flags in bits 0-31. E_POINTER without pars; a failed
  // CreateQuery is thrown. device is a CDirect3D11Device.
  CDirect3D11Query(CAbstractFrameDevice* device, const CAbstractFrameDeviceModuleParsPtr& pars);
  ~CDirect3D11Query() override;

  // From idle or ended (a result left unread is dropped): begins the query
  // on the context (event and timestamp queries have no Begin) and moves to
  // begun. Nothing while begun.
  void Begin();
  // From begun: ends it and moves to ended. Nothing otherwise.
  void End();
  // E_UNEXPECTED unless ended; else the context's GetData. Any answer but
  // S_FALSE (not ready) makes the query idle again: it is read once.
  HRESULT GetData(uint32_t size, void* data, uint32_t flags);
  // GetData of a 4-byte result.
  HRESULT GetData32(uint32_t* data, uint32_t flags);

  ID3D11Query* GetQuery() const { return mQuery; }
  D3D11_QUERY GetType() const { return mType; }
  State GetState() const { return mState; }

 private:
  ID3D11DeviceContext* GetContext() const;

  ID3D11Query* mQuery = nullptr;
  D3D11_QUERY mType = D3D11_QUERY_EVENT;
  State mState = kIdle;
};
using CDirect3D11QueryPtr = CCountedPtr<CDirect3D11Query>;
