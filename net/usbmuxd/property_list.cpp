#include "net/usbmuxd/property_list.h"

#include <cstdint>

#include "base/system/mem_utils.h"

namespace {

bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsElementNamed(const BarebonesPlistNode* node, const char* name) {
  return node != nullptr && node->kind == BarebonesPlistNode::kElement &&
         SafeStrICmp(node->name.GetText(), name) == 0;
}

}  // namespace

// ---- BarebonesPlistNode

BarebonesPlistNode::BarebonesPlistNode(int32_t kind, const char* name) : kind(kind), name(name) {}

BarebonesPlistNode::~BarebonesPlistNode() {
  attributes.Free();
  children.Free();
  closingAttributes.Free();
}

BarebonesPlistNodePtr BarebonesPlistNode::FindChild(const char* wanted, bool attribute, bool closing) const {
  const TCountedPtrArray<BarebonesPlistNode>& list =
      !attribute ? children : (closing ? closingAttributes : attributes);
  const int32_t kindWanted = attribute ? kAttribute : kElement;
  for (int32_t i = 0; i < list.GetCount(); ++i) {
    BarebonesPlistNode* node = list[i].Get();
    if (node != nullptr && node->kind == kindWanted && SafeStrICmp(node->name.GetText(), wanted) == 0) {
      return BarebonesPlistNodePtr(node);
    }
  }
  return nullptr;
}

BarebonesPlistNodePtr BarebonesPlistNode::FindValueForKey(const char* key) const {
  const int32_t count = children.GetCount();
  for (int32_t i = 0; i < count; ++i) {
    BarebonesPlistNode* node = children[i].Get();
    if (!IsElementNamed(node, "key") || SafeStrICmp(node->GetText().GetText(), key) != 0) continue;
    for (int32_t j = i + 1; j < count; ++j) {
      BarebonesPlistNode* value = children[j].Get();
      if (value != nullptr && value->kind == kElement) return BarebonesPlistNodePtr(value);
    }
  }
  return nullptr;
}

CStringBuilder BarebonesPlistNode::GetText() const {
  CStringBuilder text;
  for (int32_t i = 0; i < children.GetCount(); ++i) {
    const BarebonesPlistNode* node = children[i].Get();
    if (node != nullptr && node->kind == kText && node->valueKind == BarebonesPlistTokenizer::kTextToken) {
      text << node->value;
    }
  }
  return text;
}

int64_t BarebonesPlistNode::GetIntegerForKey(const char* key, int64_t fallback) const {
  const BarebonesPlistNodePtr node = FindValueForKey(key);
  if (!IsElementNamed(node.Get(), "integer")) return fallback;
  const CStringBuilder text = node->GetText();
  const char* p = text.GetText();
  const int32_t length = text.GetLength();
  if (length == 0) return fallback;
  int32_t i = 0;
  const bool negative = p[0] == '-';
  if (negative) i = 1;
  int64_t value = 0;
  for (; i < length; ++i) {
    const char c = p[i];
    if (c == ' ' || c == '\t') continue;
    if (c < '0' || c > '9') return fallback;
    const int64_t digit = c - '0';
    // Checked before the step: the sum must stay representable.
    if (value > (INT64_MAX - digit) / 10) return fallback;
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

CStringBuilder BarebonesPlistNode::GetStringForKey(const char* key, const CStringBuilder& fallback) const {
  const BarebonesPlistNodePtr node = FindValueForKey(key);
  if (!IsElementNamed(node.Get(), "string")) return fallback;
  return node->GetText();
}

BarebonesPlistNodePtr BarebonesPlistNode::GetDictForKey(const char* key) const {
  BarebonesPlistNodePtr node = FindValueForKey(key);
  if (!IsElementNamed(node.Get(), "dict")) return nullptr;
  return node;
}

// ---- BarebonesPlistTokenizer

BarebonesPlistTokenizer::BarebonesPlistTokenizer(const char* text) : mCursor(text != nullptr ? text : "") {}

void BarebonesPlistTokenizer::NextToken(int32_t& kind, CStringBuilder& text) {
  text.Truncate(0);
  const char* p = mCursor;
  if (!mInsideTag) {
    if (*p == '\0') {
      kind = kEnd;
      return;
    }
    if (*p == '<') {
      mCursor = p + 1;
      mInsideTag = true;
      kind = kOpen;
      return;
    }
    const char* start = p;
    while (*p != '\0' && *p != '<') ++p;
    text.Append(start, static_cast<int32_t>(p - start));
    mCursor = p;
    kind = kTextToken;
    return;
  }
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
  mCursor = p;
  switch (*p) {
    case '\0':
      kind = kEnd;
      return;
    case '/':
      kind = kSlash;
      break;
    case '?':
      kind = kQuestion;
      break;
    case '!':
      kind = kBang;
      break;
    case '=':
      kind = kEquals;
      break;
    case '>':
      kind = kClose;
      mInsideTag = false;
      break;
    case '"': {
      const char* start = p + 1;
      const char* end = start;
      while (*end != '\0' && *end != '"') ++end;
      if (*end != '"') {
        kind = kError;
        return;
      }
      text.Append(start, static_cast<int32_t>(end - start));
      mCursor = end + 1;
      kind = kQuoted;
      return;
    }
    default: {
      if (!IsWordChar(*p)) {
        kind = kError;
        return;
      }
      const char* start = p;
      while (IsWordChar(*p)) ++p;
      text.Append(start, static_cast<int32_t>(p - start));
      mCursor = p;
      kind = kWord;
      return;
    }
  }
  mCursor = p + 1;
}

void BarebonesPlistTokenizer::Advance() { NextToken(mKind, mText); }

BarebonesPlistNodePtr BarebonesPlistTokenizer::ParseDocument() {
  mInsideTag = false;
  Advance();
  if (mKind != kOpen) return nullptr;
  Advance();
  return ParseElementAt(1);
}

BarebonesPlistNodePtr BarebonesPlistTokenizer::ParseElement() { return ParseElementAt(1); }

BarebonesPlistNodePtr BarebonesPlistTokenizer::ParseAttribute() {
  if (mKind != kWord && mKind != kQuoted) return nullptr;
  BarebonesPlistNodePtr attribute(new BarebonesPlistNode(BarebonesPlistNode::kAttribute, mText.GetText()));
  const bool quotedName = mKind == kQuoted;
  Advance();
  if (quotedName || mKind != kEquals) return attribute;
  Advance();
  if (mKind != kWord && mKind != kQuoted) return nullptr;
  attribute->valueKind = mKind;
  attribute->value = mText;
  Advance();
  return attribute;
}

BarebonesPlistNodePtr BarebonesPlistTokenizer::ParseElementAt(int32_t depth) {
  if (depth > kMaxDepth) return nullptr;
  bool declaration = false;
  if (mKind == kQuestion) {
    Advance();
  } else if (mKind == kBang) {
    Advance();
    declaration = true;
  }
  if (mKind != kWord) return nullptr;
  BarebonesPlistNodePtr element(new BarebonesPlistNode(BarebonesPlistNode::kElement, mText.GetText()));
  Advance();

  // The opening tag.
  for (bool open = true; open;) {
    switch (mKind) {
      case kWord:
      case kQuoted: {
        BarebonesPlistNodePtr attribute = ParseAttribute();
        if (attribute == nullptr) return nullptr;
        element->attributes.Append(attribute.Get());
        break;
      }
      case kQuestion:
        Advance();
        break;
      case kSlash:
        Advance();
        if (mKind != kClose) return nullptr;
        Advance();
        return element;
      case kClose:
        Advance();
        if (declaration) return element;
        open = false;
        break;
      default:
        return nullptr;
    }
  }

  // The content, up to the closing tag (or the end of the text).
  for (;;) {
    switch (mKind) {
      case kEnd:
        return element;
      case kTextToken: {
        BarebonesPlistNodePtr text(new BarebonesPlistNode(BarebonesPlistNode::kText, ""));
        text->valueKind = kTextToken;
        text->value = mText;
        element->children.Append(text.Get());
        Advance();
        break;
      }
      case kOpen:
        Advance();
        if (mKind == kClose) {  // "<>"
          Advance();
          break;
        }
        if (mKind == kSlash) {
          Advance();
          if (mKind == kWord) {
            if (SafeStrICmp(mText.GetText(), element->name.GetText()) != 0) return nullptr;
            Advance();
          }
          for (;;) {
            if (mKind == kClose) {
              Advance();
              return element;
            }
            if (mKind != kWord) return nullptr;
            BarebonesPlistNodePtr attribute = ParseAttribute();
            if (attribute == nullptr) return nullptr;
            element->closingAttributes.Append(attribute.Get());
          }
        }
        {
          BarebonesPlistNodePtr child = ParseElementAt(depth + 1);
          if (child == nullptr) return nullptr;
          element->children.Append(child.Get());
        }
        break;
      default:
        return nullptr;
    }
  }
}

// ---- Writing

void AppendPlistHeader(CStringBuilder& out) {
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n"
         "\t<dict>\n";
}

void AppendPlistFooter(CStringBuilder& out) { out << "\t</dict>\n</plist>\n"; }

void AppendPlistEntry(CStringBuilder& out, const char* key, const char* type, const char* value) {
  out << "\t\t<key>" << key << "</key>\n\t\t<" << type << ">" << value << "</" << type << ">\n";
}
