#pragma once
// The creator key the second-module test and its module share: the Intel
// identity's start-up creator, spelled from the same argument list as the
// back-end's own.
#include <cstdint>

#include "base/objects/signature_id.h"
#include "frames/frame_kinds.h"
#include "frames/interop/common/intel_adapter_id.h"

class CRelayLogger;

using CSecondModuleIntelAdapterIDCreator =
    TSignatureIDString<CCreatorEntry, CIntelAdapterID, const CAbstractGPUManufacturer&, const char*,
                       int32_t, const CCountedPtr<CRelayLogger>&>;
