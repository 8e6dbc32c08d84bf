#pragma once
// The platform's DirectX headers, as every file of the back-end includes them.
// <windows.h> maps GetClassName onto GetClassNameW, which would rename
// CCountedObject::GetClassName wherever the framework's headers come after
// these; the back-end calls no Win32 GetClassName, so the mapping is dropped.
#include <d3d11.h>
#include <d3d9.h>
#include <dxgi.h>

#undef GetClassName
