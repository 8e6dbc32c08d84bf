#pragma once
// Registration of the DXVA back-end. Windows only.
//
// RegisterDXVAConversion puts the DXVA2 conversion from decoder surfaces to
// video-processor surfaces into the conversion graph: its two node
// factories (NV12 to BGRA, NV12 to NV12) and its span modifier. Call it once
// both the Direct3D 9 and the DXVA2 library are known to load; later calls,
// also from other threads at once, change nothing.
//
// RegisterDXVAEntries is the back-end's start-up entry: it registers the
// creator ("@CT") and cast ("@DC") entries of the DXVA classes.
void RegisterDXVAConversion();
void RegisterDXVAEntries();
