#include "frames/directx/directx_frame_statics.h"

#include "frames/directx/common/directx_node_factories.h"
#include "frames/directx/direct3d11_frame_atoms.h"

void InitDirectXFrameStatics() {
  RegisterDirectXMappableFrameKinds();
  RegisterDirect3D11FrameSerializations();
}
