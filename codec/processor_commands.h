#pragma once
// The commands through which a decoder's settings change on its own
// processor thread. Each command operation of XDVideoDecoder wraps its
// argument and its name into one of these, hands it to the decoder's command
// runner and answers the result that comes back; the processor thread later
// performs it by calling the bound member of MDProcessorCommon with a counted
// reference to the command (which the member may take over by emptying it)
// and a pointer to each stored argument.
//
// A pointer argument sent asynchronously is copied into the command, since
// the sender does not wait and may free its object at once; a synchronous
// sender waits, so its pointer is used as it is. A null pointer stays null.
#include <cstdint>
#include <memory>
#include <type_traits>

#include "base/tasks/command_runner.h"
#include "codec/video_codec.h"

class MDProcessorCommon;

// A command bound to a member of the processor.
class MDProcessorCommand : public CCommand {
 public:
  MDProcessorCommand(CCommandRunner* runner, const CTaskSpec& spec, const char* name,
                     MDProcessorCommon* processor)
      : CCommand(runner, spec, name), mProcessor(processor) {}

 protected:
  MDProcessorCommon* mProcessor;
};

class MDProcessorVoidCommand : public MDProcessorCommand {
 public:
  using Member = int32_t (MDProcessorCommon::*)(CCommandPtr& command);

  MDProcessorVoidCommand(CCommandRunner* runner, const CTaskSpec& spec, const char* name,
                         MDProcessorCommon* processor, Member member)
      : MDProcessorCommand(runner, spec, name, processor), mMember(member) {}

  int32_t PerformCommand() override;

 private:
  Member mMember;
};

namespace processor_command_detail {

// What the member receives for a stored argument of type T: the stored
// pointer itself for pointer arguments, a pointer to the stored value
// otherwise.
template <class T>
using ArgPointer = std::conditional_t<std::is_pointer_v<T>, T, const T*>;

void PrintArgument(CStringBuilder& text, bool value);
void PrintArgument(CStringBuilder& text, int32_t value);
void PrintArgument(CStringBuilder& text, XDSkipOutput value);
void PrintArgument(CStringBuilder& text, const CImageFormat& value);
void PrintArgument(CStringBuilder& text, const CDeinterlaceMode* value);
void PrintArgument(CStringBuilder& text, const CPreImageTraits* value);

}  // namespace processor_command_detail

template <class T>
class TMDProcessorCommand : public MDProcessorCommand {
 public:
  using Arg = processor_command_detail::ArgPointer<T>;
  using Member = int32_t (MDProcessorCommon::*)(CCommandPtr& command, Arg argument);

  // An asynchronous spec copies what a non-null pointer argument points to;
  // a failed copy throws, which the fallible creation turns into its code.
  TMDProcessorCommand(CCommandRunner* runner, const CTaskSpec& spec, const char* name,
                      MDProcessorCommon* processor, Member member, T argument)
      : MDProcessorCommand(runner, spec, name, processor), mMember(member), mArgument(argument) {
    if constexpr (std::is_pointer_v<T>) {
      if (argument != nullptr && spec.mAsync) {
        mOwnedCopy.reset(new Pointee(*argument));
        mArgument = mOwnedCopy.get();
      }
    }
  }

  int32_t PerformCommand() override;
  void PrintArguments(CStringBuilder& text) override {
    processor_command_detail::PrintArgument(text, mArgument);
  }

  // The stored argument (the owned copy for an asynchronous pointer).
  const T& GetArgument() const { return mArgument; }
  bool OwnsCopy() const { return mOwnedCopy != nullptr; }

 private:
  using Pointee = std::remove_const_t<std::remove_pointer_t<T>>;
  struct NoCopy {};
  using Owned = std::conditional_t<std::is_pointer_v<T>, Pointee, NoCopy>;

  Member mMember;
  T mArgument;
  std::unique_ptr<Owned> mOwnedCopy;
};

template <class T1, class T2>
class TMDProcessorCommand2 : public MDProcessorCommand {
 public:
  using Member = int32_t (MDProcessorCommon::*)(CCommandPtr& command, const T1* first,
                                                const T2* second);

  TMDProcessorCommand2(CCommandRunner* runner, const CTaskSpec& spec, const char* name,
                       MDProcessorCommon* processor, Member member, T1 first, T2 second)
      : MDProcessorCommand(runner, spec, name, processor),
        mMember(member),
        mFirst(first),
        mSecond(second) {}

  int32_t PerformCommand() override;
  void PrintArguments(CStringBuilder& text) override {
    processor_command_detail::PrintArgument(text, mFirst);
    text << ",";
    processor_command_detail::PrintArgument(text, mSecond);
  }

 private:
  Member mMember;
  T1 mFirst;
  T2 mSecond;
};
