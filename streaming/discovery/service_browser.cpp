/*
 * Appends one list entry; two calls give "0: A 1: B".
 */
#include "streaming/discovery/service_browser.h"

void AppendNumberedServices(CStringBuilder& text, int32_t position, ZPResolvingService& service) {
  if (position > 0) text << " ";
  text << position << ": ";
  service.Print(text);
}
