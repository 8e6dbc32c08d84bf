#include "app/module_init.h"

#include "app/directx_unit.h"
#include "app/interop_unit.h"

#include "atoms/core/serialization_results.h"
#include "atoms/handshake/atom_handshake.h"
#include "net/atoms/atom_over_socket_factory.h"
#include "atoms/registry/counted_serialization.h"
#include "atoms/serializers/log_buffer_serialization.h"
#include "atoms/serializers/tag_serialization.h"
#include "base/system/app_var.h"
#include "base/tasks/command_runner.h"
#include "base/objects/mx_generic_exception.h"
#include "base/objects/result.h"
#include "base/logging/stack_trace.h"
#include "base/tasks/task.h"
#include "frames/frame_library_statics.h"
#include "media/frame_ops.h"
#include "net/net_socket_results.h"
#include "net/usbmuxd/usbmuxd_stream_socket.h"
#include "net/system_sockets/posix_socket_factory.h"
#include "sockets/core/socket_result.h"

namespace {

// The frame operations' one static: the raw table of every stream.
void InitFrameOpsStatics() { CFrameOps::GetDefault(); }

// Every unit of the program, in order. A unit that is not part of the program
// yet has no forcing function: its entry does nothing until the unit fills it
// in (and joins the app library's dependencies). The DirectX and interop
// units' entries come from the platform's files (null without the units), so
// the table is filled in when this file's statics are initialised, before
// main runs the list.
const CModuleInitEntry kModuleInitEntries[] = {
    {"InitResultNameStatics", &InitResultNameStatics},  // base results, Win32 results
    {"(empty entry)", nullptr},                         // core utilities: nothing to make
    {"InitAppVarStatics", &InitAppVarStatics},
    {"InitModuleExchangeStatics", &InitModuleExchangeStatics},
    {"InitStackTraceStatics", &InitStackTraceStatics},
    {"InitSerializationListStatics", &InitSerializationListStatics},
    {"InitSerializationResultNames", &InitSerializationResultNames},  // facility 0xC01
    {"InitAtomHandshakeResultNames", &InitAtomHandshakeResultNames},  // facility 0xBFE
    {"InitEncoderResultNames", nullptr},                // facility 0xBFA
    {"InitFrameOpsStatics", &InitFrameOpsStatics},
    {"InitSocketResultNames", &InitSocketResultNames},  // facility 0xC00
    {"InitNetworkSocketStatics", &InitNetworkSocketStatics},  // socket factories, facility 0xBFD
    {"InitPOSIXSocketStatics", &InitPOSIXSocketStatics},  // the Windows Sockets factory
    {"InitAtomOverSocketStatics", &InitAtomOverSocketStatics},  // the atom socket factory
    {"InitUsbmuxdSocketStatics", &InitUsbmuxdSocketStatics},  // the usbmuxd tunnel factory
    {"InitFrameLibraryStatics", &InitFrameLibraryStatics},  // facility 0xBF5, frame counters
    {"InitDirectXFrameStatics", kDirectXFrameStaticsForce},  // Windows only
    {"InitDXVAStatics", kDXVAStaticsForce},  // Windows only
    {"InitAMFStatics", nullptr},
    {"InitNVENCStatics", nullptr},
    {"InitCudaStatics", nullptr},
    {"InitInteropStatics", kInteropStaticsForce},  // Windows only
    {"InitTaskResultNames", &InitTaskResultNames},
    {"InitCommandResultNames", &InitCommandResultNames},
    {"InitBlitterResultNames", nullptr},                // facility 0xBF8
    {"InitLogBufferSerialization", &RegisterLogBufferSerializations},
    {"InitBitstreamTagSerialization", &RegisterTagSerializations},
    {"InitSyntheticBrowserStatics", nullptr},
    {"InitBonjourBrowserStatics", nullptr},
    {"InitDirectBrowserStatics", nullptr},
    {"InitStreamInfoSerialization", nullptr},
    {"InitMessageStatics", nullptr},                    // also facility 0xC02
    {"InitEndpointMessageSerialization", nullptr},
    {"InitTagSerialization", nullptr},
};
static_assert(sizeof(kModuleInitEntries) / sizeof(kModuleInitEntries[0]) == kModuleInitEntryCount);

constinit CModuleInitList sModuleInitList(kModuleInitEntries);

}  // namespace

void InitializeModules() { sModuleInitList.Run(); }

CModuleInitList& ModuleInitList() { return sModuleInitList; }
