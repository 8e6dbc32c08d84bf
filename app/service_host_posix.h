#pragma once
// The Linux console host of the service shell: it runs the service on the
// console, records every status report and turns SIGINT and SIGTERM into
// the stop control.
#include <chrono>
#include <vector>

#include "app/service_shell.h"

std::vector<ServiceStatusRecord> HostRecordedStatus();
void HostClearRecordedStatus();
// Waits until a report of state was recorded; false at the deadline.
bool HostWaitForStatus(uint32_t state, std::chrono::milliseconds deadline);
// Calls the registered control handler with control; false without one.
bool HostSendControl(uint32_t control);
