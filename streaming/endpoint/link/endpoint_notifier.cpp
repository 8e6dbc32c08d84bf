#include "streaming/endpoint/link/endpoint_notifier.h"

#include "atoms/registry/counted_serialization.h"
#include "base/text/string_builder.h"

void ZPEndpointNotifier::Describe(CStringBuilder& text) const {
  text.AppendFormat(64, "ZPEndpointNotifier @ %p", static_cast<const void*>(this));
}

const char* ZPEndpointNotifierPtrTypeName() { return "ZPEndpointNotifierPtr"; }

CStringBuilder& operator<<(CStringBuilder& text, const ZPEndpointNotifierPtr& notifier) {
  if (notifier == nullptr) return text << "(null)";
  const ZPEndpointNotifierPtr held(notifier);
  if (!DescribeCountedObject(text, held.Get())) held->Describe(text);
  return text;
}

CStringBuilder& operator<<(CStringBuilder& text, const ZPEndpointNotifier& notifier) {
  notifier.Describe(text);
  return text;
}

void AppendNotifierList(CStringBuilder& text, const std::vector<ZPEndpointNotifierPtr>& notifiers) {
  text << "List<" << ZPEndpointNotifierPtrTypeName() << "> = {";
  for (size_t i = 0; i < notifiers.size(); ++i) text << (i == 0 ? " " : ", ") << notifiers[i];
  text << " }";
}
