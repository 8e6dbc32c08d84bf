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
#include "frames/cuda/cuda_signatures.h"
#include "frames/frame_library_statics.h"
#include "h264/blitter/blitter_results.h"
#include "media/frame_ops.h"
#include "mx/exchange_statics.h"
#include "net/net_socket_results.h"
#include "net/usbmuxd/usbmuxd_stream_socket.h"
#include "net/system_sockets/posix_socket_factory.h"
#include "sockets/core/socket_result.h"
#include "streaming/discovery/bonjour_service.h"
#include "streaming/discovery/direct_service_browser.h"
#include "streaming/discovery/synthetic_service.h"
#include "streaming/endpoint/stream_info_atoms.h"
#include "streaming/messages/message_atoms.h"
#include "streaming/messages/stream_tag.h"
#include "streaming/session/communicator.h"

namespace {

// The module exchange unit: the platform layer's once-only look-ups, then the
// exchange layer's registries, so that both exist before anything is served.
void InitModuleExchange() {
  InitModuleExchangeStatics();
  MakeExchangeStatics();
}

// The frame operations' one static: the raw table of every stream.
void InitFrameOpsStatics() { CFrameOps::GetDefault(); }

// The service-browser actuators register themselves when they are made; their
// getters make them.
void InitSyntheticBrowserStatics() { SyntheticServiceBrowserActuator(); }
void InitBonjourBrowserStatics() { BonjourMergedBrowserActuator(); }
void InitDirectBrowserStatics() {
  DirectServiceSpecActuator();
  UsbmuxdMergedBrowserActuator();
  DirectServiceBrowserActuator();
}

// The communicator unit's register-all: its message classes, then the
// streaming library's name provider.
void InitMessageStatics() { ZPRegisterCommunicatorUnitTail<kZPCommunicatorUnitSteps>(); }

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
    {"InitModuleExchangeStatics", &InitModuleExchange},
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
    {"InitCudaStatics", &RegisterCudaClasses},  // creators and casts; nodes only with the driver
    {"InitInteropStatics", kInteropStaticsForce},  // Windows only
    {"InitTaskResultNames", &InitTaskResultNames},
    {"InitCommandResultNames", &InitCommandResultNames},
    {"InitBlitterResultNames", &InitMDBlitterResultNames},  // facility 0xBF8
    {"InitLogBufferSerialization", &RegisterLogBufferSerializations},
    {"InitBitstreamTagSerialization", &RegisterTagSerializations},
    {"InitSyntheticBrowserStatics", &InitSyntheticBrowserStatics},
    {"InitBonjourBrowserStatics", &InitBonjourBrowserStatics},
    {"InitDirectBrowserStatics", &InitDirectBrowserStatics},
    {"InitStreamInfoSerialization", &RegisterStreamInfoClasses},
    {"InitMessageStatics", &InitMessageStatics},  // also facility 0xC02
    {"InitEndpointMessageSerialization", &ZPRegisterEndpointMessageClasses},
    {"InitTagSerialization", &ZPRegisterTagClasses},
};
static_assert(sizeof(kModuleInitEntries) / sizeof(kModuleInitEntries[0]) == kModuleInitEntryCount);

constinit CModuleInitList sModuleInitList(kModuleInitEntries);

}  // namespace

void InitializeModules() { sModuleInitList.Run(); }

CModuleInitList& ModuleInitList() { return sModuleInitList; }
