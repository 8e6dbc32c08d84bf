#include "frames/directx/directx_frame_statics.h"

#include "frames/directx/common/directx_node_factories.h"
#include "frames/directx/direct3d11_frame_atoms.h"
#include "frames/directx/directx_signatures.h"

void InitDirectXFrameStatics() {
  InitDirectXSignatureRegistrations();
  RegisterDirectXMappableFrameKinds();
  RegisterDirect3D11FrameSerializations();
}
