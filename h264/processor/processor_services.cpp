/*
 * Supplies the fallback clock and scheduler answers for implementers that override neither.
 */
#include "h264/processor/processor_services.h"

#include "base/tasks/task_master.h"

H2ProcessorServices::~H2ProcessorServices() = default;

// Without the leading :: this would call itself endlessly.
int64_t H2ProcessorServices::GetPerfTicks() { return ::GetPerfTicks(); }

double H2ProcessorServices::GetPerfTickSeconds() { return ::GetPerfTickSeconds(); }

CScheduler* H2ProcessorServices::GetScheduler() { return nullptr; }
